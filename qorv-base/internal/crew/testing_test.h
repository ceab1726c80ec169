#pragma once
// Test helpers of the crew engine: a runner stand-in that keeps its instances in memory, and a
// service over a fresh store in a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew::testing {

using kit::testing::ErrorOf;
using kit::testing::TempDir;

// A watch whose turn ends as its engine's follow says.
class FakeWatch : public vantrel::TurnWatch {
 public:
  using Follow = std::function<vantrel::Followed(const kit::Context&, const vantrel::WakeTrack&)>;
  FakeWatch(Follow follow, vantrel::WakeTrack track) : follow_(std::move(follow)), track_(std::move(track)) {}
  vantrel::Followed Next(const kit::Context& ctx) override { return follow_(ctx, track_); }
  void Queued() override { queued = true; }
  bool queued = false;

 private:
  Follow follow_;
  vantrel::WakeTrack track_;
};

// The runner in memory. down makes every call fail as an unreachable runner does. A watched
// turn ends as follow says; by default it never ends (until the service goes).
class FakeEngine : public Engine {
 public:
  vantrel::Instance Create(const kit::Context&, const vantrel::CreateRequest& req) override {
    std::lock_guard g(mu);
    check("create");
    created.push_back(req);
    auto& i = instances[req.name];
    i = vantrel::Instance{.name = req.name, .image = req.image, .sessionId = "s-" + req.name, .cwd = req.cwd,
                          .state = "running", .turn = "idle"};
    return i;
  }
  void Enqueue(const kit::Context&, const std::string& name, const std::string& params, bool interrupt) override {
    std::lock_guard g(mu);
    check("enqueue");
    enqueued.emplace_back(name, params);
    if (interrupt) interrupted.push_back(name);
  }
  void CancelTurn(const kit::Context&, const std::string& name, bool) override {
    std::lock_guard g(mu);
    check("cancel");
    cancelled.push_back(name);
  }
  std::shared_ptr<vantrel::TurnWatch> Watch(const kit::Context&, const std::string& name,
                                            const vantrel::WakeTrack& track, bool queued) override {
    std::lock_guard g(mu);
    auto w = std::make_shared<FakeWatch>(
        [this, name](const kit::Context& ctx, const vantrel::WakeTrack& t) {
          if (follow) return follow(ctx, name, t);
          ctx.Sleep(std::chrono::hours(24 * 365));
          return vantrel::Followed{"", "", std::make_exception_ptr(ctx.AsError())};
        },
        track);
    w->queued = queued;
    watches.push_back({name, track, w});
    return w;
  }
  vantrel::JournalPage ReadJournal(const kit::Context&, const std::string&, long long, long long) override {
    return {};
  }
  std::vector<vantrel::Instance> List(const kit::Context&) override {
    std::lock_guard g(mu);
    check("list");
    std::vector<vantrel::Instance> out;
    for (auto& [n, i] : instances) out.push_back(i);
    return out;
  }
  void SetAutoApprove(const kit::Context&, const std::string&, bool) override {
    std::lock_guard g(mu);
    check("auto-approve");
  }
  void SetConfig(const kit::Context&, const std::string& name, const std::string& id,
                 const std::string& value) override {
    std::lock_guard g(mu);
    check("config");
    configs.push_back({name, id, value});
  }
  vantrel::Snapshot State(const kit::Context&, const std::string& name) override {
    std::lock_guard g(mu);
    check("state");
    auto it = states.find(name);
    if (it != states.end()) return it->second;
    if (!instances.count(name)) throw kit::Error("instance " + kit::Quote(name) + " not found");
    vantrel::Snapshot snap;
    snap.name = name;
    snap.turn = "idle";
    return snap;
  }
  void Stop(const kit::Context&, const std::string& name) override {
    std::lock_guard g(mu);
    check("stop");
    stopped.push_back(name);
    instances.erase(name);
  }

  // Runs a bot's instance as the runner would after a create.
  void run(const std::string& name, const std::string& configOptions = "") {
    std::lock_guard g(mu);
    vantrel::Instance i;
    i.name = name;
    i.image = "claude";
    i.sessionId = "s-" + name;
    i.state = "running";
    i.turn = "idle";
    instances[name] = i;
    if (!configOptions.empty()) {
      vantrel::Snapshot snap;
      snap.name = name;
      snap.configOptions = configOptions;
      snap.turn = "idle";
      states[name] = snap;
    }
  }

  struct Config {
    std::string name, id, value;
  };
  struct Watched {
    std::string name;
    vantrel::WakeTrack track;
    std::shared_ptr<FakeWatch> watch;
  };
  // How a watched turn ends; set before the service runs.
  std::function<vantrel::Followed(const kit::Context&, const std::string&, const vantrel::WakeTrack&)> follow;
  std::vector<Watched> watches;
  std::vector<std::string> interrupted, cancelled;
  std::mutex mu;
  bool down = false;
  std::string failOn;  // a call that fails ("stop", "config", ...)
  std::map<std::string, vantrel::Instance> instances;
  std::map<std::string, vantrel::Snapshot> states;
  std::vector<vantrel::CreateRequest> created;
  std::vector<std::pair<std::string, std::string>> enqueued;
  std::vector<Config> configs;
  std::vector<std::string> stopped;

 private:
  void check(const std::string& call) {
    if (down) throw kit::Error("vantrel daemon is not responding: dial unix /x: connect: no such file or directory");
    if (call == failOn) throw kit::Error("vantrel answered 500");
  }
};

// The parts behind the service's facade, for the tests that drive one of them.
struct Seam {
  static Core& core(Service& s) { return s.core_; }
  static Delivery& delivery(Service& s) { return s.delivery_; }
  static Resetter& resets(Service& s) { return s.resets_; }
  static Profiles& profiles(Service& s) { return s.profiles_; }
  static void expireArchives(Service& s, const kit::Context& ctx) { s.expireArchives(ctx); }
  static std::string homeCrew(Service& s) { return s.homeCrew(); }
};

// A service over a fresh store, with a bots folder and a temporary-folder root in dir.
class ServiceTest : public ::testing::Test {
 protected:
  Core& core() { return Seam::core(*svc); }
  Delivery& delivery() { return Seam::delivery(*svc); }
  Resetter& resets() { return Seam::resets(*svc); }
  Profiles& profiles() { return Seam::profiles(*svc); }

  void SetUp() override {
    store = std::shared_ptr<store::Store>(store::Store::Open((dir / "db" / "qorv-base.db").string()));
    engine = std::make_shared<FakeEngine>();
    std::filesystem::create_directories(dir / "bots");
    std::filesystem::create_directories(dir / "work");
    auto logger = std::make_shared<kit::Logger>("qorv-base: ");
    logger->SetSink([this](std::string_view line) {
      std::lock_guard g(logMu);
      logged += line;
    });
    svc = Service::New(store, engine, "unix:///tmp/q.sock", "/usr/bin/qorv-base", logger, (dir / "bots").string(),
                       (dir / "tmp").string(), "");
  }
  std::string work() const { return (dir / "work").string(); }

  TempDir dir{"crew"};
  std::shared_ptr<store::Store> store;
  std::shared_ptr<FakeEngine> engine;
  std::shared_ptr<Service> svc;
  std::mutex logMu;
  std::string logged;
};

}  // namespace qorv::crew::testing

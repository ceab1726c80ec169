#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/engine/acp_process.h"

#include <csignal>

#include <ctime>

#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/jsonrpc/splitter.h"
#include "packages/kit/task.h"
#include "vantrel/internal/engine/records.h"

namespace vantrel::engine {

using namespace std::chrono_literals;

// ---- process tree

namespace {

class GroupTree : public ProcessTree {
 public:
  explicit GroupTree(kit::proc::Process* p) : p_(p) {}
  void Stop(const kit::Context& ctx, std::chrono::milliseconds grace) override {
    // Terminate the group, give it the grace period, then kill what is left of it.
    if (!p_->Exited()) {
      p_->Signal(SIGTERM);
      auto [graceCtx, cancel] = kit::WithTimeout(ctx, grace);
      kit::IgnoreFailure("a group that outlives its grace is killed next", [&] { p_->Wait(graceCtx); });
    }
    p_->Kill();
  }

 private:
  kit::proc::Process* p_;
};

}  // namespace

// ---- finding the program

std::string resolveCommand(const std::string& name, const std::map<std::string, std::string>& environment) {
  if (name.find('/') != std::string::npos) return name;
  auto it = environment.find("PATH");
  if (it != environment.end()) {
    auto found = kit::proc::FindInPath(name, it->second);
    if (found.empty()) throw kit::Error("executable " + kit::Quote(name) + " not found in instance PATH", kit::ErrorKind::NotFound);
    return found;
  }
  return kit::proc::LookPath(name);
}

ResolvedCommand resolveImageCommand(const std::string&, const std::vector<std::string>& argv, const std::string& direct,
                                    const std::map<std::string, std::string>& environment) {
  if (!direct.empty()) {
    std::string program;
    kit::IgnoreFailure("without its own program the image's command is tried",
                       [&] { program = resolveCommand(direct, environment); });
    if (!program.empty()) return {program, {}};
  }
  if (argv.empty()) throw kit::Error("image command is empty");
  return {resolveCommand(argv[0], environment), std::vector<std::string>(argv.begin() + 1, argv.end())};
}

std::vector<std::string> mergeEnvironment(const std::vector<std::string>& runner,
                                          const std::map<std::string, std::string>& environment) {
  if (environment.empty()) return runner;
  std::vector<std::string> out;
  for (auto& e : runner) {
    auto eq = e.find('=');
    if (eq != std::string::npos && environment.count(e.substr(0, eq))) continue;
    out.push_back(e);
  }
  for (auto& [k, v] : environment) out.push_back(k + "=" + v);
  return out;
}

// ---- start

std::shared_ptr<ACPProcess> StartACP(const kit::Context& daemon, const std::string& image,
                                     const std::vector<std::string>& argv, const std::string& direct,
                                     const std::string& cwd, const std::map<std::string, std::string>& environment) {
  if (argv.empty() && direct.empty()) throw kit::Error("image command is empty");
  ResolvedCommand cmd;
  try {
    cmd = resolveImageCommand(image, argv, direct, environment);
  } catch (const kit::Error& e) {
    if (std::string(e.what()) == "image command is empty") throw;
    throw kit::Wrap("start " + image, e);
  }
  kit::proc::Options o;
  o.program = cmd.program;
  o.args = cmd.args;
  o.dir = cwd;
  o.env = mergeEnvironment(kit::proc::Environ(), environment);
  std::shared_ptr<ACPProcess> p(new ACPProcess());
  try {
    p->cmd_ = kit::proc::Process::Start(o);
  } catch (const kit::Error& e) {
    throw kit::Wrap("start " + image, e);
  }
  p->image_ = image;
  p->pid_ = p->cmd_->Pid();
  p->tree_ = std::make_unique<GroupTree>(p->cmd_.get());
  auto* raw = p.get();
  p->daemonReg_ = daemon.OnCancel([raw] { raw->cmd_->Kill(); });
  p->tasks_.Go(image + ": read the agent's output", [raw](kit::Context) { raw->readStdout(); });
  p->tasks_.Go(image + ": read the agent's error output", [raw](kit::Context) { raw->readStderr(); });
  p->tasks_.Go(image + ": wait for the agent's exit", [raw](kit::Context) { raw->wait(); });
  return p;
}

ACPProcess::~ACPProcess() {
  daemonReg_.reset();
  if (!cmd_) return;
  if (!Exited()) cmd_->Kill();
  exited_.Wait(kit::Context::Background());
  cmd_->Stdout().CancelRead();
  cmd_->Stderr().CancelRead();
  tasks_.Wait();
}

// ---- background tasks

namespace {

// One line of the agent's standard error as its subscribers get it (no "jsonrpc" member).
struct ProcessLog {
  struct Params {
    std::string text;
    static constexpr auto jsonFields = std::tuple{kit::Field("text", &Params::text)};
  };
  std::string method = "vantrel/process-log";
  Params params;
  static constexpr auto jsonFields = std::tuple{kit::Field("method", &ProcessLog::method), kit::Field("params", &ProcessLog::params)};
};

}  // namespace

void ACPProcess::readStdout() {
  kit::jsonrpc::Splitter splitter(
      [this](std::string value) {
        auto m = MakeMessage(std::move(value));
        messages_.Publish(m);
        calls_.Deliver(*m);
        refuseUndeclared(*m);
      },
      [this](std::string text) { kit::DefaultLogger().Print(image_ + ": skipped output that is not JSON: " + kit::Quote(text.substr(0, 512))); },
      kMaxAgentValue,
      [this](size_t size) {
        kit::DefaultLogger().Print(image_ + ": skipped a JSON value of " + std::to_string(size) +
                                   " bytes, over the limit of " + std::to_string(kMaxAgentValue) + " bytes");
      });
  char buf[64 * 1024];
  while (size_t n = cmd_->Stdout().Read(buf, sizeof buf)) splitter.Feed(std::string_view(buf, n));
  splitter.Finish();
  stdoutDone_.Fire();
  // After the exit and the last standard-error line too, so the holders of subscriptions learn
  // of the end once everything is in.
  exited_.Wait(kit::Context::Background());
  stderrDone_.Wait(kit::Context::Background());
  messages_.Close();
}

void ACPProcess::readStderr() {
  std::string line;
  bool overlong = false;
  auto emit = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard g(stderrMu_);
      stderr_.push_back(line);
      while (stderr_.size() > kStderrLines) stderr_.pop_front();
    }
    messages_.Publish(MakeMessage(kit::ToJSON(ProcessLog{.params = {line}})));
    line.clear();
  };
  char buf[16 * 1024];
  while (size_t n = cmd_->Stderr().Read(buf, sizeof buf)) {
    for (size_t i = 0; i < n; i++) {
      char c = buf[i];
      if (c == '\n') {
        if (!overlong) emit();
        overlong = false;
        line.clear();
        continue;
      }
      if (overlong) continue;
      line += c;
      // An overlong line is cut at the limit; its rest is dropped.
      if (line.size() >= kStderrLineMax) {
        emit();
        overlong = true;
      }
    }
  }
  if (!line.empty() && !overlong) emit();
  stderrDone_.Fire();
}

void ACPProcess::wait() {
  auto st = cmd_->Wait(kit::Context::Background());
  // Descendants may hold the pipes open; they go with their group.
  cmd_->Kill();
  waitErr_ = st.String();
  exited_.Fire();
  // Requests still waiting learn of the end.
  calls_.Wake();
  // A grandchild outside the group could keep the pipes open: give the readers a moment.
  auto [grace, cancel] = kit::WithTimeout(kit::Context::Background(), 2s);
  if (!stdoutDone_.Wait(grace) || !stderrDone_.Wait(grace)) {
    cmd_->Stdout().CancelRead();
    cmd_->Stderr().CancelRead();
  }
}

bool ACPProcess::Exited() const { return exited_.Fired(); }

std::string ACPProcess::ExitText() const { return Exited() ? waitErr_ : std::string(); }

bool ACPProcess::WaitExited(const kit::Context& ctx) { return exited_.Wait(ctx); }

Subscription ACPProcess::Subscribe(bool lossless) {
  // A subscriber that falls behind is closed (its holder sees the end), never silently skipped.
  auto sub = messages_.Subscribe(lossless ? std::numeric_limits<size_t>::max() : kSubscriberLimit, kit::Overflow::Close);
  auto queue = sub.shared();
  auto end = sub.Release();
  return {queue, [end = std::make_shared<std::function<void()>>(std::move(end))] {
            if (*end) std::exchange(*end, nullptr)();
          }};
}

std::string UndeclaredCapabilityID(std::string_view raw) {
  if (raw.find("\"fs/") == std::string_view::npos && raw.find("\"terminal/") == std::string_view::npos) return "";
  auto shape = kit::jsonrpc::Classify(raw);
  if (shape.kind != kit::jsonrpc::Kind::Request) return "";
  std::string_view m = shape.method;
  if (m.substr(0, 3) != "fs/" && m.substr(0, 9) != "terminal/") return "";
  return shape.id;
}

void ACPProcess::refuseUndeclared(const std::string& raw) {
  // The runner declared neither file-system nor terminal services: say so at once, so the
  // agent does not wait for an answer that nobody would give.
  auto id = UndeclaredCapabilityID(raw);
  if (id.empty()) return;
  kit::IgnoreFailure("an agent whose input is closed has ended, and its reader says so", [&] {
    Write(kit::jsonrpc::ErrorText(id, kit::jsonrpc::kMethodNotFound, "Method not found"));
  });
}

// ---- requests and writes

void ACPProcess::Write(const std::string& messageJSON) {
  std::lock_guard g(writeMu_);
  if (Exited()) throw kit::Error("ACP process is not running");
  std::string line = kit::CompactJSON(messageJSON);
  line += '\n';
  try {
    cmd_->Stdin().Write(line);
  } catch (const kit::Error& e) {
    // A stop closed the input already.
    if (e.kind() == kit::ErrorKind::Closed) throw kit::Error("ACP process is not running");
    throw;
  }
}

std::string ACPProcess::call(const kit::Context& ctx, const std::string& method, const std::string& paramsJSON,
                             const std::function<void()>& sent) {
  return Await(ctx, Send(method, paramsJSON, sent));
}

int64_t ACPProcess::Send(const std::string& method, const std::string& paramsJSON, const std::function<void()>& sent) {
  int64_t id = calls_.Begin();
  std::string msg = kit::jsonrpc::RequestText(id, method, paramsJSON.empty() ? std::string_view("null") : paramsJSON);
  try {
    Write(msg);
  } catch (const kit::Error& e) {
    calls_.Forget(id);
    if (sent) sent();
    // An agent that ended before it read its input: its exit says more than the broken pipe.
    if (std::string(e.what()).rfind("write: ", 0) == 0) {
      auto [exitCtx, cancelExit] = kit::WithTimeout(kit::Context::Background(), 2s);
      if (WaitExited(exitCtx)) throw kit::Error("ACP process exited: " + ExitText());
    }
    throw;
  }
  if (sent) sent();
  return id;
}

std::string ACPProcess::Await(const kit::Context& ctx, int64_t id) {
  if (auto reply = calls_.Wait(ctx, id, [this] { return Exited(); })) return *reply;
  // What the agent wrote before it ended is handed on before the failure.
  stdoutDone_.WaitFor(kit::Context::Background(), 2s);
  if (auto reply = calls_.Take(id)) return *reply;
  throw kit::Error("ACP process exited: " + ExitText());
}

void ACPProcess::Stop(const kit::Context& ctx) {
  cmd_->Stdin().Close();
  tree_->Stop(ctx, 2s);
  if (!WaitExited(ctx)) throw ctx.AsError();
}

std::vector<std::string> ACPProcess::stderrTail() {
  if (Exited()) stderrDone_.WaitFor(kit::Context::Background(), 2s);
  std::lock_guard g(stderrMu_);
  return {stderr_.begin(), stderr_.end()};
}

}  // namespace vantrel::engine

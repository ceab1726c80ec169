#include "qorv-base/internal/crew/service.h"

#include <algorithm>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "packages/kit/task.h"
#include "re2/re2.h"

namespace qorv::crew {

namespace {

const char* const kNamePattern = "^[a-z][a-z0-9-]{0,30}$";

const RE2& nameRule() {
  static const RE2 re(kNamePattern);
  return re;
}

std::string runningExecutable() {
  auto exe = kit::os::Executable();
  if (exe.empty()) throw kit::Error("find qorv-base binary: the system does not say");
  return exe;
}

}  // namespace

const char* const kCoreInstructions =
    "You talk with the operator. You delegate code and long analysis to workers and summarize what they send "
    "back. You also run the crew: add, change, or archive bots when the operator asks, and rename yourself if "
    "they want another name.";

std::shared_ptr<Service> Service::New(std::shared_ptr<store::Store> store, std::shared_ptr<Engine> engine,
                                      std::string listen, std::string binary, std::shared_ptr<kit::Logger> log,
                                      std::string bots, std::string temp, std::string vantrelHost) {
  if (!store || !engine) throw kit::Error("store and vantrel engine are required");
  if (binary.empty()) binary = runningExecutable();
  if (!log) log = std::make_shared<kit::Logger>("qorv-base: ", 2);
  return std::shared_ptr<Service>(new Service(std::move(store), std::move(engine), std::move(listen),
                                              std::move(binary), std::move(log), std::move(bots), std::move(temp),
                                              std::move(vantrelHost)));
}

// The parts are made over members that come later (resets_, tasks_): each only keeps the
// reference until it is called.
Service::Service(std::shared_ptr<store::Store> store, std::shared_ptr<Engine> engine, std::string listen,
                 std::string binary, std::shared_ptr<kit::Logger> log, std::string bots, std::string temp,
                 std::string vantrelHost)
    : core_(std::move(store), std::move(engine), std::move(listen), std::move(binary), std::move(log),
            std::move(bots), std::move(temp), std::move(vantrelHost)),
      profiles_(core_),
      delivery_(core_, profiles_, resets_, tasks_),
      resets_(core_, delivery_, tasks_) {}

Subscription Service::Subscribe(const std::string& crew) { return core_.watch.Subscribe(crew); }

void Service::Notify(const std::string& kind) { core_.publish("", kind); }

std::vector<store::Crew> Service::Crews() { return core_.Crews(); }

std::optional<store::Crew> Service::Crew(const std::string& name) {
  try {
    return core_.store->Crew(name);
  } catch (const std::exception&) {
    // A crew whose row cannot be read counts as missing for the callers that ask this way.
    return std::nullopt;
  }
}

std::vector<store::Message> Service::MessagePage(const std::string& crew, const std::string& bot,
                                                 const std::string& before, int limit) {
  return core_.store->Messages(crew, bot, before, limit);
}

store::Crew Service::AddCrew(const std::string& name, const std::string& cwd) {
  validateName(name);
  if (!kit::IsAbsPath(cwd)) throw kit::Error("cwd must be an absolute path");
  if (!kit::IsDir(cwd)) throw kit::Error("cwd " + kit::Quote(cwd) + " is not a directory");
  core_.store->PutCrew(store::Crew{.name = name, .cwd = cwd, .createdAt = core_.now()});
  try {
    AddAgentProfile(name, "core", "", kCoreInstructions, Profile{.role = "core", .escalate = true});
  } catch (...) {
    kit::IgnoreFailure("the coordinator's failure is the one to report", [&] { core_.store->DeleteCrew(name); });
    throw;
  }
  auto c = core_.store->Crew(name);
  if (!c) throw kit::Error("crew " + kit::Quote(name) + " not found", kit::ErrorKind::NotFound);
  core_.publish(name, "crews");
  return *c;
}

void Service::RemoveCrew(const kit::Context& ctx, const std::string& name) {
  auto c = core_.store->Crew(name);
  if (!c) throw kit::Error("crew " + kit::Quote(name) + " not found", kit::ErrorKind::NotFound);
  for (auto& [id, a] : c->agents) core_.engine->Stop(ctx, a.instance);
  core_.store->DeleteCrew(name);
  core_.publish(name, "crews");
}

std::string Service::EnsureCrew(const std::string& name, const std::string& cwd) {
  auto all = Crews();
  for (auto& c : all) {
    if (c.name == name) return name;
  }
  if (!all.empty()) return all.front().name;
  AddCrew(name, cwd);
  return name;
}

bool Service::IsCoordinator(const std::string& crew, const std::string& bot) { return core_.IsCoordinator(crew, bot); }

std::string Service::Instance(const std::string& crew, const std::string& bot) {
  auto f = core_.lookup(crew, bot);
  return f.agent.instance.empty() ? InstanceName(crew, bot) : f.agent.instance;
}

// What the parts behind the facade do.

void Service::SetModel(const kit::Context& ctx, const std::string& crew, const std::string& id,
                       const std::string& model) {
  profiles_.SetModel(ctx, crew, id, model);
}

void Service::SetProfile(const kit::Context& ctx, const std::string& crew, const std::string& id,
                         const Profile& profile) {
  profiles_.SetProfile(ctx, crew, id, profile);
}

void Service::SetOption(const kit::Context& ctx, const std::string& crew, const std::string& id,
                        const std::string& configId, const std::string& value) {
  profiles_.SetOption(ctx, crew, id, configId, value);
}

void Service::ResetSession(const kit::Context& ctx, const std::string& crew, const std::string& agent) {
  resets_.ResetSession(ctx, crew, agent);
}

PreviousPage Service::PreviousSession(const std::string& crew, const std::string& agent, int back, int offset,
                                      int limit) {
  return resets_.PreviousSession(crew, agent, back, offset, limit);
}

store::Message Service::Send(const kit::Context& ctx, const std::string& crew, const std::string& from,
                             const std::string& to, const std::string& body) {
  return delivery_.Send(ctx, crew, from, to, body, false);
}

void Service::Start(const kit::Context& ctx, const std::string& crew, const std::string& bot) {
  delivery_.Start(ctx, crew, bot);
}

void Service::Stop(const kit::Context& ctx, const std::string& crew, const std::string& bot) {
  delivery_.Stop(ctx, crew, bot);
}

std::string Service::HaltBy(const kit::Context& ctx, const std::string& crew, const std::string& by,
                            const std::string& target, const std::string& what) {
  return delivery_.HaltBy(ctx, crew, by, target, what);
}

void Service::Reconcile(const kit::Context& ctx) {
  for (const auto& c : Crews()) core_.refreshAgentFiles(c.name);
  std::set<std::string> running;
  try {
    running = core_.runningSet(ctx);
  } catch (const std::exception& e) {
    core_.log->Printf("reconcile: {}", e.what());
    return;
  }
  expireArchives(ctx);
  delivery_.Reconcile(ctx, running);
}

void Service::KeepCoordinatorsRunning(const kit::Context& ctx) { delivery_.KeepCoordinatorsRunning(ctx); }

std::string InstanceName(const std::string& crew, const std::string& bot) { return "qorv_" + crew + "_" + bot; }

void validateName(const std::string& name) {
  if (!RE2::FullMatch(name, nameRule())) {
    throw kit::Error("name " + kit::Quote(name) + " must match " + kNamePattern, kit::ErrorKind::Invalid);
  }
}

void validateKey(const std::string& key) {
  if (key.empty() || key.size() > 64) throw kit::Error("note key must be 1 to 64 characters", kit::ErrorKind::Invalid);
  // A path segment of its own: the key would not come back through a URL.
  if (key == "." || key == "..")
    throw kit::Error("note key " + kit::Quote(key) + " contains " + kit::Quote("."), kit::ErrorKind::Invalid);
  for (size_t i = 0; i < key.size();) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':') {
      i++;
      continue;
    }
    auto r = kit::DecodeRune(key, i);
    throw kit::Error("note key " + kit::Quote(key) + " contains " + kit::Quote(key.substr(i, static_cast<size_t>(r.width))),
                     kit::ErrorKind::Invalid);
  }
}

bool agentLess(const store::Agent& a, const store::Agent& b) {
  if (a.IsCore() != b.IsCore()) return a.IsCore();
  return a.name < b.name;
}

}  // namespace qorv::crew

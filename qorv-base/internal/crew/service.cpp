#include "qorv-base/internal/crew/service.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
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
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw kit::Error("find qorv-base binary: " + kit::ErrnoText(errno));
  return std::string(buf, static_cast<size_t>(n));
}

Time utcNow() { return std::chrono::system_clock::now(); }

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
  auto s = std::make_shared<Service>();
  s->bots = std::move(bots);
  s->temp = std::move(temp);
  s->vantrelHost = std::move(vantrelHost);
  s->store = std::move(store);
  s->engine = std::move(engine);
  s->listen = std::move(listen);
  s->binary = std::move(binary);
  s->log = std::move(log);
  s->now = utcNow;
  return s;
}

Subscription Service::Subscribe(const std::string& crew) { return watch.Subscribe(crew); }

void Service::publish(const std::string& crew, const std::string& kind) { watch.Publish(Update{crew, kind}); }

void Service::Notify(const std::string& kind) { publish("", kind); }

std::vector<store::Crew> Service::Crews() {
  std::vector<store::Crew> out;
  for (auto& [name, c] : store->Crews()) out.push_back(std::move(c));
  std::sort(out.begin(), out.end(), [](const store::Crew& a, const store::Crew& b) { return a.name < b.name; });
  return out;
}

std::optional<store::Crew> Service::Crew(const std::string& name) {
  try {
    return store->Crew(name);
  } catch (const std::exception&) {
    // A crew whose row cannot be read counts as missing for the callers that ask this way.
    return std::nullopt;
  }
}

std::vector<store::Message> Service::MessagePage(const std::string& crew, const std::string& bot,
                                                 const std::string& before, int limit) {
  return store->Messages(crew, bot, before, limit);
}

store::Crew Service::AddCrew(const std::string& name, const std::string& cwd) {
  validateName(name);
  if (!kit::IsAbsPath(cwd)) throw kit::Error("cwd must be an absolute path");
  std::error_code ec;
  if (!std::filesystem::is_directory(cwd, ec)) throw kit::Error("cwd " + kit::Quote(cwd) + " is not a directory");
  store->PutCrew(store::Crew{.name = name, .cwd = cwd, .createdAt = now()});
  try {
    AddAgentProfile(name, "core", "", kCoreInstructions, Profile{.role = "core", .escalate = true});
  } catch (...) {
    kit::IgnoreFailure("the coordinator's failure is the one to report", [&] { store->DeleteCrew(name); });
    throw;
  }
  auto c = store->Crew(name);
  if (!c) throw kit::Error("crew " + kit::Quote(name) + " not found", kit::ErrorKind::NotFound);
  publish(name, "crews");
  return *c;
}

void Service::RemoveCrew(const kit::Context& ctx, const std::string& name) {
  auto c = store->Crew(name);
  if (!c) throw kit::Error("crew " + kit::Quote(name) + " not found", kit::ErrorKind::NotFound);
  for (auto& [id, a] : c->agents) engine->Stop(ctx, a.instance);
  store->DeleteCrew(name);
  publish(name, "crews");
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

Found Service::lookup(const std::string& crew, const std::string& bot) {
  auto c = store->Crew(crew);
  if (!c) throw kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
  auto it = c->agents.find(bot);
  if (it == c->agents.end()) {
    throw kit::Error("agent " + kit::Quote(bot) + " is not in crew " + kit::Quote(crew), kit::ErrorKind::Invalid);
  }
  store::Agent a = it->second;
  return Found{std::move(*c), std::move(a)};
}

std::shared_ptr<Service::botSlot> Service::slotOf(const std::string& instance) {
  std::lock_guard g(slotsMu);
  auto& s = slots[instance];
  if (!s) s = std::make_shared<botSlot>();
  return s;
}

Service::slotLock Service::lockRecord(const std::string& instance) {
  auto s = slotOf(instance);
  std::unique_lock lock(s->record);
  return {std::move(s), std::move(lock)};
}

Service::slotLock Service::lockWake(const std::string& instance) {
  auto s = slotOf(instance);
  std::unique_lock lock(s->wake);
  return {std::move(s), std::move(lock)};
}

void Service::forgetSlot(const std::string& instance) {
  std::lock_guard g(slotsMu);
  slots.erase(instance);
}

store::Agent Service::modifyAgent(const std::string& crew, const std::string& bot,
                                  const std::function<void(const store::Crew&, store::Agent&)>& change) {
  auto held = lockRecord(InstanceName(crew, bot));
  auto f = lookup(crew, bot);
  change(f.crew, f.agent);
  store->UpdateAgent(crew, f.agent);
  return f.agent;
}

std::set<std::string> Service::runningSet(const kit::Context& ctx) {
  std::vector<vantrel::Instance> list;
  try {
    list = engine->List(ctx);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("vantrel is not available: ") + e.what(), kit::ErrorKind::None,
                     std::current_exception());
  }
  std::set<std::string> out;
  for (auto& i : list) {
    if (i.state != "stopping") out.insert(i.name);
  }
  return out;
}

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

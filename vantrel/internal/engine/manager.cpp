#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/manager.h"

#include <algorithm>

#include "packages/kit/files.h"
#include "packages/kit/paths.h"
#include "vantrel/internal/engine/images.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/startup.h"

namespace vantrel::engine {

using namespace std::chrono_literals;

namespace {

kit::Error cannotReopen(const std::string& image) {
  return kit::Error("image " + kit::Quote(image) + " cannot reopen a previous session");
}

struct InitializeInfo {
  std::map<std::string, bool> promptCapabilities;
  bool loadSession = false;
};

InitializeInfo parseInitialize(std::string_view reply) {
  InitializeInfo info;
  auto result = RawMember(reply, "result");
  auto caps = result ? RawMember(*result, "agentCapabilities") : std::nullopt;
  if (!caps) return info;
  if (auto load = RawMember(*caps, "loadSession")) info.loadSession = *load == "true";
  if (auto prompt = RawMember(*caps, "promptCapabilities")) {
    if (auto members = RawMembers(*prompt)) {
      for (auto& [k, v] : *members) {
        if (v != "true" && v != "false") return {{}, info.loadSession};  // does not decode: empty
        info.promptCapabilities[k] = v == "true";
      }
    }
  }
  return info;
}

}  // namespace

std::unique_ptr<Manager> Manager::NewManager(const std::string& statePath, StateWriter::WriteFn write) {
  Init();
  std::unique_ptr<Manager> m(new Manager());
  m->ctx = m->tasks.ctx();
  m->statePath = statePath;
  m->state = std::make_unique<StateWriter>(statePath, std::move(write));
  m->spawn([mp = m.get()] { mp->state->Run(mp->ctx); });
  try {
    m->restorePrevious();
  } catch (...) {
    m->Close();
    throw;
  }
  m->spawn([mp = m.get()] { mp->reapAutoRemoved(); });
  return m;
}

Manager::~Manager() {
  Close();
  tasks.Wait();
}

void Manager::spawn(std::function<void()> fn) {
  // After Close no task starts; what it would have done dies with the daemon.
  tasks.Go("vantrel: engine task", [fn = std::move(fn)](kit::Context) { fn(); });
}

void Manager::validateCreate(const std::string& mode, const CreateRequest& req) {
  if (req.name.empty() || req.image.empty() || req.cwd.empty()) throw kit::Error("name, image, and cwd are required");
  if (!kit::IsAbsPath(req.cwd)) throw kit::Error("cwd must be absolute");
  if (!kit::IsDir(req.cwd)) throw kit::Error("cwd must be an existing directory");
  if (mode != "run" && req.sessionId.empty()) throw kit::Error("sessionId is required");
  for (auto& e : req.mcpServers) {
    if (!kit::ValidJSON(e) || (kit::CompactJSON(e) != "null" && !IsObject(e))) throw kit::Error("each mcpServers entry must be a JSON object");
  }
}

std::shared_ptr<Manager::Entry> Manager::findLocked(const std::string& name) const {
  auto it = instances.find(name);
  return it == instances.end() ? nullptr : it->second;
}

std::pair<bool, bool> Manager::LoadSupport(const std::string& image) {
  std::shared_lock lk(mu);
  auto it = loadSupport.find(image);
  if (it == loadSupport.end()) return {false, false};
  return {it->second, true};
}

void Manager::recordLoadSupport(const std::string& image, bool supported) {
  std::unique_lock lk(mu);
  loadSupport[image] = supported;
}

CreateResult Manager::Create(const kit::Context& callCtx, const std::string& mode, const CreateRequest& req) {
  validateCreate(mode, req);
  {
    std::unique_lock lk(mu);
    // A name being created counts as taken, so two creations of one name cannot both pass.
    if (instances.count(req.name) || creating.count(req.name))
      throw kit::Error("instance " + kit::Quote(req.name) + " already exists", kit::ErrorKind::AlreadyExists);
    creating.insert(req.name);
  }
  struct Unreserve {
    Manager* m;
    std::string name;
    ~Unreserve() {
      std::unique_lock lk(m->mu);
      m->creating.erase(name);
    }
  } unreserve{this, req.name};

  if (mode != "run") {
    auto [supported, known] = LoadSupport(req.image);
    if (known && !supported) throw cannotReopen(req.image);
  }
  auto image = ResolveImage(req.image);

  Started started;
  {
    auto [initCtx, cancelInit] = kit::WithTimeout(callCtx, 120s);
    try {
      started = startInitialized(ctx, initCtx, req.cwd, req.environment, image);
    } catch (const std::exception& e) {
      throw kit::Wrap("initialize ACP image", e);
    }
  }
  auto proc = started.process;
  Subscription sub;
  try {
    auto [sessCtx, cancelSess] = kit::WithTimeout(callCtx, 30s);
    auto info = parseInitialize(started.reply);
    recordLoadSupport(req.image, info.loadSession);
    if (mode != "run" && !info.loadSession) throw cannotReopen(req.image);

    sub = proc->Subscribe(true);
    std::string method = mode == "run" ? "session/new" : "session/" + mode;
    msg::SessionParams params{req.cwd, req.mcpServers, mode == "run" ? "" : req.sessionId};
    std::string reply = proc->call(sessCtx, method, kit::ToJSON(params));

    if (auto reason = ReplyError(reply)) throw kit::Error(method + ": " + *reason);
    std::string sessionId = req.sessionId;
    auto result = RawMember(reply, "result");
    if (mode == "run") {
      auto id = result ? RawMember(*result, "sessionId") : std::nullopt;
      auto s = id ? StringValue(*id) : std::nullopt;
      if (!s || s->empty()) throw kit::Error("ACP session/new did not return a sessionId");
      sessionId = *s;
    }

    // Everything up to and including the reply is already in the subscription; what follows
    // it stays there for the observer.
    CreateResult out;
    while (auto m = sub.queue->TryPop()) {
      out.messages.push_back(*m);
      if (**m == reply) break;
    }

    auto inst = std::make_shared<Entry>();
    inst->name = req.name;
    inst->image = req.image;
    inst->sessionId = sessionId;
    inst->cwd = req.cwd;
    inst->state = "running";
    inst->createdAt = std::chrono::system_clock::now();
    inst->pid = proc->Pid();
    inst->turn = "idle";
    inst->promptCapabilities = info.promptCapabilities;
    inst->loadSession = info.loadSession;
    if (result) {
      if (auto modes = RawMember(*result, "modes")) inst->modes = std::string(*modes);
      if (auto opts = RawMember(*result, "configOptions")) inst->configOptions = std::string(*opts);
    }
    inst->autoRemove = req.autoRemove;
    inst->environment = req.environment;
    inst->mcpServers = req.mcpServers;
    inst->process = proc;
    inst->lastActivity = inst->createdAt;
    StateWriter::Ticket saved;
    {
      std::unique_lock lk(mu);
      instances[req.name] = inst;
      saved = saveLocked();
      out.instance = *inst;
      // The observer's fence exists from registration, so a turn can never miss it.
      inst->fence = std::make_shared<Fence>();
      inst->fence->queue = sub.queue;
    }
    recordEvents(req.name, out.messages);
    observe(req.name, proc, sub);
    try {
      // The creation stands only once the file holds it; the wait is off the lock, so the
      // other instances' requests go on meanwhile.
      state->Wait(callCtx, saved);
    } catch (...) {
      std::unique_lock lk(mu);
      if (findLocked(req.name) == inst) {
        forgetLocked(req.name);
        saveLocked();
      }
      throw;
    }
    return out;
  } catch (...) {
    if (sub.end) sub.end();
    stopProcess(proc);
    throw;
  }
}

std::vector<Instance> Manager::List() {
  std::vector<Instance> out;
  {
    std::shared_lock lk(mu);
    for (auto& [name, inst] : instances) out.push_back(*inst);
  }
  std::stable_sort(out.begin(), out.end(), [](const Instance& a, const Instance& b) { return a.createdAt < b.createdAt; });
  return out;
}

void Manager::clearTurn(const std::string& name) {
  std::unique_lock lk(mu);
  if (auto inst = findLocked(name)) inst->execInFlight = false;
}

ExecResult Manager::Exec(const kit::Context& callCtx, const std::string& name, const JSONMembers& body) {
  bool request = body.count("method") > 0;
  std::shared_ptr<Entry> inst;
  {
    std::unique_lock lk(mu);
    inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    if (request) {
      if (inst->execInFlight)
        throw kit::Error("instance " + kit::Quote(name) + " already has an active turn", kit::ErrorKind::AlreadyExists);
      inst->execInFlight = true;
    }
  }
  auto sub = inst->process->Subscribe();
  auto outcome = std::make_shared<Outcome>();
  if (!request) {
    try {
      Respond(name, body);
    } catch (...) {
      sub.end();
      throw;
    }
    sub.end();
    outcome->Deliver(nullptr);
    return {sub.queue, outcome};
  }
  auto fail = [&](const char* text) {
    sub.end();
    clearTurn(name);
    throw kit::Error(text);
  };
  auto method = StringValue(body.at("method"));
  if (!method) fail("method must be a string");
  std::string params = "{}";
  if (auto it = body.find("params"); it != body.end()) {
    if (!kit::ValidJSON(it->second)) fail("params must be JSON");
    params = kit::CompactJSON(it->second);
  }
  if (method->rfind("session/", 0) == 0) {
    if (!IsObject(params)) fail("session method params must be an object");
    params = SetMember(params, "sessionId", kit::ToJSON(inst->sessionId));
  }
  auto proc = inst->process;
  spawn([this, callCtx, name, proc, m = *method, params, sub, outcome] {
    std::exception_ptr err;
    try {
      proc->call(callCtx, m, params);
    } catch (...) {
      err = std::current_exception();
    }
    sub.end();
    clearTurn(name);
    outcome->Deliver(err);
  });
  return {sub.queue, outcome};
}

LogsResult Manager::Logs(const kit::Context& callCtx, const std::string& name) {
  Instance inst;
  {
    std::shared_lock lk(mu);
    auto p = findLocked(name);
    if (!p) throw InstanceNotFound(name);
    inst = *p;
  }
  auto image = ResolveImage(inst.image);
  Started started;
  {
    auto [initCtx, cancelInit] = kit::WithTimeout(callCtx, 120s);
    started = startInitialized(ctx, initCtx, inst.cwd, inst.environment, image);
  }
  auto proc = started.process;
  auto [loadCtx, cancelLoad] = kit::WithTimeout(callCtx, 30s);
  auto sub = proc->Subscribe(true);
  std::string reply;
  try {
    reply = proc->call(loadCtx, "session/load",
                       kit::ToJSON(msg::SessionParams{inst.cwd, inst.mcpServers, inst.sessionId}));
  } catch (...) {
    sub.end();
    kit::IgnoreFailure("the load's own failure is the one to report", [&] { proc->Stop(kit::Context::Background()); });
    throw;
  }
  LogsResult out;
  while (auto m = sub.queue->TryPop()) {
    out.messages.push_back(*m);
    if (**m == reply) break;
  }
  sub.end();
  out.process = proc;
  return out;
}

Subscription Manager::Subscribe(const std::string& name) {
  std::shared_ptr<ACPProcess> proc;
  {
    std::shared_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    proc = inst->process;
  }
  return proc->Subscribe();
}

void Manager::forgetLocked(const std::string& name) {
  auto it = instances.find(name);
  if (it == instances.end()) return;
  for (auto& q : it->second->followers) q->Close();
  if (it->second->turnTasks) it->second->turnTasks->Close();
  instances.erase(it);
}

void Manager::Stop(const kit::Context& callCtx, const std::string& name) {
  std::shared_ptr<Entry> inst;
  {
    std::unique_lock lk(mu);
    inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    inst->state = "stopping";
  }
  inst->process->Stop(callCtx);
  std::unique_lock lk(mu);
  // Only the instance this stop began with: a new one of the same name stays.
  if (findLocked(name) != inst) return;
  forgetLocked(name);
  auto saved = saveLocked();
  lk.unlock();
  state->Wait(callCtx, saved);
}

void Manager::Close() {
  std::vector<std::shared_ptr<Entry>> list;
  {
    std::unique_lock lk(mu);
    if (closed) return;
    closed = true;
    for (auto& [name, inst] : instances) list.push_back(inst);
  }
  tasks.Cancel();
  auto [stopCtx, cancelStop] = kit::WithTimeout(kit::Context::Background(), 5s);
  for (auto& inst : list) {
    kit::IgnoreFailure("the daemon is ending: an agent that outlives the limit is killed with its group",
                       [&] { inst->process->Stop(stopCtx); });
  }
}

void Manager::agentExited(const std::string& name, const std::shared_ptr<ACPProcess>& process) {
  if (ctx.Done()) return;  // the daemon is ending: the state file keeps the instance
  std::shared_ptr<kit::OneShot> running;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst || inst->process != process || inst->state != "running") return;  // a stop is under way
    inst->state = "stopping";
    running = inst->turnFinished;
  }
  std::string text = "ACP process exited: " + process->ExitText();
  kit::DefaultLogger().Print("vantrel: instance " + kit::Quote(name) + ": the agent exited (" + process->ExitText() + ")");
  // The running turn ends by itself with the exit; its final event comes first.
  if (running) running->WaitFor(ctx, 10s);
  std::vector<QueuedTurn> queued;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst || inst->process != process) return;
    queued = std::move(inst->queue);
    inst->queue.clear();
    inst->queueDepth = 0;
  }
  for (auto& t : queued) {
    syntheticEvent(name, "vantrel/turn",
                   kit::ToJSON(msg::TurnEnd{"failed", t.id, text, ""}));
  }
  std::unique_lock lk(mu);
  auto inst = findLocked(name);
  if (!inst || inst->process != process) return;
  forgetLocked(name);
  auto saved = saveLocked();
  lk.unlock();
  try {
    state->Wait(ctx, saved);
  } catch (const std::exception& e) {
    kit::DefaultLogger().Print(std::string("vantrel: write state: ") + e.what());
  }
}

uint64_t ParseSequence(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (UINT64_MAX - d) / 10) {
      // Past 64 bits: the largest value, if the rest is digits too.
      for (char r : text)
        if (r < '0' || r > '9') return 0;
      return UINT64_MAX;
    }
    v = v * 10 + d;
  }
  return v;
}

kit::Error InstanceNotFound(const std::string& name) {
  return kit::Error("instance " + kit::Quote(name) + " not found", kit::ErrorKind::NotFound);
}

}  // namespace vantrel::engine

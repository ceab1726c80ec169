// Message delivery: send, the wake of a bot, its instance, start and stop, and the passes of
// the start-up and the coordinator keeper.
#include "qorv-base/internal/crew/deliver.h"

#include <chrono>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/prompt.h"
#include "qorv-base/internal/crew/profiles.h"
#include "qorv-base/internal/crew/reset.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/tiers.h"

namespace qorv::crew {

namespace {

constexpr size_t kBodyLimit = 65536;

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

// A party that is not a bot of the crew: such a recipient is delivered at once.
bool nonBot(const std::string& party) { return party == "operator" || party == "slack" || isBaseParty(party); }

const char* const agentVariables[] = {
    "HOME", "USER", "LOGNAME", "PATH", "SHELL", "LANG", "LC_ALL", "XDG_RUNTIME_DIR", "XDG_STATE_HOME",
    "XDG_CONFIG_HOME", "USERPROFILE", "USERNAME", "USERDOMAIN", "HOMEDRIVE", "HOMEPATH", "APPDATA", "LOCALAPPDATA",
    "ProgramData", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles", "SystemRoot",
    "SystemDrive", "windir", "ComSpec", "PATHEXT", "TEMP", "TMP", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE",
    "OS",
};

struct TextBlock {
  std::string type = "text";
  std::string text{};
  static constexpr auto jsonFields = std::tuple{kit::Field("type", &TextBlock::type), kit::Field("text", &TextBlock::text)};
};

struct MetaHolder {
  WakeMeta qorvBase{};
  static constexpr auto jsonFields = std::tuple{kit::Field("qorvBase", &MetaHolder::qorvBase)};
};

struct Params {
  std::vector<kit::RawJSON> prompt{};
  MetaHolder _meta{};
  static constexpr auto jsonFields = std::tuple{kit::Field("prompt", &Params::prompt), kit::Field("_meta", &Params::_meta)};
};

struct EnvEntry {
  std::string name{};
  std::string value{};
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &EnvEntry::name), kit::Field("value", &EnvEntry::value)};
};

struct MCPEntry {
  std::string type = "stdio";
  std::string name{};
  std::string command{};
  std::vector<std::string> args{};
  std::vector<EnvEntry> env{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("type", &MCPEntry::type), kit::Field("name", &MCPEntry::name),
      kit::Field("command", &MCPEntry::command), kit::Field("args", &MCPEntry::args),
      kit::Field("env", &MCPEntry::env),
  };
};

// The parts of a turn's parameters that hold the Wake record, as its own text.
struct wakeMeta {
  kit::RawJSON qorvBase{};
  static constexpr auto jsonFields = std::tuple{kit::Field("qorvBase", &wakeMeta::qorvBase)};
};

struct wakeParams {
  std::optional<wakeMeta> _meta{};
  static constexpr auto jsonFields = std::tuple{kit::Field("_meta", &wakeParams::_meta)};
};

std::vector<MetaMessage> metaMessages(const std::vector<store::Message>& messages) {
  std::vector<MetaMessage> out;
  for (const auto& m : messages) out.push_back({m.id, m.from, m.body, store::stamp(m.createdAt)});
  return out;
}

std::vector<std::string> idsOf(const std::vector<store::Message>& messages) {
  std::vector<std::string> ids;
  for (const auto& m : messages) ids.push_back(m.id);
  return ids;
}

}  // namespace

std::string TurnParams(const std::string& text, const std::vector<kit::RawJSON>& images, const WakeMeta& wake) {
  Params p;
  p.prompt.push_back(kit::RawJSON(kit::ToJSON(TextBlock{.text = text})));
  p.prompt.insert(p.prompt.end(), images.begin(), images.end());
  p._meta.qorvBase = wake;
  return kit::ToJSON(p);
}

bool WakeOf(std::string_view rawParams, WakeMeta& out) {
  wakeParams p;
  if (!kit::IgnoreFailure("parameters of another shape carry no record",
                          [&] { p = kit::FromJSON<wakeParams>(rawParams); }) ||
      !p._meta)
    return false;
  return WakeOfRecord(p._meta->qorvBase, out);
}

bool WakeOfRecord(const kit::RawJSON& record, WakeMeta& out) {
  // Only an object is a record: null or another kind is none.
  if (!kit::IsObject(record.text)) return false;
  WakeMeta w;
  if (!kit::IgnoreFailure("a record of another shape is none", [&] { w = kit::FromJSON<WakeMeta>(record.text); }))
    return false;
  if (w.wake.empty()) return false;
  out = std::move(w);
  return true;
}

std::string newWakeID() {
  try {
    return "wake-" + kit::HexEncode(kit::RandomBytes(8));
  } catch (const std::exception&) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return "wake-" + std::to_string(ns.count());
  }
}

std::map<std::string, std::string> agentEnvironment() {
  std::map<std::string, std::string> env;
  for (const char* name : agentVariables)
    if (auto v = kit::os::Getenv(name); !v.empty()) env[name] = v;
  return env;
}

std::string desktopHelperName() {
  auto system = kit::os::System();
  if (system == "windows") return "qorv-win-desktop";
  if (system == "darwin") return "qorv-mac-desktop";
  return "";
}

void Delivery::checkSend(const std::string& crew, const std::string& from, const std::string& to,
                        const std::string& body, bool interrupt) {
  if (interrupt && from != "operator" && !core_.IsCoordinator(crew, from))
    throw invalid("only the operator and the coordinator interrupt a bot; send it without interrupting");
  if (kit::TrimSpace(body).empty()) throw invalid("message body is empty");
  if (body.size() > kBodyLimit) throw invalid("message body is too long");
  if (from == to) throw invalid("an agent messages a teammate, not itself");
  auto c = core_.store->Crew(crew);
  if (!c) throw kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
  if (isBaseParty(from) && isBaseParty(to)) throw invalid("a message from another base goes to a bot here");
  auto checkBot = [&](const std::string& party, const char* what) {
    if (nonBot(party)) return;
    auto it = c->agents.find(party);
    if (it == c->agents.end())
      throw invalid(std::string(what) + " " + kit::Quote(party) + " is not in crew " + kit::Quote(crew));
    if (it->second.archivedAt) throw invalid("agent " + kit::Quote(party) + " is archived");
  };
  checkBot(from, "sender");
  checkBot(to, "recipient");
}

store::Message Delivery::Send(const kit::Context& ctx, const std::string& crew, const std::string& from,
                             const std::string& to, const std::string& body, bool interrupt) {
  checkSend(crew, from, to, body, interrupt);
  auto m = core_.store->AppendMessage(crew, store::Message{.from = from, .to = to, .body = body, .createdAt = core_.now()});
  if (nonBot(to)) {
    auto at = core_.now();
    try {
      core_.store->MarkDelivered(crew, {m.id}, at);
    } catch (const std::exception& e) {
      throw NotWoken(m, e.what(), std::current_exception());
    }
    m.deliveredAt = at;
    core_.publish(crew, "messages");
    return m;
  }
  std::exception_ptr failed;
  {
    auto wake = core_.slots.LockWake(InstanceName(crew, to));
    try {
      wakeLocked(ctx, crew, to, false, interrupt);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  core_.publish(crew, "messages");
  if (failed)
    throw NotWoken(m, "saved " + m.id + " but did not wake " + to + ": " + kit::Message(failed), failed);
  return m;
}

void Delivery::wakeLocked(const kit::Context& ctx, const std::string& crew, const std::string& bot, bool start,
                         bool interrupt) {
  auto f = core_.lookup(crew, bot);
  const std::string instance = f.agent.instance.empty() ? InstanceName(crew, bot) : f.agent.instance;
  if (core_.slots.DeliveryHeld(instance)) return;
  auto running = core_.runningSet(ctx).count(instance) > 0;
  if (running) {
    kit::RunLogged(*core_.log, "auto-approve " + instance, [&] { core_.engine->SetAutoApprove(ctx, instance, true); });
  } else {
    createInstance(ctx, f.crew, f.agent);
  }

  auto messages = undelivered(crew, bot);
  f = core_.lookup(crew, bot);
  bool heavy = heavyTurn(messages, f.agent);
  auto agent = profiles_.resolveCoreModels(ctx, crew, heavy, f.agent);
  profiles_.ensureProfile(ctx, heavy, agent);
  if (messages.empty() && !(start && !running)) return;

  f = core_.lookup(crew, bot);
  agent = f.agent;
  std::string temp = core_.tempDir(crew, bot);
  if (!temp.empty())
    kit::RunLogged(*core_.log, "temp directory for " + crew + "/" + bot, [&] { prepareTempDir(temp); });
  kit::RunLogged(*core_.log, "AGENTS.md for " + crew + "/" + bot, [&] { writeAgentFile(core_.bots, temp, agent, f.crew); });
  long long since = 0;
  std::vector<kit::RawJSON> images;
  const size_t waiting = messages.size();
  try {
    auto snap = core_.engine->State(ctx, instance);
    since = snap.lastSequence;
    if (auto it = snap.promptCapabilities.find("image"); it != snap.promptCapabilities.end() && it->second)
      images = turnImages(crew, messages);
  } catch (const std::exception&) {
    // Without the state the wake follows from the start and sends no images.
  }
  std::string text = WakePrompt(f.crew, bot, messages, heavy);

  WakeMeta wake{.wake = newWakeID(), .crew = crew, .agent = bot, .intro = messages.empty(),
                .messages = metaMessages(messages)};
  std::string params = TurnParams(text, images, wake);
  bool reply = wantsReply(agent, wake.messages);
  bool escalation = !agent.IsCore() && !heavy && agent.escalate && (!agent.heavyModel.empty() || !agent.heavyEffort.empty());
  if (!messages.empty()) {
    // Recorded before it is queued: a restart in between finds the turn on the runner and
    // settles it, instead of delivering the messages a second time.
    core_.store->RecordWake(crew, store::Wake{.wake = wake.wake, .agent = bot, .since = since,
                                        .messages = idsOf(messages), .reply = reply, .createdAt = core_.now()});
  }
  // The watches come before the turn is queued: a turn that fails at once is still read whole.
  const vantrel::WakeTrack track{.wake = wake.wake, .lastSequence = since};
  auto turnWatch = messages.empty() ? nullptr : core_.engine->Watch(tasks_.ctx(), instance, track, false);
  auto escalationWatch = escalation ? core_.engine->Watch(tasks_.ctx(), instance, track, false) : nullptr;
  try {
    core_.engine->Enqueue(ctx, instance, params, interrupt && running);
  } catch (...) {
    if (!messages.empty())
      kit::RunLogged(*core_.log, "forget wake " + wake.wake,
                     [&] { core_.store->SettleWake(crew, wake.wake, std::nullopt, false); });
    throw;
  }
  for (auto* w : {&turnWatch, &escalationWatch})
    if (*w) (*w)->Queued();
  if (escalationWatch) watchEscalationTask(crew, agent, text, images, wake, escalationWatch);
  if (turnWatch) watchTurnTask(crew, agent, wake.wake, reply, turnWatch);
  if (!messages.empty()) core_.store->MarkDelivered(crew, idsOf(messages), core_.now());
  if (messages.size() < waiting) wakeLocked(ctx, crew, bot, false, false);  // the rest, in a turn of its own
}

std::vector<kit::RawJSON> Delivery::turnImages(const std::string& crew,
                                              std::vector<store::Message>& messages) {
  std::vector<kit::RawJSON> out;
  size_t total = 0;
  for (size_t i = 0; i < messages.size(); i++) {
    auto blocks = imageBlocks(core_.bots, crew, {messages[i]}, *core_.log);
    size_t bytes = 0;
    for (const auto& b : blocks) bytes += b.text.size();
    // The runner refuses a body over its limit: the rest goes in a turn of its own.
    if (i > 0 && total + bytes > kTurnImageBytes) {
      messages.resize(i);
      break;
    }
    total += bytes;
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  return out;
}

std::vector<store::Message> Delivery::undelivered(const std::string& crew, const std::string& bot) {
  auto messages = core_.store->Undelivered(crew, bot);
  // A message of a wake still to be settled is on the runner already (a crash or a failed mark
  // came between its enqueue and its delivery mark): it is delivered, and its wake's watcher
  // sends it again should its turn be lost.
  std::set<std::string> queued;
  for (const auto& w : core_.store->PendingWakes(crew, bot)) queued.insert(w.messages.begin(), w.messages.end());
  std::vector<std::string> already;
  std::erase_if(messages, [&](const store::Message& m) {
    if (!queued.count(m.id)) return false;
    already.push_back(m.id);
    return true;
  });
  if (!already.empty()) core_.store->MarkDelivered(crew, already, core_.now());
  return messages;
}

std::string Delivery::mcpSpec(const std::string& crew, const std::string& bot) {
  if (core_.listen.empty()) throw kit::Error("qorv-base core_.listen address is unset");
  MCPEntry e{.name = "qorv-base",
             .command = core_.binary,
             .args = {"mcp"},
             .env = {{"QORV_BASE_HOST", core_.listen}, {"QORV_BASE_CREW", crew}, {"QORV_BASE_AGENT", bot}}};
  return kit::ToJSON(e);
}

void Delivery::createInstance(const kit::Context& ctx, const store::Crew& crew, const store::Agent& agent) {
  const std::string instance = agent.instance.empty() ? InstanceName(crew.name, agent.name) : agent.instance;
  std::string first = mcpSpec(crew.name, agent.name);
  std::string temp = core_.tempDir(crew.name, agent.name);
  if (!temp.empty() && !kit::RunLogged(*core_.log, "temp directory for " + instance, [&] { prepareTempDir(temp); }))
    temp.clear();
  std::string dir = AgentDir(core_.bots, crew, agent);
  try {
    writeAgentFile(core_.bots, temp, agent, crew);
  } catch (const std::exception& e) {
    throw kit::Wrap("prepare " + dir, e);
  }
  auto env = agentEnvironment();
  if (!temp.empty()) {
    for (auto& [k, v] : tempEnvironment(temp)) env[k] = v;
    if (!core_.vantrelHost.empty()) env["VANTREL_HOST"] = core_.vantrelHost;
    auto when = core_.now();
    tasks_.Go("clear temp of " + instance, [temp, when](kit::Context) { sweepTempDir(temp, when, kTempLimit); });
  }
  std::vector<std::string> servers{first};
  if (auto helper = desktopHelperName(); !helper.empty() && kit::IsAbsPath(core_.binary)) {
    auto file = kit::Dir(core_.binary) + kit::os::PathSeparator() + helper + ".exe";
    kit::os::FileStat st;
    if (kit::os::Stat(file, st) == 0 && st.IsRegular())
      servers.push_back(kit::ToJSON(MCPEntry{.name = helper, .command = file, .args = {"mcp"}}));
  }
  try {
    core_.engine->Create(ctx, vantrel::CreateRequest{.name = instance, .image = agent.image, .cwd = dir,
                                               .environment = env, .mcpServers = servers});
  } catch (const std::exception& e) {
    if (vantrel::StatusOf(e) != 409) throw;
  }
  kit::RunLogged(*core_.log, "auto-approve " + instance, [&] { core_.engine->SetAutoApprove(ctx, instance, true); });
  auto resolved = profiles_.resolveCoreModels(ctx, crew.name, false, agent);
  profiles_.ensureProfile(ctx, false, resolved);
}

void Delivery::Start(const kit::Context& ctx, const std::string& crew, const std::string& bot) {
  auto f = core_.lookup(crew, bot);
  if (f.agent.archivedAt) throw invalid("agent " + kit::Quote(bot) + " is archived");
  auto wake = core_.slots.LockWake(InstanceName(crew, bot));
  wakeLocked(ctx, crew, bot, true, false);
  core_.publish(crew, "agents");
}

void Delivery::Stop(const kit::Context& ctx, const std::string& crew, const std::string& bot) {
  auto f = core_.lookup(crew, bot);
  if (f.agent.instance.empty()) f.agent.instance = InstanceName(crew, bot);
  // The conversation that ends here stays readable as a previous session.
  bool running = false;
  try {
    running = core_.runningSet(ctx).count(f.agent.instance) > 0;
  } catch (const std::exception&) {
    // The stop below reports the runner's failure.
  }
  if (running) resets_.keepSession(ctx, crew, "stop", f.agent);
  core_.engine->Stop(ctx, f.agent.instance);
  core_.publish(crew, "agents");
}

std::string Delivery::HaltBy(const kit::Context& ctx, const std::string& crew, const std::string& by,
                            const std::string& target, const std::string& what) {
  if (!core_.IsCoordinator(crew, by)) throw CoordinatorOnly();
  if (target == by) throw invalid("you cannot stop yourself");
  auto f = core_.lookup(crew, target);
  if (f.agent.archivedAt) throw invalid("agent " + kit::Quote(target) + " is archived");
  const std::string instance = f.agent.instance.empty() ? InstanceName(crew, target) : f.agent.instance;
  bool running = core_.runningSet(ctx).count(instance) > 0;
  if (what == "bot") {
    if (!running) return target + " was already stopped";
    Stop(ctx, crew, target);
    core_.log->Printf("{}/{}: {} stopped it", crew, target, by);
    return "stopped " + target + "; its conversation is kept, and a message to it starts it again";
  }
  if (what.empty() || what == "turn") {
    if (!running) return target + " is not running; there is no turn to stop";
    core_.engine->CancelTurn(ctx, instance, false);
    core_.log->Printf("{}/{}: {} cancelled its turn", crew, target, by);
    core_.publish(crew, "agents");
    return "asked " + target + " to stop its current turn; turns already queued for it still run, in order";
  }
  throw invalid("what is " + kit::Quote("turn") + " or " + kit::Quote("bot") + ", not " + kit::Quote(what));
}

void Delivery::Reconcile(const kit::Context& ctx, const std::set<std::string>& running) {
  for (const auto& c : core_.Crews()) {
    for (const auto& [id, a] : c.agents) {
      if (a.archivedAt) continue;
      const std::string instance = a.instance.empty() ? InstanceName(c.name, id) : a.instance;
      // Each bot under its own wake lock: the pass never holds up the other bots' deliveries.
      auto wake = core_.slots.LockWake(instance);
      kit::RunLogged(*core_.log, "deliver to " + c.name + "/" + id, [&] {
        if (running.count(instance)) {
          kit::RunLogged(*core_.log, "auto-approve " + instance, [&] { core_.engine->SetAutoApprove(ctx, instance, true); });
          auto resolved = profiles_.resolveCoreModels(ctx, c.name, false, a);
          profiles_.ensureProfile(ctx, false, resolved);
        }
        // Before the wake: what the runner already holds is followed, not delivered again.
        resumeWatchers(c.name, a);
        if (!undelivered(c.name, id).empty()) wakeLocked(ctx, c.name, id, false, false);
      });
    }
  }
}

void Delivery::KeepCoordinatorsRunning(const kit::Context& ctx) {
  auto running = core_.runningSet(ctx);
  std::string failures;
  for (const auto& c : core_.Crews()) {
    for (const auto& [id, a] : c.agents) {
      if (a.role != "core" || a.archivedAt) continue;
      if (running.count(a.instance.empty() ? InstanceName(c.name, id) : a.instance)) continue;
      try {
        Start(ctx, c.name, id);
      } catch (const std::exception& e) {
        failures += (failures.empty() ? "" : "; ") + c.name + "/" + id + ": " + e.what();
      }
    }
  }
  if (!failures.empty()) throw kit::Error(failures);
}

}  // namespace qorv::crew

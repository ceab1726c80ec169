// Bots: adding, changing, archiving, restoring and purging them, their views, drafts and grants.
#include <algorithm>
#include <set>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/desktop.h"
#include "qorv-base/internal/crew/service.h"
#include "packages/kit/paths.h"

namespace qorv::crew {

namespace {

constexpr size_t kMaxInstructions = 16384;
constexpr size_t kMaxDisplayName = 40;
constexpr size_t kMaxStatus = 200;
constexpr size_t kMaxExcerpt = 160;
constexpr size_t kMaxDraft = 65536;
constexpr auto kPurgeAfter = std::chrono::seconds(2592000);

const std::set<std::string> kImages = {"claude", "codex", "opencode", "antigravity"};
const std::set<std::string> kConnectors = {"gmail", "gdrive", "slack", "github", "gitlab", "cloudflare"};

const char* const kCoordinatorStays = "the coordinator stays: it is the operator's bot and is always running";

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

kit::Error archived(const std::string& id) { return invalid("agent " + kit::Quote(id) + " is archived"); }

kit::Error crewNotFound(const std::string& crew) {
  return kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
}

void checkImage(const std::string& image) {
  if (!ValidImage(image)) {
    throw invalid("image " + kit::Quote(image) + " is not one of claude, codex, opencode, antigravity");
  }
}

// At most max runes: the first max-1 and "…" when longer.
std::string ellipsis(const std::string& text, size_t max) {
  if (kit::RuneCount(text) <= max) return text;
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < max - 1; n++) {
    auto w = static_cast<size_t>(kit::DecodeRune(text, i).width);
    out.append(text, i, w);
    i += w;
  }
  return out + "…";
}

}  // namespace

bool ValidImage(const std::string& image) { return kImages.count(image) > 0; }

std::string CleanDisplayName(const std::string& text) {
  std::string clean = kit::CollapseSpace(text);
  if (kit::RuneCount(clean) > kMaxDisplayName) {
    throw invalid(fmt::format("a display name is at most {} characters", kMaxDisplayName));
  }
  if (kit::ToLower(clean) == "operator") throw invalid("\"operator\" is the person running qorv-base");
  return clean;
}

std::string archiveNoteKey(const std::string& id, const std::string& factKey) {
  std::string key = "person-" + id + "-" + factKey;
  // Fact keys are note keys, so cutting bytes cuts no character.
  if (key.size() > 64) key.resize(64);
  while (!key.empty() && key.front() == '-') key.erase(0, 1);
  while (!key.empty() && key.back() == '-') key.pop_back();
  return key;
}

store::Agent Service::AddAgentProfile(const std::string& crew, const std::string& id, const std::string& image,
                                      const std::string& instructions, const Profile& profile) {
  validateName(id);
  if (id == "operator") throw invalid("\"operator\" is reserved for the person running qorv-base");
  if (id == "slack") throw invalid("\"slack\" is reserved for messages from Slack");
  std::string img = image.empty() ? "claude" : image;
  checkImage(img);
  std::string role(kit::TrimSpace(profile.role));
  std::string text = instructions;
  if (role.empty() || role == "worker") {
    role.clear();
  } else if (role == "core") {
    if (text.empty()) text = kCoreInstructions;
  } else {
    throw invalid("role " + kit::Quote(profile.role) + " is not core or worker");
  }
  if (text.size() > kMaxInstructions) throw invalid("instructions are too long");
  auto c = core_.store->Crew(crew);
  if (!c) throw crewNotFound(crew);
  if (role == "core") {
    for (auto& [name, a] : c->agents) {
      if (a.IsCore() && !a.archivedAt) {
        throw invalid("crew " + kit::Quote(crew) + " already has coordinator " + kit::Quote(name));
      }
    }
  }
  store::Agent a{
      .name = id,
      .role = role,
      .image = img,
      .instructions = text,
      .model = std::string(kit::TrimSpace(profile.model)),
      .effort = std::string(kit::TrimSpace(profile.effort)),
      .heavyModel = std::string(kit::TrimSpace(profile.heavyModel)),
      .heavyEffort = std::string(kit::TrimSpace(profile.heavyEffort)),
      .escalate = profile.escalate,
      .instance = InstanceName(crew, id),
      .createdAt = core_.now(),
  };
  core_.store->PutAgent(crew, a);
  core_.refreshAgentFiles(crew);
  core_.publish(crew, "agents");
  return a;
}

store::Agent Service::UpdateAgent(const kit::Context& ctx, const std::string& crew, const std::string& id,
                                  const AgentChange& change) {
  return updateAgent(ctx, crew, id, change, operatorReset());
}

store::Agent Service::updateAgent(const kit::Context& ctx, const std::string& crew, const std::string& id,
                                  const AgentChange& change, const resetHow& how) {
  // The checks that need nothing but the change itself.
  std::optional<std::string> display, folder;
  if (change.displayName) display = CleanDisplayName(*change.displayName);
  if (change.instructions && change.instructions->size() > kMaxInstructions) throw invalid("instructions are too long");
  if (change.cwd) {
    std::string dir(kit::TrimSpace(*change.cwd));
    if (!dir.empty() && !kit::IsAbsPath(dir)) throw invalid("a working directory must be an absolute path");
    folder = dir.empty() ? dir : kit::CleanPath(dir);
  }
  if (change.image) checkImage(*change.image);
  // Applies the change to a record; true when the bot moves (another image or folder).
  auto apply = [&](store::Agent& a) {
    if (a.archivedAt) throw archived(id);
    if (display) a.displayName = *display == a.name ? "" : *display;
    if (change.instructions) a.instructions = *change.instructions;
    bool moved = false;
    if (change.image && *change.image != a.image) {
      a.image = *change.image;
      a.model.clear();
      a.effort.clear();
      a.heavyModel.clear();
      a.heavyEffort.clear();
      moved = true;
    }
    if (folder && *folder != a.cwd) {
      a.cwd = *folder;
      moved = true;
    }
    return moved;
  };

  // A move needs the runner; ask it before anything is written, outside the bot's lock.
  auto before = core_.lookup(crew, id).agent;
  bool wasRunning = false;
  if (apply(before)) {
    if (core_.slots.Resetting(before.instance)) {
      throw invalid(before.Label() + " is being reset; try again when it is done");
    }
    wasRunning = core_.runningSet(ctx).count(before.instance) > 0;
  }
  bool moved = false;
  auto stored = core_.modifyAgent(crew, id, [&](const store::Crew&, store::Agent& a) { moved = apply(a); });
  core_.refreshAgentFiles(crew);
  if (moved && wasRunning && core_.slots.BeginReset(stored.instance)) resets_.startReset(crew, stored, how);
  core_.publish(crew, "agents");
  return stored;
}

void Service::RemoveAgent(const kit::Context& ctx, const std::string& crew, const std::string& id) {
  ArchiveAgent(ctx, crew, id);
}

void Service::ArchiveAgent(const kit::Context& ctx, const std::string& crew, const std::string& id) {
  auto f = core_.lookup(crew, id);
  if (f.agent.archivedAt) throw invalid("agent " + kit::Quote(id) + " is already archived");
  if (f.agent.IsCore()) throw invalid(kCoordinatorStays);
  core_.engine->Stop(ctx, f.agent.instance);
  for (auto& fact : f.agent.facts) {
    if (fact.until || fact.type != "person") continue;
    try {
      Remember(crew, archiveNoteKey(id, fact.key), fact.text, id);
    } catch (const std::exception& e) {
      core_.log->Printf("promote {}/{}: {}", id, fact.key, e.what());
    }
  }
  Time at = core_.now();
  {
    auto held = core_.slots.LockRecord(f.agent.instance);
    core_.store->ArchiveAgent(crew, id, at, at + kPurgeAfter);
  }
  core_.refreshAgentFiles(crew);
  core_.publish(crew, "agents");
}

void Service::RestoreAgent(const std::string& crew, const std::string& id) {
  {
    auto held = core_.slots.LockRecord(InstanceName(crew, id));
    core_.store->RestoreAgent(crew, id);
  }
  core_.refreshAgentFiles(crew);
  core_.publish(crew, "agents");
}

void Service::PurgeAgent(const kit::Context& ctx, const std::string& crew, const std::string& id) {
  auto f = core_.lookup(crew, id);
  if (f.agent.IsCore()) throw invalid(kCoordinatorStays);
  core_.engine->Stop(ctx, f.agent.instance);
  {
    auto held = core_.slots.LockRecord(f.agent.instance);
    core_.store->PurgeAgent(crew, id);
  }
  core_.slots.Forget(f.agent.instance);
  if (auto dir = core_.tempDir(crew, id); !dir.empty()) {
    try {
      purgeTempDir(dir);
    } catch (const std::exception& e) {
      core_.log->Printf("remove temp of {}: {}", f.agent.instance, e.what());
    }
  }
  core_.refreshAgentFiles(crew);
  core_.publish(crew, "agents");
  core_.publish(crew, "messages");
}

void Service::expireArchives(const kit::Context& ctx) {
  Time at = core_.now();
  for (auto& c : Crews()) {
    for (auto& [id, a] : c.agents) {
      if (!a.purgeAt || *a.purgeAt > at) continue;
      try {
        PurgeAgent(ctx, c.name, id);
      } catch (const std::exception& e) {
        core_.log->Printf("purge {}/{}: {}", c.name, id, e.what());
      }
    }
  }
}

store::Agent Service::SetStatus(const std::string& crew, const std::string& id, const std::string& status) {
  std::string clean = ellipsis(kit::CollapseSpace(status), kMaxStatus);
  Time at = core_.now();
  auto stored = core_.modifyAgent(crew, id, [&](const store::Crew&, store::Agent& a) {
    a.status = clean;
    if (clean.empty()) {
      a.statusAt.reset();
    } else {
      a.statusAt = at;
    }
  });
  core_.publish(crew, "agents");
  return stored;
}

std::pair<std::vector<AgentView>, std::string> Service::Agents(const kit::Context& ctx, const std::string& crew) {
  auto c = core_.store->Crew(crew);
  if (!c) throw crewNotFound(crew);
  std::string warning;
  std::set<std::string> running;
  try {
    running = core_.runningSet(ctx);
  } catch (const std::exception& e) {
    warning = e.what();
  }
  std::map<std::string, std::string> sessions;
  try {
    for (auto& i : core_.engine->List(ctx)) sessions[i.name] = i.sessionId;
  } catch (const std::exception&) {
    // Without the list the views only lack their session ids.
  }
  std::vector<AgentView> out;
  for (auto& [id, a] : c->agents) {
    AgentView v;
    static_cast<store::Agent&>(v) = a;
    v.workDir = AgentDir(core_.bots, *c, a);
    v.running = running.count(a.instance) > 0;
    v.resetting = core_.slots.Resetting(a.instance);
    if (v.running) {
      v.sessionId = sessions[a.instance];
      try {
        auto snap = core_.engine->State(ctx, a.instance);
        auto models = vantrel::Choices(snap.configOptions, kModelIds);
        auto efforts = vantrel::Choices(snap.configOptions, kEffortIds);
        v.models = std::move(models.choices);
        v.activeModel = models.current;
        v.efforts = std::move(efforts.choices);
        v.activeEffort = efforts.current;
      } catch (const std::exception& e) {
        if (warning.empty()) warning = e.what();
      }
      v.desktop = DesktopViewerFor(a.instance).has_value();
    }
    out.push_back(std::move(v));
  }
  sortAgents(out);
  return {std::move(out), warning};
}

std::vector<RosterEntry> Service::Roster(const kit::Context& ctx, const std::string& crew) {
  auto c = core_.store->Crew(crew);
  if (!c) throw crewNotFound(crew);
  std::set<std::string> running;
  try {
    running = core_.runningSet(ctx);
  } catch (const std::exception&) {
    // A runner that does not answer shows every bot as not running.
  }
  std::vector<store::Agent> live;
  for (auto& [id, a] : c->agents) {
    if (!a.archivedAt) live.push_back(a);
  }
  sortAgents(live);
  std::vector<RosterEntry> out;
  for (auto& a : live) {
    RosterEntry e{
        .Name = a.name,
        .DisplayName = a.Label(),
        .Role = a.IsCore() ? "operator bot" : "worker",
        .Image = a.image,
        .Cwd = AgentDir(core_.bots, *c, a),
        .Running = running.count(a.instance) > 0,
        .Status = a.status,
        .StatusAt = a.statusAt,
    };
    if (e.Running) {
      try {
        auto snap = core_.engine->State(ctx, a.instance);
        e.Turn = snap.turn;
        e.Queued = static_cast<int64_t>(snap.queue.size());
      } catch (const std::exception&) {
        // The turn and the queue are left out.
      }
    }
    if (auto m = core_.store->LastMessage(crew, a.name)) {
      e.LastMail = RosterMail{.from = m->from, .to = m->to, .excerpt = ellipsis(kit::CollapseSpace(m->body), kMaxExcerpt),
                              .at = m->createdAt};
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::map<std::string, std::string> Service::Drafts(const std::string& crew) {
  if (!core_.store->Crew(crew)) throw crewNotFound(crew);
  return core_.store->Drafts(crew);
}

void Service::SetDraft(const std::string& crew, const std::string& id, const std::string& text) {
  core_.lookup(crew, id);
  if (text.size() > kMaxDraft) throw invalid("the draft is too long");
  core_.store->SetDraft(crew, id, kit::TrimUnicodeSpace(text).empty() ? "" : text, core_.now());
}

void Service::GrantConnector(const std::string& crew, const std::string& id, const std::string& connector, bool on) {
  if (!kConnectors.count(connector)) {
    throw invalid("connector " + kit::Quote(connector) + " is not gmail, gdrive, slack, github, gitlab, or cloudflare");
  }
  core_.modifyAgent(crew, id, [&](const store::Crew&, store::Agent& a) {
    if (a.archivedAt) throw archived(id);
    std::vector<std::string> list;
    for (auto& name : a.connectors) {
      if (std::find(list.begin(), list.end(), name) != list.end()) continue;
      if (!on && name == connector) continue;
      list.push_back(name);
    }
    if (on && std::find(list.begin(), list.end(), connector) == list.end()) list.push_back(connector);
    a.connectors = std::move(list);
  });
  core_.publish(crew, "agents");
}

bool Service::HasGrant(const std::string& crew, const std::string& id, const std::string& connector) {
  auto a = core_.lookup(crew, id).agent;
  return std::find(a.connectors.begin(), a.connectors.end(), connector) != a.connectors.end();
}

}  // namespace qorv::crew

#pragma once
// The crew service: the one object of the crew engine. The daemon builds it once and hands it
// to the web server, the Slack bridge and the connectors, which call its methods directly.
//
// Locks: mu is the wake lock (every delivery, and every runner and store call of a wake, runs
// under it); resetMu guards only the set of instances under reset; the broadcast has its own.
// Bot changes take none of these: each one reads, changes and writes one bot's record under
// that bot's own lock (modifyAgent), which is taken last and never held across a runner call.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/base_files.h"
#include "qorv-base/internal/crew/broadcast.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/engine.h"
#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/store/store.h"

namespace qorv::crew {

using Time = store::Time;

// The profile a bot is added with or given.
struct Profile {
  std::string role{};
  std::string model{};
  std::string effort{};
  std::string heavyModel{};
  std::string heavyEffort{};
  bool escalate = false;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("role", &Profile::role),
      kit::Field("model", &Profile::model),
      kit::Field("effort", &Profile::effort),
      kit::Field("heavyModel", &Profile::heavyModel),
      kit::Field("heavyEffort", &Profile::heavyEffort),
      kit::Field("escalate", &Profile::escalate),
  };
};

// A crew and one of its bots, as lookup finds them.
struct Found {
  store::Crew crew;
  store::Agent agent;
};

// The coordinator's instructions when it is added without any.
extern const char* const kCoreInstructions;

class Service {
 public:
  // Throws "store and vantrel engine are required" when either is missing. An empty binary is
  // the running executable; a missing logger writes to standard error.
  static std::shared_ptr<Service> New(std::shared_ptr<store::Store> store, std::shared_ptr<Engine> engine,
                                      std::string listen, std::string binary, std::shared_ptr<kit::Logger> log,
                                      std::string bots, std::string temp, std::string vantrelHost);

  // The update broadcast.
  Subscription Subscribe(const std::string& crew);
  void publish(const std::string& crew, const std::string& kind);
  // A base-wide topic; reaches only the all-crews subscribers.
  void Notify(const std::string& kind);

  // Crews.
  std::vector<store::Crew> Crews();
  std::optional<store::Crew> Crew(const std::string& name);
  std::vector<store::Message> MessagePage(const std::string& crew, const std::string& bot, const std::string& before,
                                          int limit);
  store::Crew AddCrew(const std::string& name, const std::string& cwd);
  void RemoveCrew(const kit::Context& ctx, const std::string& name);
  // The crew in use: the named one, else the first existing one, else the named one made now.
  std::string EnsureCrew(const std::string& name, const std::string& cwd);

  // Bots.
  store::Agent AddAgentProfile(const std::string& crew, const std::string& id, const std::string& image,
                               const std::string& instructions, const Profile& profile);

  // The crew and the bot (archived ones too): "crew %q not found", "agent %q is not in crew %q".
  Found lookup(const std::string& crew, const std::string& bot);
  // Reads the bot's record afresh, lets change edit it, and writes it back whole, all under the
  // bot's lock, so two writers of one bot never undo each other. change may throw: then nothing
  // is written. Gives the stored record.
  store::Agent modifyAgent(const std::string& crew, const std::string& bot,
                           const std::function<void(const store::Crew&, store::Agent&)>& change);

  // The runner instances that exist and are not stopping; throws "vantrel is not available: %v".
  std::set<std::string> runningSet(const kit::Context& ctx);

  // The bot's private temporary folder; empty when the service has no root.
  std::string tempDir(const std::string& crew, const std::string& bot) const;

  // Rewrites the AGENTS.md of every live bot of the crew; failures are logged.
  void refreshAgentFiles(const std::string& crew);

  // Delivery (deliver.cpp). send stores the message and wakes a bot recipient; a message that
  // was stored but whose bot could not be woken comes back in a NotWoken error.
  store::Message send(const kit::Context& ctx, const std::string& crew, const std::string& from,
                      const std::string& to, const std::string& body, bool interrupt);
  store::Message Send(const kit::Context& ctx, const std::string& crew, const std::string& from,
                      const std::string& to, const std::string& body);
  void Start(const kit::Context& ctx, const std::string& crew, const std::string& bot);
  void Stop(const kit::Context& ctx, const std::string& crew, const std::string& bot);
  // The coordinator's stop of a teammate: what is "", "turn" or "bot". Throws CoordinatorOnly.
  std::string HaltBy(const kit::Context& ctx, const std::string& crew, const std::string& by,
                     const std::string& target, const std::string& what);
  // The start-up pass: AGENTS.md files, expired archives, profiles of running bots, watchers of
  // their turns still under way, and every message left undelivered. Logs its failures.
  void Reconcile(const kit::Context& ctx);
  // One pass of the coordinator keeper: starts every coordinator that is not running.
  void KeepCoordinatorsRunning(const kit::Context& ctx);
  bool IsCoordinator(const std::string& crew, const std::string& bot);
  // The bot's stored runner instance name (archived bots too).
  std::string Instance(const std::string& crew, const std::string& bot);
  // The wake of one bot; the caller holds the bot's wake lock.
  void wakeLocked(const kit::Context& ctx, const std::string& crew, const std::string& bot, bool start,
                  bool interrupt);
  void createInstance(const kit::Context& ctx, const store::Crew& crew, const store::Agent& agent);
  // The base's own tool server as the first MCP entry of a bot's instance.
  std::string mcpSpec(const std::string& crew, const std::string& bot);
  // The wake lock of one bot's instance: two wakes of one bot never build two turns from the
  // same messages, and a slow start of one bot holds up no other.
  std::mutex& wakeLock(const std::string& instance);

  // Messages and files from other bases (bases.cpp). ReceiveFromBase gives the coordinator's
  // name once the message is stored (with what failed after that, if anything) and throws when
  // nothing was stored.
  std::pair<std::string, std::exception_ptr> ReceiveFromBase(const kit::Context& ctx, const std::string& base,
                                                             const std::string& body,
                                                             const std::vector<BaseFile>& files);
  store::Message RecordToBase(const std::string& crew, const std::string& bot, const std::string& base,
                              const std::string& body);
  std::string SaveMailFiles(const std::string& crew, const std::string& bot, int64_t mail,
                            const std::vector<BaseFile>& files);
  std::string SaveSlackFiles(const std::string& crew, const std::string& bot, const std::vector<BaseFile>& files);
  std::string WorkDir(const std::string& crew, const std::string& bot);
  // The crew "main" when it exists, else the first by name, else "main".
  std::string homeCrew();

  // Operator images (images.cpp).
  store::Message SendWithImages(const kit::Context& ctx, const std::string& crew, const std::string& from,
                                const std::string& to, const std::string& body, const std::vector<Image>& images,
                                bool interrupt);
  // The path of a stored attachment; nullopt for a name that is no attachment's.
  std::optional<std::string> AttachmentFile(const std::string& crew, const std::string& name) const;
  std::string attachmentsDir(const std::string& crew) const;
  std::vector<kit::RawJSON> imageBlocks(const std::string& crew, const std::vector<store::Message>& messages);

  // The watchers of a queued turn (reply.cpp). The turn watcher stores the turn's text as the
  // bot's reply when the operator waits for one, and takes back the delivery of its messages
  // when the turn fails or leaves the runner without an end; deliveredAt is the delivery to
  // take back (nullopt: whatever it is).
  void watchTurnTask(const std::string& crew, const store::Agent& agent, long long since, const WakeMeta& wake,
                     const std::string& turnId, std::optional<Time> deliveredAt);
  void watchEscalationTask(const std::string& crew, const store::Agent& agent, const std::string& prompt,
                           const std::vector<kit::RawJSON>& images, long long since, const WakeMeta& wake);
  // Watchers again for the bot's turns that a restart of the base left without any.
  void resumeWatchers(const kit::Context& ctx, const std::string& crew, const store::Agent& agent);
  // What the wake asks of the bots' profiles, folders and instructions. Stand-ins live in
  // pending.cpp until those parts are built; each goes when its real one comes.
  bool isResetting(const std::string& instance);
  store::Agent resolveCoreModels(const kit::Context& ctx, const std::string& crew, bool heavy,
                                 const store::Agent& agent);
  void ensureProfile(const kit::Context& ctx, bool heavy, const store::Agent& agent);
  void applyProfile(const kit::Context& ctx, bool heavy, const store::Agent& agent);
  void expireArchives(const kit::Context& ctx);
  void SetOption(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& configId,
                 const std::string& value);

  // The background tasks of the service; ended and joined before the service goes.
  kit::TaskGroup& tasks() { return *tasks_; }

  // The service record.
  std::string bots;         // the bots folder; empty: none
  std::string temp;         // root of the bots' temporary folders; empty: none
  std::string vantrelHost;  // handed to agents as VANTREL_HOST
  std::shared_ptr<store::Store> store;
  std::shared_ptr<Engine> engine;
  std::string listen;  // the base's own local endpoint
  std::string binary;  // the base's own executable
  std::shared_ptr<kit::Logger> log;
  std::mutex mu;  // the wake lock
  std::function<Time()> now;
  watchers watch;
  std::mutex resetMu;
  std::set<std::string> resetting;  // instance names under reset

 private:
  std::mutex& botLock(const std::string& instance);

  std::mutex botLocksMu;
  std::map<std::string, std::unique_ptr<std::mutex>> botLocks;
  std::mutex wakeLocksMu;
  std::map<std::string, std::unique_ptr<std::mutex>> wakeLocks;
  std::mutex redeliveredMu;
  std::set<std::string> redelivered;  // "crew/msg-N" of messages whose delivery was taken back once

 public:
  // Last, so that the tasks end before anything they use.
  std::unique_ptr<kit::TaskGroup> tasks_ = std::make_unique<kit::TaskGroup>();
};

// The root of the bots' temporary folders: bot-tmp in the folder qorv of the user's cache
// folder; empty when that is unknown.
std::string DefaultTempRoot();

// A bot's working folder: its own cwd, else its folder in the bots folder.
std::string AgentDir(const std::string& bots, const store::Crew& crew, const store::Agent& agent);
// Rewrites the bot's AGENTS.md (and its CLAUDE.md link) in its working folder.
void writeAgentFile(const std::string& bots, const std::string& temp, const store::Agent& agent,
                    const store::Crew& crew);
// Makes sure the folder exists, is a real folder and is owner-only.
void prepareTempDir(const std::string& dir);
// The temporary-folder variables of a bot's instance.
std::map<std::string, std::string> tempEnvironment(const std::string& dir);
// Clears old files from the folder, keeping it under limit bytes.
void sweepTempDir(const std::string& dir, Time now, uint64_t limit);

// One of the agent kinds the runner has: claude, codex, opencode, antigravity.
bool ValidImage(const std::string& image);

// "qorv_" + crew + "_" + bot.
std::string InstanceName(const std::string& crew, const std::string& bot);

// Crew and bot names: "name %q must match %s".
void validateName(const std::string& name);
// Shared-note keys: 1 to 64 bytes of letters, digits, "-", ".", "_", ":".
void validateKey(const std::string& key);

// Coordinator first, then by bot id; stable.
template <class T>
void sortAgents(std::vector<T>& list);
bool agentLess(const store::Agent& a, const store::Agent& b);

template <class T>
void sortAgents(std::vector<T>& list) {
  for (size_t i = 1; i < list.size(); i++) {
    for (size_t j = i; j > 0 && agentLess(list[j], list[j - 1]); j--) std::swap(list[j], list[j - 1]);
  }
}

}  // namespace qorv::crew

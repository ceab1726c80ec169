#pragma once
// The crew service: the one object of the crew engine. The daemon builds it once and hands it
// to the web server, the Slack bridge and the connectors, which call its methods directly. It
// is a facade: the bots, their memory, other bases and the coordinator's self-service are its
// own (bots.cpp, memory.cpp, bases.cpp, self.cpp, images.cpp); delivery, session resets and
// model profiles are the classes Delivery, Resetter and Profiles behind it, over one Core that
// all of them share.
//
// Locks, in the order they may be taken (all three in Core::slots, one slot per bot):
// - a bot's wake lock serialises every delivery of that bot: send's wake, Start, its share of
//   Reconcile and the escalation retry; the runner and store calls of a wake happen under it.
//   Bots never wait for each other's wakes.
// - a bot's record lock covers a read-change-write of its record (Core::modifyAgent) and the
//   archive, restore and purge; never held across a runner call.
// - the slot map's lock guards the map and each slot's reset state; held only for a lookup.
// The broadcast, the store and the task group have their own locks.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/files.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/base_files.h"
#include "qorv-base/internal/crew/broadcast.h"
#include "qorv-base/internal/crew/core.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/engine.h"
#include "qorv-base/internal/crew/profiles.h"
#include "qorv-base/internal/crew/reset.h"
#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/store/store.h"
#include "qorv-base/internal/vantrel/options.h"

namespace qorv::crew {

namespace testing {
struct Seam;
}

// One bot as the page lists it: the whole bot record, then what the runner says of it.
struct AgentView : store::Agent {
  std::string workDir{};
  bool running = false;
  bool resetting = false;
  std::string sessionId{};
  std::vector<vantrel::ModelOption> models{};
  std::string activeModel{};
  std::vector<vantrel::ModelOption> efforts{};
  std::string activeEffort{};
  bool desktop = false;

  static constexpr auto jsonFields = std::tuple_cat(
      store::Agent::jsonFields,
      std::tuple{
          kit::Field("workDir", &AgentView::workDir),
          kit::Field("running", &AgentView::running),
          kit::Field("resetting", &AgentView::resetting, kit::OmitEmpty),
          kit::Field("sessionId", &AgentView::sessionId, kit::OmitEmpty),
          kit::Field("models", &AgentView::models, kit::OmitEmpty),
          kit::Field("activeModel", &AgentView::activeModel, kit::OmitEmpty),
          kit::Field("efforts", &AgentView::efforts, kit::OmitEmpty),
          kit::Field("activeEffort", &AgentView::activeEffort, kit::OmitEmpty),
          kit::Field("desktop", &AgentView::desktop, kit::OmitEmpty),
      });
};

// A bot's newest message, as the roster shows it.
struct RosterMail {
  std::string from{};
  std::string to{};
  std::string excerpt{};
  Time at = kit::ZeroTime();

  static constexpr auto jsonFields = std::tuple{
      kit::Field("from", &RosterMail::from),
      kit::Field("to", &RosterMail::to),
      kit::Field("excerpt", &RosterMail::excerpt),
      kit::Field("at", &RosterMail::at),
  };
};

// One row of the roster the bots read.
struct RosterEntry {
  std::string Name{};
  std::string DisplayName{};
  std::string Role{};
  std::string Image{};
  std::string Cwd{};
  bool Running = false;
  std::string Turn{};
  int64_t Queued = 0;
  std::string Status{};
  std::optional<Time> StatusAt{};
  std::optional<RosterMail> LastMail{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &RosterEntry::Name),
      kit::Field("name", &RosterEntry::DisplayName),
      kit::Field("role", &RosterEntry::Role),
      kit::Field("image", &RosterEntry::Image),
      kit::Field("cwd", &RosterEntry::Cwd),
      kit::Field("running", &RosterEntry::Running),
      kit::Field("turn", &RosterEntry::Turn, kit::OmitEmpty),
      kit::Field("queued", &RosterEntry::Queued, kit::OmitEmpty),
      kit::Field("status", &RosterEntry::Status, kit::OmitEmpty),
      kit::Field("statusAt", &RosterEntry::StatusAt, kit::OmitEmpty),
      kit::Field("lastMail", &RosterEntry::LastMail, kit::OmitEmpty),
  };
};

// One shared note as the note list shows it: its latest revision without the body.
struct listed {
  std::string key{};
  int64_t revision = 0;
  std::string updatedBy{};
  Time updatedAt = kit::ZeroTime();

  static constexpr auto jsonFields = std::tuple{
      kit::Field("key", &listed::key),
      kit::Field("revision", &listed::revision),
      kit::Field("updatedBy", &listed::updatedBy),
      kit::Field("updatedAt", &listed::updatedAt),
  };
};

// Recall's answer: every note's listing entry (an empty key), or one note's latest revision.
using Recalled = std::variant<std::vector<listed>, store::Revision>;

// What the coordinator asks of its own models; an absent field stays as stored.
struct ModelChoice {
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<std::string> heavyModel{};
  std::optional<std::string> heavyEffort{};
};

// Offered options as the coordinator reads them: "value (name)" or "value", joined by ", ".
std::string optionList(const std::vector<vantrel::ModelOption>& options);
std::string describeModels(const std::string& currentModel, const std::vector<vantrel::ModelOption>& models,
                           const std::string& currentEffort, const store::Agent& bot,
                           const std::vector<vantrel::ModelOption>& efforts);

// A change of a bot; an absent field stays as it is.
struct AgentChange {
  std::optional<std::string> displayName{};
  std::optional<std::string> instructions{};
  std::optional<std::string> image{};
  std::optional<std::string> cwd{};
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
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The update broadcast.
  Subscription Subscribe(const std::string& crew);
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
  store::Agent UpdateAgent(const kit::Context& ctx, const std::string& crew, const std::string& id,
                           const AgentChange& change);
  void RemoveAgent(const kit::Context& ctx, const std::string& crew, const std::string& id);
  void ArchiveAgent(const kit::Context& ctx, const std::string& crew, const std::string& id);
  void RestoreAgent(const std::string& crew, const std::string& id);
  void PurgeAgent(const kit::Context& ctx, const std::string& crew, const std::string& id);
  store::Agent SetStatus(const std::string& crew, const std::string& id, const std::string& status);
  // The bots with what the runner says of them, and the runner's failure as a warning ("" when
  // it answered).
  std::pair<std::vector<AgentView>, std::string> Agents(const kit::Context& ctx, const std::string& crew);
  std::vector<RosterEntry> Roster(const kit::Context& ctx, const std::string& crew);
  // The bot's stored runner instance name (archived bots too).
  std::string Instance(const std::string& crew, const std::string& id);
  std::map<std::string, std::string> Drafts(const std::string& crew);
  void SetDraft(const std::string& crew, const std::string& id, const std::string& text);
  void GrantConnector(const std::string& crew, const std::string& id, const std::string& connector, bool on);
  bool HasGrant(const std::string& crew, const std::string& id, const std::string& connector);
  bool IsCoordinator(const std::string& crew, const std::string& bot);

  // Model profiles.
  void SetModel(const kit::Context& ctx, const std::string& crew, const std::string& id, const std::string& model);
  void SetProfile(const kit::Context& ctx, const std::string& crew, const std::string& id, const Profile& profile);
  // value: any JSON value, as its text.
  void SetOption(const kit::Context& ctx, const std::string& crew, const std::string& id, const std::string& configId,
                 const std::string& value);

  // Facts and shared notes.
  store::Fact Learn(const std::string& crew, const std::string& agent, const std::string& type,
                    const std::string& key, const std::string& text);
  void Forget(const std::string& crew, const std::string& agent, const std::string& key);
  std::vector<store::Fact> RecallFacts(const std::string& crew, const std::string& agent, const std::string& query);
  store::Revision Remember(const std::string& crew, const std::string& key, const std::string& body,
                           const std::string& author);
  Recalled Recall(const std::string& crew, const std::string& key);

  // Sessions: the operator's reset of a running bot (returns once it is accepted), and the
  // earlier ones kept.
  void ResetSession(const kit::Context& ctx, const std::string& crew, const std::string& agent);
  PreviousPage PreviousSession(const std::string& crew, const std::string& agent, int back, int offset, int limit);

  // The coordinator's self-service; each gives the reply text for the bot.
  std::string ResetSelf(const kit::Context& ctx, const std::string& crew, const std::string& agent);
  std::string SwitchSelf(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                         const std::string& image);
  std::string ModelSelf(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                        const ModelChoice& want);

  // Delivery. Send stores the message and wakes a bot recipient; a message that was stored but
  // whose bot could not be woken comes back in a NotWoken error.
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

  // Operator images (images.cpp): a message with images attached, sent as Send does (interrupt
  // puts its turn first).
  store::Message SendWithImages(const kit::Context& ctx, const std::string& crew, const std::string& from,
                                const std::string& to, const std::string& body, const std::vector<Image>& images,
                                bool interrupt);
  // The path of a stored attachment; nullopt for a name that is no attachment's.
  std::optional<std::string> AttachmentFile(const std::string& crew, const std::string& name) const;

  // The background tasks of the service; ended and joined before the service goes.
  kit::TaskGroup& tasks() { return tasks_; }

 private:
  friend struct testing::Seam;

  Service(std::shared_ptr<store::Store> store, std::shared_ptr<Engine> engine, std::string listen, std::string binary,
          std::shared_ptr<kit::Logger> log, std::string bots, std::string temp, std::string vantrelHost);

  store::Agent updateAgent(const kit::Context& ctx, const std::string& crew, const std::string& id,
                           const AgentChange& change, const resetHow& how);
  // Purges every bot whose purge time has come; failures are logged.
  void expireArchives(const kit::Context& ctx);
  store::Agent selfCoordinator(const kit::Context& ctx, const std::string& crew, const std::string& agent);
  // The crew "main" when it exists, else the first by name, else "main".
  std::string homeCrew();

  Core core_;
  Profiles profiles_;
  Delivery delivery_;
  Resetter resets_;
  // Last, so that the tasks end before anything they use.
  kit::TaskGroup tasks_;
};

// The root of the bots' temporary folders: bot-tmp in the folder qorv of the user's cache
// folder; empty when that is unknown.
std::string DefaultTempRoot();

// The bot's working folder: its own cwd, else its id in the bots folder (for a crew other than
// main, "<crew>.<id>"), or in bots inside the crew's cwd when the service has none.
std::string AgentDir(const std::string& bots, const store::Crew& crew, const store::Agent& bot);

// AGENTS.md: the managed block of one bot (temp: its temporary folder, or empty), the section
// on temporary files, the merge with the file's text, and the write with the CLAUDE.md link.
std::string AgentFile(const std::string& bots, const std::string& temp, const std::string& id,
                      const store::Crew& crew);
void writeTempRules(std::string& b, const std::string& temp);
std::string mergeAgentFile(const std::string& existing, const std::string& block, std::string_view onboarding);
void writeAgentFile(const std::string& bots, const std::string& temp, const store::Agent& agent,
                    const store::Crew& crew);

// White space collapsed; at most 40 characters; never "operator".
std::string CleanDisplayName(const std::string& text);
// The shared-note key of a person fact kept when its bot is archived.
std::string archiveNoteKey(const std::string& id, const std::string& factKey);

// A top entry of a bot's temporary folder as the sweep sees it.
struct tempEntry {
  std::string name;
  int64_t bytes = 0;  // a folder: everything in it that is not a folder
  Time latest{};      // the newest modification time in it
};
inline constexpr auto kTempMaxAge = std::chrono::hours(72);
inline constexpr auto kTempRecent = std::chrono::hours(1);
inline constexpr uint64_t kTempLimit = uint64_t(5) << 30;

// Makes the folder exist as an owner-only real folder ("%s is not a directory" for a link).
void prepareTempDir(const std::string& dir);
// TMPDIR, TMP, TEMP and CLAUDE_CODE_TMPDIR set to the folder, GOCACHE to go-build in it.
std::map<std::string, std::string> tempEnvironment(const std::string& dir);
// Removes entries untouched for 72 hours (an old desktop's after 1 hour), then the oldest until
// the folder holds at most limit bytes, never one touched within the hour. Nothing is followed
// out of the folder.
void sweepTempDir(const std::string& dir, Time now, uint64_t limit);
tempEntry measureTempEntry(const kit::Root& root, const std::string& name);
void removeTempEntry(const kit::Root& root, const std::string& name);
// Removes the folder with everything in it; one that never existed is fine.
void purgeTempDir(const std::string& dir);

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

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
#include "qorv-base/internal/crew/broadcast.h"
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
};

// The root of the bots' temporary folders: bot-tmp in the folder qorv of the user's cache
// folder; empty when that is unknown.
std::string DefaultTempRoot();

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

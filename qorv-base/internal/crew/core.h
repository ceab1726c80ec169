#pragma once
// What every part of the crew service shares: its settings, the store and the runner, the
// update broadcast, the bots' slots and the few lookups all of them make. The service owns one;
// its parts (delivery, resets, profiles) hold it by reference.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/log.h"
#include "qorv-base/internal/crew/broadcast.h"
#include "qorv-base/internal/crew/engine.h"
#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/store/store.h"

namespace qorv::crew {

using Time = store::Time;

// A crew and one of its bots, as lookup finds them.
struct Found {
  store::Crew crew;
  store::Agent agent;
};

// The bots' slots: what the service holds for each bot between calls, by instance name. A slot
// is made on first use and erased when the bot is purged.
class Slots {
  struct slot {
    std::mutex record;        // the record lock
    std::mutex wake;          // the wake lock
    bool resetting = false;   // guarded by mu_: a reset holds the bot
    bool restarting = false;  // guarded by mu_: the reset is starting the bot again
  };

 public:
  // One of a slot's locks, held with the slot kept alive.
  struct Held {
    std::shared_ptr<slot> s;
    std::unique_lock<std::mutex> lock;
  };

  Held LockRecord(const std::string& instance);
  // Two wakes of one bot never build two turns from the same messages, and a slow start of one
  // bot holds up no other.
  Held LockWake(const std::string& instance);
  void Forget(const std::string& instance);

  // The reset state: a reset claims the bot, restarts it and lets it go.
  bool Resetting(const std::string& instance);
  // false when a reset is already under way.
  bool BeginReset(const std::string& instance);
  void EndReset(const std::string& instance);
  // The reset is over but for the bot's start, whose wake then delivers.
  void Restarting(const std::string& instance);
  // Whether a wake now leaves the messages for the reset's own start.
  bool DeliveryHeld(const std::string& instance);

 private:
  std::shared_ptr<slot> of(const std::string& instance);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<slot>> slots_;  // guarded by mu_
};

class Core {
 public:
  Core(std::shared_ptr<store::Store> store, std::shared_ptr<Engine> engine, std::string listen, std::string binary,
       std::shared_ptr<kit::Logger> log, std::string bots, std::string temp, std::string vantrelHost);

  void publish(const std::string& crew, const std::string& kind);

  // The crew and the bot (archived ones too): "crew %q not found", "agent %q is not in crew %q".
  Found lookup(const std::string& crew, const std::string& bot);
  // Reads the bot's record afresh, lets change edit it, and writes it back whole, all under the
  // bot's record lock, so two writers of one bot never undo each other. change may throw: then
  // nothing is written. Gives the stored record.
  store::Agent modifyAgent(const std::string& crew, const std::string& bot,
                           const std::function<void(const store::Crew&, store::Agent&)>& change);
  bool IsCoordinator(const std::string& crew, const std::string& bot);
  // The runner instances that exist and are not stopping; throws "vantrel is not available: %v".
  std::set<std::string> runningSet(const kit::Context& ctx);
  std::vector<store::Crew> Crews();

  // The bot's private temporary folder; empty when the service has no root.
  std::string tempDir(const std::string& crew, const std::string& bot) const;
  // Rewrites the AGENTS.md of every live bot of the crew; failures are logged.
  void refreshAgentFiles(const std::string& crew);

  const std::string bots;         // the bots folder; empty: none
  const std::string temp;         // root of the bots' temporary folders; empty: none
  const std::string vantrelHost;  // handed to agents as VANTREL_HOST
  const std::string listen;       // the base's own local endpoint
  const std::string binary;       // the base's own executable
  const std::shared_ptr<store::Store> store;
  const std::shared_ptr<Engine> engine;
  const std::shared_ptr<kit::Logger> log;
  std::function<Time()> now;
  watchers watch;
  Slots slots;
};

}  // namespace qorv::crew

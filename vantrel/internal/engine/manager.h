#pragma once
// The runner's engine: named agent instances, their prompt turns, journals, pending requests,
// auto-approve and configuration options.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "vantrel/internal/engine/acp_process.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "vantrel/internal/engine/records.h"
#include "vantrel/internal/engine/state.h"

namespace vantrel::engine {

struct SessionQuery;  // session history (history.h)
struct Session;

// The outcome of an Exec call: exactly one value (none or the call's error), then closed.
class Outcome {
 public:
  void Deliver(std::exception_ptr err) {
    err_ = std::move(err);
    done_.Fire();
  }
  // The call's error (null for none); null as well when ctx ends first (check ctx then).
  std::exception_ptr Wait(const kit::Context& ctx) {
    if (!done_.Wait(ctx)) return nullptr;
    return err_;
  }
  bool Done() const { return done_.Fired(); }

 private:
  kit::OneShot done_;
  std::exception_ptr err_;
};

// Member name to raw JSON value: the body of an exec request or of an answer.
using JSONMembers = std::map<std::string, RawJSON>;

struct CreateResult {
  Instance instance;
  std::vector<Message> messages;  // the agent's messages during the session request
};

struct ExecResult {
  std::shared_ptr<MessageQueue> queue;  // the agent's messages while the call runs; then closed
  std::shared_ptr<Outcome> outcome;
};

struct LogsResult {
  std::vector<Message> messages;        // the replay, up to and including the load reply
  std::shared_ptr<ACPProcess> process;  // the second agent; the caller stops it
};

using EventQueue = kit::Queue<JournalEvent>;

struct EventsResult {
  std::vector<JournalEvent> events;  // stored events after `since`
  // Live events after them. Closed when the instance stops, or (Overflowed()) when its reader
  // fell kFollowerLimit events or kFollowerMaxBytes behind: the reader then re-reads from its
  // last sequence.
  std::shared_ptr<EventQueue> queue;
  std::function<void()> cancel;
};

class Manager {
 public:
  // Makes the engine, brings back the instances of the state file and starts auto-remove.
  // An empty state path keeps no state file; write is how the file reaches the disk (tests and
  // benchmarks stand in a slow disk).
  static std::unique_ptr<Manager> NewManager(const std::string& statePath, StateWriter::WriteFn write = nullptr);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // mode: "run", "load" or "resume".
  CreateResult Create(const kit::Context& ctx, const std::string& mode, const CreateRequest& req);
  std::vector<Instance> List();
  ExecResult Exec(const kit::Context& ctx, const std::string& name, const JSONMembers& body);
  LogsResult Logs(const kit::Context& ctx, const std::string& name);
  Subscription Subscribe(const std::string& name);
  void Stop(const kit::Context& ctx, const std::string& name);
  void Close();
  // (supported, known)
  std::pair<bool, bool> LoadSupport(const std::string& image);

  // Turn queue.
  InstanceSnapshot Enqueue(const kit::Context& ctx, const std::string& name, std::string_view params, bool interrupt);
  void CancelTurn(const std::string& name, bool clearQueue);

  // Journal.
  InstanceSnapshot Snapshot(const std::string& name);
  EventsResult Events(const std::string& name, uint64_t since);

  // Permissions.
  void Respond(const std::string& name, const JSONMembers& message);
  InstanceSnapshot SetAutoApprove(const std::string& name, bool enabled);

  // Configuration options; value is raw JSON.
  InstanceSnapshot SetConfigOption(const std::string& name, const std::string& configId, std::string_view value);

  // Past sessions of the agents (history.cpp).
  std::vector<Session> Sessions(const kit::Context& ctx, const SessionQuery& query);

  const kit::Context& daemonContext() const { return ctx; }

  static constexpr size_t kJournalMax = 22048;
  static constexpr size_t kJournalKeep = 20000;
  // The journal's bytes are bounded too: past the first figure the oldest events leave it
  // until the second is reached.
  static constexpr size_t kJournalMaxBytes = 64 << 20;
  static constexpr size_t kJournalKeepBytes = 48 << 20;
  static constexpr size_t kFollowerLimit = 65536;
  // A follower's backlog in payload bytes: below what the journal keeps, so a follower ended
  // for it can still catch up from the journal.
  static constexpr size_t kFollowerMaxBytes = 16 << 20;
  // The most that one batch of the agent's messages offers a follower at once.
  static constexpr size_t kBatchMax = 4096;
  static constexpr size_t kBatchBytes = 1 << 20;

 private:
  Manager() = default;

  struct ActiveTurn {
    std::string id;
    bool cancelling = false;
    std::shared_ptr<kit::OneShot> started;
    std::shared_ptr<kit::OneShot> finished;  // fired once the turn's final event is journaled
  };
  // The observer's side of an instance: its subscription to the agent, and the runner's own
  // events that must be journaled behind what the agent sent before them.
  struct Fence {
    std::shared_ptr<MessageQueue> queue;
    std::mutex mu;
    std::map<const std::string*, std::shared_ptr<kit::OneShot>> markers;
    uint64_t journaled = 0;  // of the queue's items, once the observer runs
    kit::OneShot observerDone;
  };
  // The turns of one instance run one after the other on one task, started with its first turn.
  using TurnTasks = kit::Queue<std::function<void()>>;
  // Everything the engine keeps of one instance, so forgetting it is one erase.
  struct Entry : Instance {
    bool execInFlight = false;  // an Exec request is under way
    std::optional<ActiveTurn> active;
    // Of the newest turn; it outlives `active`, which ends before the turn's final event.
    std::shared_ptr<kit::OneShot> turnFinished;
    std::vector<QueuedTurn> queue;
    std::vector<JournalEvent> journal;
    size_t journalBytes = 0;  // of the payloads in journal
    uint64_t sequence = 0;    // of the newest event
    std::map<std::string, Message> pending;  // unanswered agent requests by request key
    std::set<std::shared_ptr<EventQueue>> followers;
    std::shared_ptr<Fence> fence;
    std::shared_ptr<TurnTasks> turnTasks;  // closed when the instance is forgotten
  };

  // Instance manager.
  void validateCreate(const std::string& mode, const CreateRequest& req);
  void recordLoadSupport(const std::string& image, bool supported);
  void clearTurn(const std::string& name);
  std::shared_ptr<Entry> findLocked(const std::string& name) const;
  // The agent of an instance ended by itself: its turns fail and the instance goes away.
  void agentExited(const std::string& name, const std::shared_ptr<ACPProcess>& process);
  void forgetLocked(const std::string& name);

  // Turn queue.
  void startNext(const std::string& name);
  // A turn's prompt as sent: its request id, or why it could not be sent.
  struct SentPrompt {
    int64_t id = 0;
    std::optional<std::string> failure;
  };
  // A turn's first steps run on the thread that starts it, so the prompt goes out without a
  // hand-over; the wait for the reply and the end are the instance's turn task's.
  SentPrompt beginTurn(const std::string& name, const std::string& turnId, const RawJSON& params,
                       ACPProcess& process, const std::string& sessionId, kit::OneShot& started, const StateWriter::Ticket& saved);
  void endTurn(const std::string& name, const std::string& turnId, ACPProcess& process, const SentPrompt& sent);
  // Takes the next queued turn as the running one; the caller holds mu exclusively and then
  // calls the returned function (if any) without it.
  std::function<void(StateWriter::Ticket saved)> startNextLocked(const std::string& name);
  void runTurnTasks(TurnTasks& tasks);
  std::string newTurnID();

  // Journal.
  void recordEvent(const std::string& name, Message payload);
  void recordEvents(const std::string& name, std::span<const Message> payloads);
  void syntheticEvent(const std::string& name, const std::string& method, const std::string& paramsJSON);
  void observe(const std::string& name, const std::shared_ptr<ACPProcess>& process, Subscription sub);
  // Journals a runner event of a turn behind everything the agent sent before it.
  void journalBehindAgent(const std::string& name, const std::string& method, const std::string& paramsJSON);
  InstanceSnapshot snapshotLocked(const std::string& name) const;

  // Permissions.
  void autoApprovePermission(const std::string& name, const Message& request);

  // Configuration options.
  void applyConfigUpdateLocked(Instance& inst, std::string_view message);

  // State file (state.cpp): hands the tables to the writer (the caller holds mu exclusively)
  // and gives the change's ticket for state->Wait, which waits after mu is released. Where nobody waits, a failed write leaves
  // the change standing: the file catches up with the next write, and only a restart reads it.
  StateWriter::Ticket saveLocked();
  void restorePrevious();

  // Auto-remove (autoremove.cpp).
  void reapAutoRemoved();
  void sweepAutoRemoved(Time now);
  void removeIfFinished(const std::string& name);
  void autoStop(const std::string& name, const std::string& reason);

  mutable std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<Entry>> instances;
  std::map<std::string, bool> loadSupport;
  std::set<std::string> creating;  // names reserved by a Create under way
  std::string statePath;
  std::unique_ptr<StateWriter> state;
  // Instances of the state file that could not be brought back; kept listed for a later start.
  std::vector<PersistedInstance> unrestored;
  kit::Context ctx;

  bool closed = false;
  std::atomic<int64_t> lastTurnNanos{0};
  // Observers, turn tasks, exec calls and the auto-remove sweep; its context is ctx. Last, so
  // it is destroyed first: it waits for the tasks, which use everything above.
  kit::TaskGroup tasks;
  void spawn(std::function<void()> fn);
};

// The stopReason of a session/prompt reply; empty when it has none.
std::string promptStopReason(std::string_view reply);

struct PermissionOption {
  std::string optionId;
  std::string name;
  std::string kind;
};
// The option that allows the action: by kind first (allow_once, then allow_always), else by
// its id or name; empty when none does.
std::string allowOptionID(const std::vector<PermissionOption>& options);

// Reads a decimal number without sign; anything else gives 0, past 64 bits the largest value.
uint64_t ParseSequence(std::string_view text);
// The error for a name no instance has.
kit::Error InstanceNotFound(const std::string& name);

}  // namespace vantrel::engine

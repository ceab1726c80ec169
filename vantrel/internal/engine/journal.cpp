// Each instance's journal of its agent's messages and the runner's notifications.
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/engine/json_raw.h"
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine {

using namespace std::chrono_literals;

void Manager::recordEvent(const std::string& name, Message payload) {
  bool approve = false;
  JournalEvent ev;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) return;
    ev = JournalEvent{++sequences[name], name, payload};
    auto& j = journal[name];
    j.push_back(ev);
    if (j.size() > kJournalMax) {
      std::vector<JournalEvent> fresh(j.end() - kJournalKeep, j.end());
      j.swap(fresh);
    }

    const std::string& text = *payload;
    auto method = RawMember(text, "method");
    auto id = method ? RawMember(text, "id") : std::nullopt;
    if (method && id && *id != "null") {
      auto m = StringValue(*method);
      // Requests for services the runner declared it lacks were refused already.
      if (m && !m->empty() && UndeclaredCapabilityID(text).empty()) {
        pendingRequests[name][requestID(*id)] = payload;
        approve = *m == "session/request_permission" && inst->autoApprove;
      }
    }
    if (auto it = pendingRequests.find(name); it != pendingRequests.end())
      inst->pendingRequests = static_cast<int64_t>(it->second.size());
    inst->lastActivity = std::chrono::system_clock::now();
    applyConfigUpdateLocked(*inst, text);

    // Offered under the lock: a push never waits, and two events journaled at once from two
    // tasks must reach every follower in their sequence order.
    if (auto it = eventSubscribers.find(name); it != eventSubscribers.end()) {
      for (auto q = it->second.begin(); q != it->second.end();) {
        // A follower that fell too far behind is closed by its queue: drop it from the set.
        if (!(*q)->Push(ev) && (*q)->Closed()) {
          q = it->second.erase(q);
        } else {
          ++q;
        }
      }
    }
  }
  if (approve) autoApprovePermission(name, payload);
}

void Manager::syntheticEvent(const std::string& name, const std::string& method, const std::string& paramsJSON) {
  recordEvent(name, MakeMessage("{\"jsonrpc\":\"2.0\",\"method\":" + JSONString(method) + ",\"params\":" + paramsJSON + "}"));
}

void Manager::observe(const std::string& name, const std::shared_ptr<ACPProcess>& process, Subscription sub) {
  std::shared_ptr<Fence> f;
  {
    std::unique_lock lk(mu);
    auto it = fences.find(name);
    if (it != fences.end() && it->second->queue == sub.queue) {
      f = it->second;
    } else {
      f = std::make_shared<Fence>();
      f->queue = sub.queue;
      f->journaled = sub.queue->Popped();
      fences[name] = f;
    }
  }
  spawn([this, name, process, sub, f] {
    while (auto m = sub.queue->Pop(ctx)) {
      recordEvent(name, *m);
      std::lock_guard g(f->mu);
      f->journaled++;
      f->cv.notify_all();
    }
    sub.end();
    // The queue closes once the agent has exited and all it wrote is in.
    if (process->Exited()) agentExited(name, process);
  });
}

void Manager::fence(const std::string& name) {
  std::shared_ptr<Fence> f;
  {
    std::shared_lock lk(mu);
    auto it = fences.find(name);
    if (it == fences.end()) return;
    f = it->second;
  }
  // Whatever reached the subscription so far, the reply included, is journaled first.
  uint64_t target = f->queue->Pushed();
  std::unique_lock lk(f->mu);
  ctx.WaitFor(lk, f->cv, 10s, [&] { return f->journaled >= target; });
}

InstanceSnapshot Manager::snapshotLocked(const std::string& name) const {
  auto inst = findLocked(name);
  if (!inst) throw InstanceNotFound(name);
  InstanceSnapshot s;
  s.name = name;
  s.turn = inst->turn;
  if (auto it = activeTurns.find(name); it != activeTurns.end()) s.activeTurnId = it->second.id;
  if (auto it = queues.find(name); it != queues.end()) s.queue = it->second;
  if (auto it = pendingRequests.find(name); it != pendingRequests.end()) {
    for (auto& [key, payload] : it->second) s.pendingRequests.push_back({key, payload});
  }
  if (auto it = sequences.find(name); it != sequences.end()) s.lastSequence = it->second;
  s.promptCapabilities = inst->promptCapabilities;
  s.modes = inst->modes;
  s.configOptions = inst->configOptions;
  s.autoApprove = inst->autoApprove;
  return s;
}

InstanceSnapshot Manager::Snapshot(const std::string& name) {
  std::shared_lock lk(mu);
  return snapshotLocked(name);
}

EventsResult Manager::Events(const std::string& name, uint64_t since) {
  EventsResult out;
  auto q = std::make_shared<EventQueue>(kFollowerLimit);
  {
    std::unique_lock lk(mu);
    if (!findLocked(name)) throw InstanceNotFound(name);
    if (auto it = journal.find(name); it != journal.end()) {
      auto& j = it->second;
      // Sequences rise by one: the first event after `since` is found by arithmetic.
      size_t start = 0;
      if (!j.empty() && since >= j.front().sequence) start = std::min<uint64_t>(since - j.front().sequence + 1, j.size());
      out.events.assign(j.begin() + static_cast<std::ptrdiff_t>(start), j.end());
    }
    eventSubscribers[name].insert(q);
  }
  out.queue = q;
  out.cancel = [this, name, q] {
    std::unique_lock lk(mu);
    if (auto it = eventSubscribers.find(name); it != eventSubscribers.end()) it->second.erase(q);
    q->Close();
  };
  return out;
}

}  // namespace vantrel::engine

// Each instance's journal of its agent's messages and the runner's notifications.
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine {

using namespace std::chrono_literals;

void Manager::recordEvent(const std::string& name, Message payload) { recordEvents(name, std::span(&payload, 1)); }

void Manager::recordEvents(const std::string& name, std::span<const Message> payloads) {
  std::vector<Message> approve;
  std::vector<JournalEvent> evs;
  evs.reserve(payloads.size());
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) return;
    for (const auto& payload : payloads) {
      JournalEvent ev{++inst->sequence, name, payload};
      auto& j = inst->journal;
      j.push_back(ev);
      inst->journalBytes += payload->size();
      if (j.size() > kJournalMax || inst->journalBytes > kJournalMaxBytes) {
        // The oldest leave, in one step, until both the count and the bytes are back in bounds.
        size_t keepFrom = j.size() > kJournalKeep ? j.size() - kJournalKeep : 0;
        size_t bytes = 0;
        for (size_t i = 0; i < keepFrom; i++) bytes += j[i].payload->size();
        while (keepFrom + 1 < j.size() && inst->journalBytes - bytes > kJournalKeepBytes) {
          bytes += j[keepFrom++].payload->size();
        }
        std::vector<JournalEvent> fresh(j.begin() + static_cast<std::ptrdiff_t>(keepFrom), j.end());
        j.swap(fresh);
        inst->journalBytes -= bytes;
      }

      const std::string& text = *payload;
      auto method = RawMember(text, "method");
      auto id = method ? RawMember(text, "id") : std::nullopt;
      if (method && id && *id != "null") {
        auto m = StringValue(*method);
        // Requests for services the runner declared it lacks were refused already.
        if (m && !m->empty() && UndeclaredCapabilityID(text).empty()) {
          inst->pending[requestID(*id)] = payload;
          if (*m == "session/request_permission" && inst->autoApprove) approve.push_back(payload);
        }
      }
      inst->pendingRequests = static_cast<int64_t>(inst->pending.size());
      inst->lastActivity = std::chrono::system_clock::now();
      applyConfigUpdateLocked(*inst, text);

      evs.push_back(std::move(ev));
    }

    // Offered under the lock, a batch at a time: a push never waits, one wake-up serves the
    // batch, and two batches journaled at once from two tasks reach every follower in their
    // sequence order.
    for (auto q = inst->followers.begin(); q != inst->followers.end();) {
      // A follower that fell too far behind is closed by its queue: drop it from the set.
      if (!(*q)->PushAll(evs) && (*q)->Closed()) {
        q = inst->followers.erase(q);
      } else {
        ++q;
      }
    }
  }
  for (auto& payload : approve) autoApprovePermission(name, payload);
}

void Manager::syntheticEvent(const std::string& name, const std::string& method, const std::string& paramsJSON) {
  recordEvent(name, MakeMessage(kit::jsonrpc::NotificationText(method, paramsJSON)));
}

void Manager::observe(const std::string& name, const std::shared_ptr<ACPProcess>& process, Subscription sub) {
  std::shared_ptr<Fence> f;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (inst && inst->fence && inst->fence->queue == sub.queue) {
      f = inst->fence;
    } else {
      f = std::make_shared<Fence>();
      f->queue = sub.queue;
      if (inst) inst->fence = f;
    }
  }
  spawn([this, name, process, sub, f] {
    {
      // What the creation took off the queue is journaled already.
      std::lock_guard g(f->mu);
      f->journaled = sub.queue->Popped();
    }
    // What the agent wrote at once is journaled at once, so followers wake once for it.
    for (auto batch = sub.queue->PopAll(ctx, kBatchMax); !batch.empty(); batch = sub.queue->PopAll(ctx, kBatchMax)) {
      // Offered in slices far below a follower's bound, so a burst never ends one that keeps up.
      for (size_t from = 0; from < batch.size();) {
        size_t to = from, bytes = 0;
        while (to < batch.size() && (to == from || bytes + batch[to]->size() <= kBatchBytes)) bytes += batch[to++]->size();
        recordEvents(name, std::span(batch).subspan(from, to - from));
        from = to;
      }
      std::vector<std::shared_ptr<kit::OneShot>> fired;
      {
        std::lock_guard g(f->mu);
        f->journaled += batch.size();
        for (const auto& m : batch) {
          if (f->markers.empty()) break;
          if (auto it = f->markers.find(m.get()); it != f->markers.end()) {
            fired.push_back(it->second);
            f->markers.erase(it);
          }
        }
      }
      for (auto& marker : fired) marker->Fire();
    }
    sub.end();
    f->observerDone.Fire();
    // The queue closes once the agent has exited and all it wrote is in.
    if (process->Exited()) agentExited(name, process);
  });
}

void Manager::journalBehindAgent(const std::string& name, const std::string& method, const std::string& paramsJSON) {
  auto event = MakeMessage(kit::jsonrpc::NotificationText(method, paramsJSON));
  std::shared_ptr<Fence> f;
  {
    std::shared_lock lk(mu);
    if (auto inst = findLocked(name)) f = inst->fence;
  }
  if (!f) return recordEvent(name, event);  // the instance is gone: recordEvent drops it
  auto done = std::make_shared<kit::OneShot>();
  {
    std::lock_guard g(f->mu);
    // The observer has journaled everything the agent sent so far: the event follows it
    // directly, without a round through the observer.
    if (f->journaled == f->queue->Pushed()) {
      recordEvent(name, event);
      return;
    }
    f->markers[event.get()] = done;
  }
  // Queued behind the agent's messages, the event is journaled by the observer in their order,
  // however far behind the observer is.
  if (f->queue->Push(event)) {
    if (!done->Wait(ctx)) return;  // the daemon is ending
    return;
  }
  {
    std::lock_guard g(f->mu);
    f->markers.erase(event.get());
  }
  // The subscription has ended (the agent exited): once the observer has journaled what it
  // held, the event follows it directly.
  f->observerDone.Wait(ctx);
  recordEvent(name, event);
}

InstanceSnapshot Manager::snapshotLocked(const std::string& name) const {
  auto inst = findLocked(name);
  if (!inst) throw InstanceNotFound(name);
  InstanceSnapshot s;
  s.name = name;
  s.turn = inst->turn;
  if (inst->active) s.activeTurnId = inst->active->id;
  s.queue = inst->queue;
  for (auto& [key, payload] : inst->pending) s.pendingRequests.push_back({key, payload});
  s.lastSequence = inst->sequence;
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
  auto q = std::make_shared<EventQueue>(kFollowerLimit, kit::Overflow::Close, kFollowerMaxBytes,
                                        [](const JournalEvent& e) { return e.payload->size(); });
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    auto& j = inst->journal;
    // Sequences rise by one: the first event after `since` is found by arithmetic.
    size_t start = 0;
    if (!j.empty() && since >= j.front().sequence) start = std::min<uint64_t>(since - j.front().sequence + 1, j.size());
    out.events.assign(j.begin() + static_cast<std::ptrdiff_t>(start), j.end());
    inst->followers.insert(q);
  }
  out.queue = q;
  out.cancel = [this, name, q] {
    std::unique_lock lk(mu);
    if (auto inst = findLocked(name)) inst->followers.erase(q);
    q->Close();
  };
  return out;
}

}  // namespace vantrel::engine

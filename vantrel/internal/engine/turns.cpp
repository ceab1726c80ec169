// The per-instance turn queue: prompt turns run one at a time, in order.
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine {

std::string promptStopReason(std::string_view reply) {
  auto result = RawMember(reply, "result");
  auto reason = result ? RawMember(*result, "stopReason") : std::nullopt;
  auto s = reason ? StringValue(*reason) : std::nullopt;
  return s ? *s : "";
}

std::string Manager::newTurnID() {
  // Two turns in one clock tick still get two ids: a tick already used moves on by 1 ns.
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t last = lastTurnNanos.load();
  int64_t next;
  do {
    next = now > last ? now : last + 1;
  } while (!lastTurnNanos.compare_exchange_weak(last, next));
  return "turn-" + std::to_string(next);
}

InstanceSnapshot Manager::Enqueue(const kit::Context& callCtx, const std::string& name, std::string_view params, bool interrupt) {
  auto p = kit::TrimSpace(params);
  if (p.empty() || p == "null") throw kit::Error("params are required");
  if (!IsObject(p)) throw kit::Error("params must be a JSON object");
  QueuedTurn turn{newTurnID(), std::string(params), std::chrono::system_clock::now()};
  bool running;
  StateWriter::Ticket saved;
  std::function<void(StateWriter::Ticket)> start;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    // A turn for an agent that has gone could only fail: say why at once.
    if (inst->process->Exited()) throw kit::Error("ACP process exited: " + inst->process->ExitText());
    running = inst->active.has_value();
    auto& q = inst->queue;
    if (interrupt && running) {
      q.insert(q.begin(), turn);
    } else {
      q.push_back(turn);
    }
    inst->queueDepth = static_cast<int64_t>(q.size());
    // An idle instance starts the turn at once: one write holds both changes.
    if (!running && !ctx.Done()) start = startNextLocked(name);
    saved = saveLocked();
  }
  syntheticEvent(name, "vantrel/queue",
                 kit::ToJSON(msg::QueueEvent{"enqueued", turn.id, turn.params}));
  InstanceSnapshot answer;
  if (start) {
    // Taken before the turn's task exists, so the answer always names the turn it started.
    answer = Snapshot(name);
    start(saved);
  } else {
    if (running && interrupt) CancelTurn(name, false);
    answer = Snapshot(name);
  }
  // An accepted turn is in the state file (queued, or gone from the queue as running) before
  // its acceptance is answered. A failed write leaves the turn accepted, as before.
  kit::IgnoreFailure("the turn stands; the file catches up with the next write",
                     [&] { state->Wait(callCtx, saved); });
  return answer;
}

void Manager::startNext(const std::string& name) {
  if (ctx.Done()) return;  // shutting down: the queue stays as the state file has it
  std::function<void(StateWriter::Ticket)> start;
  StateWriter::Ticket saved;
  {
    std::unique_lock lk(mu);
    start = startNextLocked(name);
    if (start) saved = saveLocked();
  }
  if (start) start(saved);
}

std::function<void(StateWriter::Ticket)> Manager::startNextLocked(const std::string& name) {
  auto inst = findLocked(name);
  if (!inst || inst->state != "running" || inst->active) return nullptr;
  // An agent that has gone fails its queue itself (agentExited) with the reason.
  if (inst->process->Exited()) return nullptr;
  auto& q = inst->queue;
  if (q.empty()) return nullptr;
  QueuedTurn turn = q.front();
  q.erase(q.begin());
  ActiveTurn at{turn.id, false, std::make_shared<kit::OneShot>(), std::make_shared<kit::OneShot>()};
  inst->active = at;
  inst->turnFinished = at.finished;
  inst->turn = "running";
  inst->turnsStarted++;
  inst->queueDepth = static_cast<int64_t>(q.size());
  auto proc = inst->process;
  auto sessionId = inst->sessionId;
  bool firstTurn = !inst->turnTasks;
  if (firstTurn) inst->turnTasks = std::make_shared<TurnTasks>();
  auto tasks = inst->turnTasks;
  return [this, name, turn, proc, sessionId, at, tasks, firstTurn](StateWriter::Ticket saved) {
    auto sent = beginTurn(name, turn.id, turn.params, *proc, sessionId, *at.started, saved);
    std::function<void()> job = [this, name, id = turn.id, proc, at, sent] {
      endTurn(name, id, *proc, sent);
      at.finished->Fire();
      startNext(name);
      removeIfFinished(name);
    };
    if (firstTurn) spawn([this, tasks] { runTurnTasks(*tasks); });
    // The instance is gone already: its turn still ends, on a task of its own.
    if (!tasks->Push(job)) spawn(job);
  };
}

void Manager::runTurnTasks(TurnTasks& tasks) {
  // What was handed over still runs after a stop or the daemon's end: each job ends its turn.
  for (;;) {
    auto job = tasks.Pop(ctx);
    if (!job) job = tasks.TryPop();
    if (!job) return;
    (*job)();
  }
}

Manager::SentPrompt Manager::beginTurn(const std::string& name, const std::string& turnId, const RawJSON& params,
                                      ACPProcess& process, const std::string& sessionId, kit::OneShot& started,
                                      const StateWriter::Ticket& saved) {
  // The file no longer lists the turn as queued before the agent gets it: after a crash a
  // turn is never run twice.
  kit::IgnoreFailure("a failed write leaves the turn to run, as before", [&] { state->Wait(ctx, saved); });
  syntheticEvent(name, "vantrel/turn", kit::ToJSON(msg::TurnState{"running", turnId}));
  SentPrompt out;
  try {
    out.id = process.Send("session/prompt", SetMember(params, "sessionId", kit::ToJSON(sessionId)),
                          [&started] { started.Fire(); });
  } catch (const std::exception& e) {
    started.Fire();
    out.failure = e.what();
  }
  return out;
}

void Manager::endTurn(const std::string& name, const std::string& turnId, ACPProcess& process, const SentPrompt& sent) {
  std::string state = "completed", message, stopReason;
  if (sent.failure) {
    state = "failed";
    message = *sent.failure;
  } else {
    try {
      auto reply = process.Await(ctx, sent.id);
      if (auto reason = ReplyError(reply)) {
        state = "failed";
        message = *reason;
      } else {
        stopReason = promptStopReason(reply);
      }
    } catch (const std::exception& e) {
      state = "failed";
      message = e.what();
    }
  }
  {
    std::unique_lock lk(mu);
    if (auto inst = findLocked(name)) {
      if (inst->active && inst->active->id == turnId) {
        inst->active.reset();
        inst->turn = "idle";
      }
      saveLocked();
    }
  }
  // The agent's messages of the turn, the reply among them, all came before the reply reached
  // us: the end follows them in the journal for every follower, however slow.
  journalBehindAgent(name, "vantrel/turn", kit::ToJSON(msg::TurnEnd{state, turnId, message, stopReason}));
}

void Manager::CancelTurn(const std::string& name, bool clearQueue) {
  std::shared_ptr<kit::OneShot> started;
  std::string turnId, sessionId;
  std::shared_ptr<ACPProcess> proc;
  StateWriter::Ticket saved;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    if (clearQueue) {
      inst->queue.clear();
      inst->queueDepth = 0;
    }
    if (inst->active) {
      inst->active->cancelling = true;
      inst->turn = "cancelling";
      started = inst->active->started;
      turnId = inst->active->id;
      proc = inst->process;
      sessionId = inst->sessionId;
    }
    saved = saveLocked();
  }
  // Turns cleared from the queue do not come back after a restart once the cancel is answered.
  kit::IgnoreFailure("the cancel stands; the file catches up with the next write",
                     [&] { state->Wait(ctx, saved); });
  if (!started) return;
  // Never let the cancel overtake its prompt on the agent's input.
  if (!started->Wait(ctx)) throw ctx.AsError();
  syntheticEvent(name, "vantrel/turn", kit::ToJSON(msg::TurnState{"cancelling", turnId}));
  proc->Write(kit::jsonrpc::NotificationText("session/cancel", kit::ToJSON(msg::SessionRef{sessionId})));
}

}  // namespace vantrel::engine

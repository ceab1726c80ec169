#include <set>
#include <thread>

#include "packages/kit/log.h"
#include "vantrel/internal/engine/testing_test.h"

namespace vantrel::engine::testing {
namespace {

using TurnQueue = FakeAgentTest;

TEST_F(TurnQueue, ATurnJournalsItsAgentTextBetweenRunningAndCompleted) {
  create("a");
  auto id = enqueue("a", R"({"prompt":[{"type":"text","text":"@split 3 hello world"}],"sessionId":"other","_meta":{"k":1}})");
  ASSERT_FALSE(id.empty());
  auto events = until("a", turnEnded(id));
  std::vector<std::string> kinds;
  for (auto& e : events) {
    auto m = method(*e.payload);
    if (m == "vantrel/queue") kinds.push_back("queue");
    if (m == "vantrel/turn") kinds.push_back(param(*e.payload, "state"));
    if (m == "session/update") kinds.push_back("update");
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"queue", "running", "update", "update", "update", "completed"}));
  EXPECT_EQ(text(events), "hello world");
  // The queue event carries the caller's params unchanged, sessionId and _meta included.
  for (auto& e : events) {
    if (method(*e.payload) == "vantrel/queue") {
      EXPECT_EQ(param(*e.payload, "action"), "enqueued");
      EXPECT_NE(e.payload->find(R"("sessionId":"other","_meta":{"k":1})"), std::string::npos) << *e.payload;
    }
  }
  auto& last = *events.back().payload;
  EXPECT_EQ(param(last, "message"), "");
  EXPECT_EQ(param(last, "stopReason"), "end_turn");
  // Sequences rise by one.
  for (size_t i = 1; i < events.size(); i++) EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  auto after = mgr->Snapshot("a");
  EXPECT_EQ(after.turn, "idle");
  EXPECT_EQ(after.lastSequence, events.back().sequence);
}

TEST_F(TurnQueue, TheAgentGetsTheParamsWithItsSessionAndOutputThatIsNotJSONIsSkipped) {
  auto inst = create("a");
  std::vector<std::string> logged;
  kit::DefaultLogger().SetSink([&](std::string_view l) { logged.emplace_back(l); });
  auto id = enqueue("a", R"({"prompt":[{"type":"text","text":"@garbage npm notice: not json\n@echo-params"}],"_meta":{"qorvBase":{"wake":"wake-1"}},"sessionId":"theirs"})");
  auto events = until("a", turnEnded(id));
  kit::DefaultLogger().SetSink(nullptr);
  auto said = text(events);
  EXPECT_NE(said.find(R"("_meta":{"qorvBase":{"wake":"wake-1"}})"), std::string::npos) << said;
  EXPECT_NE(said.find("\"sessionId\":" + kit::ToJSON(inst.sessionId)), std::string::npos) << said;
  EXPECT_EQ(said.find("theirs"), std::string::npos) << said;
  EXPECT_EQ(param(*events.back().payload, "state"), "completed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("skipped output that is not JSON: \"npm notice: not json\""), std::string::npos) << logged[0];
}

TEST_F(TurnQueue, TurnsRunInOrderAndInterruptGoesFirst) {
  create("a");
  auto first = enqueue("a", prompt("@hang"));
  auto second = mgr->Enqueue(kit::Context::Background(), "a", prompt("@say second"), false);
  ASSERT_EQ(second.queue.size(), 1u);
  EXPECT_EQ(second.activeTurnId, first);
  auto interrupt = mgr->Enqueue(kit::Context::Background(), "a", prompt("@say interrupt"), true);
  std::string secondId = second.queue[0].id;

  auto events = until("a", turnEnded(secondId));
  std::string interruptId;
  for (auto& e : events) {
    if (method(*e.payload) == "vantrel/queue" && e.payload->find("@say interrupt") != std::string::npos) {
      interruptId = param(*e.payload, "turnId");
    }
  }
  // The answer's snapshot comes after the cancel was sent, so the cancelled turn may have ended
  // and the interrupt begun by then; either way it is ahead of the second turn.
  std::vector<std::string> ahead{interrupt.activeTurnId};
  for (auto& q : interrupt.queue) ahead.push_back(q.id);
  if (ahead[0] == first || ahead[0].empty()) ahead.erase(ahead.begin());
  EXPECT_EQ(ahead, (std::vector<std::string>{interruptId, secondId}));

  std::vector<std::string> order;
  for (auto& e : events) {
    if (method(*e.payload) != "vantrel/turn") continue;
    auto id = param(*e.payload, "turnId");
    order.push_back((id == first ? "first " : id == interruptId ? "interrupt " : "second ") + param(*e.payload, "state"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first running", "first cancelling", "first completed", "interrupt running",
                                             "interrupt completed", "second running", "second completed"}));
  for (auto& e : events) {
    if (method(*e.payload) == "vantrel/turn" && param(*e.payload, "turnId") == first && param(*e.payload, "state") == "completed") {
      EXPECT_EQ(param(*e.payload, "stopReason"), "cancelled");
    }
  }
  EXPECT_EQ(text(events), "interruptsecond");
}

TEST_F(TurnQueue, CancelWithClearQueueDropsWaitingTurns) {
  create("a");
  // On an idle instance: nothing to cancel, the queue is emptied, nothing is journaled.
  auto before = mgr->Snapshot("a").lastSequence;
  mgr->CancelTurn("a", true);
  EXPECT_EQ(mgr->Snapshot("a").lastSequence, before);

  auto running = enqueue("a", prompt("@hang"));
  mgr->Enqueue(kit::Context::Background(), "a", prompt("@say never"), false);
  mgr->CancelTurn("a", true);
  auto snap = mgr->Snapshot("a");
  EXPECT_TRUE(snap.queue.empty());
  auto events = until("a", turnEnded(running));
  EXPECT_EQ(param(*events.back().payload, "stopReason"), "cancelled");
  EXPECT_EQ(mgr->Snapshot("a").turn, "idle");
  EXPECT_EQ(text(events), "");
}

TEST_F(TurnQueue, FailuresAndBadParams) {
  create("a");
  struct Case {
    std::string prompt;
    std::string message;
    std::string stopReason;
  };
  std::vector<Case> cases = {
      {"@fail-details the details win", "the details win", ""},
      {"@fail plain message", "plain message", ""},
      {"@fail", "the agent refused the session", ""},
      {"@stop max_tokens", "", "max_tokens"},
  };
  for (auto& c : cases) {
    auto id = enqueue("a", prompt(c.prompt));
    auto events = until("a", turnEnded(id));
    auto& last = *events.back().payload;
    EXPECT_EQ(param(last, "state"), c.message.empty() ? "completed" : "failed") << c.prompt;
    EXPECT_EQ(param(last, "message"), c.message) << c.prompt;
    EXPECT_EQ(param(last, "stopReason"), c.stopReason) << c.prompt;
    if (c.stopReason.empty()) {
      EXPECT_EQ(last.find("stopReason"), std::string::npos) << last;
    }
  }
  for (auto [params, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "params are required"}, {"null", "params are required"}, {"[1]", "params must be a JSON object"},
           {"\"x\"", "params must be a JSON object"}}) {
    try {
      mgr->Enqueue(kit::Context::Background(), "a", params, false);
      ADD_FAILURE() << params;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  try {
    mgr->Enqueue(kit::Context::Background(), "nobody", "{}", false);
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "instance \"nobody\" not found");
  }
}

TEST_F(TurnQueue, TurnIdsStayUniqueWithinOneClockTick) {
  create("a");
  mgr->Enqueue(kit::Context::Background(), "a", prompt("@hang"), false);
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  std::mutex mu;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; i++) {
        auto snap = mgr->Enqueue(kit::Context::Background(), "a", "{}", false);
        std::lock_guard g(mu);
        ids.insert(snap.queue.back().id);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto snap = mgr->Snapshot("a");
  std::set<std::string> queued;
  for (auto& q : snap.queue) queued.insert(q.id);
  EXPECT_EQ(queued.size(), snap.queue.size());
  EXPECT_EQ(snap.queue.size(), 200u);
  mgr->CancelTurn("a", true);
}

TEST_F(TurnQueue, AnAgentThatCrashesMidTurnFailsItsTurnsAndGoesAway) {
  create("a");
  auto running = enqueue("a", prompt("@say partial\n@sleep 200\n@crash 3"));
  auto queued = mgr->Enqueue(kit::Context::Background(), "a", prompt("@say never"), false).queue.at(0).id;
  auto follow = mgr->Events("a", 0);
  std::vector<JournalEvent> events = follow.events;
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 60s);
  while (auto e = follow.queue->Pop(ctx)) events.push_back(*e);
  // The follow stream ended because the instance went away, not because of the bound.
  EXPECT_FALSE(ctx.Done());
  std::map<std::string, std::string> finals;
  for (auto& e : events) {
    auto state = param(*e.payload, "state");
    if (method(*e.payload) == "vantrel/turn" && (state == "failed" || state == "completed"))
      finals[param(*e.payload, "turnId")] = state + ": " + param(*e.payload, "message");
  }
  EXPECT_EQ(finals[running], "failed: ACP process exited: exit status 3");
  EXPECT_EQ(finals[queued], "failed: ACP process exited: exit status 3");
  EXPECT_EQ(text(events), "partial");
  EXPECT_TRUE(mgr->List().empty());
  // Its owner can start it again under the same name, and its turns run.
  create("a");
  EXPECT_EQ(mgr->List().size(), 1u);
  auto again = enqueue("a", prompt("@say back"));
  auto seen = until("a", turnEnded(again));
  EXPECT_EQ(param(*seen.back().payload, "state"), "completed");
  EXPECT_EQ(text(seen), "back");
}

}  // namespace
}  // namespace vantrel::engine::testing

namespace vantrel::engine::testing {
namespace {

using DurableTurns = FakeAgentTest;

// What was accepted is in the state file before the answer: a crash right after it loses no
// queued turn, and a running one is no longer listed, so it never runs twice.
TEST_F(DurableTurns, AnAcceptedTurnIsInTheStateFileBeforeTheAnswer) {
  std::string path = dir.path() + "/state/state.json";
  mgr = Manager::NewManager(path);
  create("a");
  auto running = enqueue("a", prompt("@hang"));
  auto queued = mgr->Enqueue(kit::Context::Background(), "a", prompt("@say later"), false).queue.at(0).id;
  auto st = DecodeState(*ReadStateFile(path));
  ASSERT_TRUE(st.instances);
  ASSERT_EQ(st.instances->size(), 1u);
  auto& q = st.instances->at(0).queue;
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].id, queued);
  EXPECT_NE(q[0].id, running);
  // So are the changes that the file keeps once they are answered: a cleared queue, the
  // auto-approve setting.
  mgr->SetAutoApprove("a", true);
  mgr->CancelTurn("a", true);
  st = DecodeState(*ReadStateFile(path));
  ASSERT_TRUE(st.instances);
  EXPECT_TRUE(st.instances->at(0).queue.empty());
  EXPECT_TRUE(st.instances->at(0).autoApprove);
}

}  // namespace
}  // namespace vantrel::engine::testing

// The start-up pass against what an earlier daemon left: wakes it queued and never settled.
#include <gtest/gtest.h>

#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using namespace std::chrono_literals;

class Reconcile : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
    svc->AddAgentProfile("main", "dev", "", "", Profile{});
  }
  // A message to dev that a wake of the earlier daemon carried; delivered says whether that
  // daemon got as far as marking it.
  store::Message carried(const std::string& wake, bool delivered) {
    auto m = store->AppendMessage("main", {.from = "operator", .to = "dev", .body = "hi", .createdAt = core().now()});
    if (delivered) store->MarkDelivered("main", {m.id}, core().now());
    store->RecordWake("main", store::Wake{.wake = wake, .agent = "dev", .since = 7, .messages = {m.id}, .reply = true,
                                          .createdAt = core().now()});
    return m;
  }
  std::vector<store::Message> replies() {
    std::vector<store::Message> out;
    for (auto& m : store->Messages("main", "", "", 0))
      if (m.from == "dev" && m.to == "operator") out.push_back(m);
    return out;
  }
  // Waits for the watchers to end, leaving the service able to start more.
  void settle() {
    for (int i = 0; i < 1000 && svc->tasks().Running() > 0; i++) ctx.Sleep(5ms);
  }
  // Runs the pass and waits for the watchers it started.
  void reconcile() {
    svc->Reconcile(ctx);
    settle();
  }
  kit::Context ctx;
};

TEST_F(Reconcile, ATurnTheRunnerHoldsIsFollowedNotDeliveredAgain) {
  // The crash came between the enqueue and the delivery mark.
  engine->run("qorv_main_dev");
  auto m = carried("wake-a", false);
  engine->follow = [](const kit::Context&, const std::string&, const vantrel::WakeTrack& t) {
    return vantrel::Followed{t.wake == "wake-a" ? "answered" : "", "completed", nullptr};
  };
  reconcile();
  EXPECT_TRUE(engine->enqueued.empty()) << "the message was queued already";
  ASSERT_EQ(engine->watches.size(), 1u);
  EXPECT_EQ(engine->watches[0].track.wake, "wake-a");
  EXPECT_EQ(engine->watches[0].track.lastSequence, 7);
  EXPECT_TRUE(engine->watches[0].watch->queued);
  EXPECT_TRUE(store->Undelivered("main", "dev").empty());
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].body, "answered");
  // The next start finds the wake settled: the reply is not stored again.
  reconcile();
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_EQ(engine->watches.size(), 1u);
}

TEST_F(Reconcile, ATurnTheRunnerLostIsDeliveredAgainOnce) {
  // Both daemons died mid-turn: the message is marked delivered, the runner has no such turn.
  auto m = carried("wake-a", true);
  engine->follow = [](const kit::Context&, const std::string&, const vantrel::WakeTrack&) {
    return vantrel::Followed{"", "", std::make_exception_ptr(kit::Error("vantrel dropped the turn before it ended")), "",
                             true};
  };
  reconcile();
  ASSERT_EQ(engine->enqueued.size(), 1u) << "delivered again, in a new instance";
  EXPECT_EQ(engine->created.size(), 1u);
  WakeMeta w;
  ASSERT_TRUE(WakeOf(engine->enqueued[0].second, w));
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].id, m.id);
  // That turn was lost too: the message is not taken back a second time.
  EXPECT_TRUE(store->Undelivered("main", "dev").empty());
  EXPECT_TRUE(store->PendingWakes("main", "dev").empty());
  reconcile();
  EXPECT_EQ(engine->enqueued.size(), 1u);
  EXPECT_TRUE(replies().empty());
}

TEST_F(Reconcile, AWakeMarkedButNeverSettledStillGetsItsReplyAfterARestart) {
  // The base stopped while the turn ran: the turn ended meanwhile and is in the journal.
  engine->run("qorv_main_dev");
  carried("wake-a", true);
  engine->follow = [](const kit::Context&, const std::string&, const vantrel::WakeTrack&) {
    return vantrel::Followed{"  late answer ", "completed", nullptr};
  };
  reconcile();
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].body, "late answer");
  EXPECT_TRUE(replies()[0].deliveredAt);
  EXPECT_TRUE(engine->enqueued.empty());
}

TEST_F(Reconcile, WakesAreRecordedUntilTheirTurnIsSettled) {
  engine->run("qorv_main_dev");
  auto [ended, stop] = kit::WithCancel(ctx);
  // The daemon ends while the turn runs: the wake stays recorded for the next start.
  engine->follow = [](const kit::Context& c, const std::string&, const vantrel::WakeTrack&) {
    c.Sleep(24h);
    return vantrel::Followed{"", "", std::make_exception_ptr(c.AsError())};
  };
  auto m = delivery().Send(ctx, "main", "operator", "dev", "hello", false);
  auto pending = store->PendingWakes("main", "dev");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].messages, std::vector<std::string>{m.id});
  EXPECT_TRUE(pending[0].reply);
  svc->tasks().Cancel();
  svc->tasks().Wait();
  EXPECT_EQ(store->PendingWakes("main", "dev").size(), 1u);
  // A wake the runner refused is forgotten: its message waits for the next wake.
  engine->failOn = "enqueue";
  EXPECT_THROW(delivery().Send(ctx, "main", "operator", "dev", "again", false), NotWoken);
  EXPECT_EQ(store->PendingWakes("main", "dev").size(), 1u);
  EXPECT_EQ(store->Undelivered("main", "dev").size(), 1u);
}

TEST_F(Reconcile, AnInterruptedTurnIsNotEscalated) {
  svc->AddAgentProfile("main", "w", "", "", Profile{.heavyModel = "opus", .escalate = true});
  engine->run("qorv_main_w",
              R"([{"id":"model","currentValue":"sonnet","options":[{"value":"sonnet"},{"value":"opus"}]}])");
  for (const char* stop : {"cancelled", "end_turn"}) {
    SCOPED_TRACE(stop);
    engine->enqueued.clear();
    engine->follow = [stop](const kit::Context&, const std::string&, const vantrel::WakeTrack&) {
      return vantrel::Followed{"short", "completed", nullptr, stop};
    };
    delivery().Send(ctx, "main", "core", "w", "what is it?", false);
    settle();
    size_t retries = 0;
    for (auto& [name, params] : engine->enqueued) retries += params.find(R"("retry":true)") != std::string::npos;
    EXPECT_EQ(retries, std::string(stop) == "cancelled" ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qorv::crew

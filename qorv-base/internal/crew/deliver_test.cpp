#include "qorv-base/internal/crew/deliver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;

class Deliver : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
    svc->AddAgentProfile("main", "dev", "", "", Profile{});
    svc->AddAgentProfile("main", "gone", "", "", Profile{});
    store->ArchiveAgent("main", "gone", core().now(), core().now());
  }
  std::vector<store::Message> all() { return store->Messages("main", "", "", 0); }
  WakeMeta wakeOf(size_t i) {
    WakeMeta w;
    EXPECT_TRUE(WakeOf(engine->enqueued.at(i).second, w));
    return w;
  }
  kit::Context ctx;
};

TEST_F(Deliver, RefusalsComeBeforeAnythingIsStored) {
  struct Case {
    std::string crew, from, to, body;
    bool interrupt;
    std::string err;
  } cases[] = {
      {"main", "dev", "core", "x", true, "only the operator and the coordinator interrupt a bot; send it without interrupting"},
      {"main", "slack", "core", "x", true, "only the operator and the coordinator interrupt a bot; send it without interrupting"},
      {"main", "operator", "core", " \n\t", false, "message body is empty"},
      {"main", "operator", "core", std::string(65537, 'x'), false, "message body is too long"},
      {"main", "dev", "dev", "x", false, "an agent messages a teammate, not itself"},
      {"nope", "operator", "core", "x", false, "crew \"nope\" not found"},
      {"main", "base:a", "base:b", "x", false, "a message from another base goes to a bot here"},
      {"main", "base:", "core", "x", false, "sender \"base:\" is not in crew \"main\""},
      {"main", "ghost", "core", "x", false, "sender \"ghost\" is not in crew \"main\""},
      {"main", "operator", "ghost", "x", false, "recipient \"ghost\" is not in crew \"main\""},
      {"main", "operator", "gone", "x", false, "agent \"gone\" is archived"},
      {"main", "gone", "core", "x", false, "agent \"gone\" is archived"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { delivery().Send(ctx, c.crew, c.from, c.to, c.body, c.interrupt); }), c.err) << c.err;
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(engine->enqueued.empty());
}

TEST_F(Deliver, PartiesOutsideTheCrewAreDeliveredAtOnce) {
  for (const char* to : {"operator", "slack", "base:home"}) {
    auto m = delivery().Send(ctx, "main", "core", to, std::string(65536, 'y'), false);
    EXPECT_TRUE(m.deliveredAt) << to;
  }
  EXPECT_TRUE(engine->enqueued.empty());
  EXPECT_TRUE(engine->created.empty());
}

TEST_F(Deliver, AMessageToAStoppedBotCreatesItsInstanceAndGoesInTheFirstTurn) {
  auto m = delivery().Send(ctx, "main", "operator", "dev", "hello", false);
  ASSERT_EQ(engine->created.size(), 1u);
  const auto& req = engine->created[0];
  EXPECT_EQ(req.name, "qorv_main_dev");
  EXPECT_EQ(req.image, "claude");
  EXPECT_EQ(req.cwd, (dir / "bots" / "dev").string());
  ASSERT_EQ(req.mcpServers.size(), 1u);  // no desktop helper on this system
  EXPECT_EQ(req.mcpServers[0],
            R"({"type":"stdio","name":"qorv-base","command":"/usr/bin/qorv-base","args":["mcp"],"env":[)"
            R"({"name":"QORV_BASE_HOST","value":"unix:///tmp/q.sock"},{"name":"QORV_BASE_CREW","value":"main"},)"
            R"({"name":"QORV_BASE_AGENT","value":"dev"}]})");
  EXPECT_EQ(req.environment.count("QORV_BASE_HOST"), 0u);
  EXPECT_EQ(req.environment.at("TMPDIR"), core().tempDir("main", "dev"));
  EXPECT_EQ(req.environment.at("TMP"), core().tempDir("main", "dev"));
  EXPECT_EQ(req.environment.count("VANTREL_HOST"), 0u);

  ASSERT_EQ(engine->enqueued.size(), 1u);
  auto w = wakeOf(0);
  EXPECT_EQ(w.crew, "main");
  EXPECT_EQ(w.agent, "dev");
  EXPECT_FALSE(w.intro);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].id, m.id);
  EXPECT_EQ(w.messages[0].body, "hello");
  EXPECT_TRUE(all().at(0).deliveredAt);
}

TEST_F(Deliver, WhatWaitedWhileTheRunnerWasDownGoesInOneTurn) {
  engine->down = true;
  for (const char* body : {"one", "two"}) {
    try {
      delivery().Send(ctx, "main", "operator", "core", body, false);
      ADD_FAILURE() << "no error";
    } catch (const NotWoken& e) {
      EXPECT_EQ(std::string(e.what()).rfind("saved " + e.message.id + " but did not wake core: vantrel is not available: "
                                            "vantrel daemon is not responding: ",
                                            0),
                0u)
          << e.what();
      EXPECT_EQ(e.message.body, body);
    }
  }
  EXPECT_EQ(store->Undelivered("main", "core").size(), 2u);
  engine->down = false;
  svc->Start(ctx, "main", "core");
  ASSERT_EQ(engine->enqueued.size(), 1u);
  auto w = wakeOf(0);
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[0].body, "one");
  EXPECT_EQ(w.messages[1].body, "two");
  EXPECT_TRUE(store->Undelivered("main", "core").empty());
}

TEST_F(Deliver, StartGivesAStoppedBotItsIntroAndARunningOneNothing) {
  svc->Start(ctx, "main", "dev");
  ASSERT_EQ(engine->enqueued.size(), 1u);
  auto w = wakeOf(0);
  EXPECT_TRUE(w.intro);
  EXPECT_TRUE(w.messages.empty());
  EXPECT_NE(engine->enqueued[0].second.find(R"("messages":[])"), std::string::npos);
  svc->Start(ctx, "main", "dev");
  EXPECT_EQ(engine->enqueued.size(), 1u);
  EXPECT_EQ(ErrorOf([&] { svc->Start(ctx, "main", "gone"); }), "agent \"gone\" is archived");
}

TEST_F(Deliver, HaltByReplies) {
  struct Case {
    std::string by, target, what, want;
  } cases[] = {
      {"core", "dev", "bot", "dev was already stopped"},
      {"core", "dev", "", "dev is not running; there is no turn to stop"},
      {"core", "dev", "later", "what is \"turn\" or \"bot\", not \"later\""},
      {"core", "core", "bot", "you cannot stop yourself"},
      {"core", "gone", "bot", "agent \"gone\" is archived"},
      {"dev", "core", "bot", "only the coordinator does this"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = svc->HaltBy(ctx, "main", c.by, c.target, c.what);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
  EXPECT_THROW(svc->HaltBy(ctx, "main", "dev", "core", "bot"), CoordinatorOnly);
  engine->run("qorv_main_dev");
  EXPECT_EQ(svc->HaltBy(ctx, "main", "core", "dev", "turn"),
            "asked dev to stop its current turn; turns already queued for it still run, in order");
  EXPECT_EQ(engine->cancelled, std::vector<std::string>{"qorv_main_dev"});
  EXPECT_EQ(svc->HaltBy(ctx, "main", "core", "dev", "bot"),
            "stopped dev; its conversation is kept, and a message to it starts it again");
  EXPECT_EQ(engine->stopped, std::vector<std::string>{"qorv_main_dev"});
}

TEST_F(Deliver, TheKeeperStartsStoppedCoordinatorsAndReportsEveryFailure) {
  svc->AddCrew("side", work());
  engine->run("qorv_side_core");
  svc->KeepCoordinatorsRunning(ctx);
  ASSERT_EQ(engine->created.size(), 1u);
  EXPECT_EQ(engine->created[0].name, "qorv_main_core");
  engine->instances.clear();
  engine->failOn = "create";
  EXPECT_EQ(ErrorOf([&] { svc->KeepCoordinatorsRunning(ctx); }),
            "main/core: vantrel answered 500; side/core: vantrel answered 500");
  engine->down = true;
  EXPECT_EQ(ErrorOf([&] { svc->KeepCoordinatorsRunning(ctx); }).rfind("vantrel is not available: ", 0), 0u);
}

// A runner whose creation of one instance waits until the test lets it go on.
class SlowCreate : public testing::FakeEngine {
 public:
  vantrel::Instance Create(const kit::Context& ctx, const vantrel::CreateRequest& req) override {
    if (req.name == slow) {
      std::unique_lock l(gate);
      entered = true;
      cv.notify_all();
      cv.wait(l, [&] { return released; });
    }
    return FakeEngine::Create(ctx, req);
  }
  void waitEntered() {
    std::unique_lock l(gate);
    cv.wait(l, [&] { return entered; });
  }
  void release() {
    std::lock_guard l(gate);
    released = true;
    cv.notify_all();
  }
  std::string slow;
  std::mutex gate;
  std::condition_variable cv;
  bool entered = false, released = false;
};

TEST_F(Deliver, ASlowStartHoldsUpOnlyItsOwnBot) {
  auto slow = std::make_shared<SlowCreate>();
  slow->slow = "qorv_main_dev";
  auto s = Service::New(store, slow, "unix:///tmp/q.sock", "/usr/bin/qorv-base", nullptr, (dir / "bots").string(),
                        "", "");
  std::thread first([&] { s->Send(ctx, "main", "operator", "dev", "one"); });
  slow->waitEntered();
  // Another bot is woken while dev's instance is still being made.
  s->Send(ctx, "main", "operator", "core", "meanwhile");
  {
    std::lock_guard g(slow->mu);
    ASSERT_EQ(slow->enqueued.size(), 1u);
    EXPECT_EQ(slow->enqueued[0].first, "qorv_main_core");
  }
  // A second message to dev waits for dev's wake and is not put in a turn of its own.
  std::thread second([&] { s->Send(ctx, "main", "operator", "dev", "two"); });
  slow->release();
  first.join();
  second.join();
  std::lock_guard g(slow->mu);
  std::vector<std::string> devTurns;
  for (const auto& [name, params] : slow->enqueued)
    if (name == "qorv_main_dev") devTurns.push_back(params);
  ASSERT_GE(devTurns.size(), 1u);
  size_t delivered = 0;
  for (const auto& p : devTurns) {
    WakeMeta w;
    ASSERT_TRUE(WakeOf(p, w));
    delivered += w.messages.size();
  }
  EXPECT_EQ(delivered, 2u);  // each message in exactly one turn
  EXPECT_TRUE(store->Undelivered("main", "dev").empty());
}

// A runner whose agent exits as soon as a turn arrives: only a watch made before the turn was
// queued still sees the turn's end.
class QuickExit : public testing::FakeEngine {
 public:
  QuickExit() {
    follow = [](const kit::Context&, const std::string&, const vantrel::WakeTrack&) {
      return vantrel::Followed{"", "failed", nullptr};
    };
  }
  void Enqueue(const kit::Context& c, const std::string& name, const std::string& params, bool interrupt) override {
    {
      std::lock_guard g(mu);
      calls.push_back(watches.empty() ? "enqueue" : "enqueue, watched " + watches.back().name);
    }
    FakeEngine::Enqueue(c, name, params, interrupt);
  }
  std::vector<std::string> calls;
};

TEST_F(Deliver, ATurnThatFailsAtOnceStillAnswersTheOperator) {
  auto quick = std::make_shared<QuickExit>();
  svc = Service::New(store, quick, "unix:///tmp/q.sock", "/usr/bin/qorv-base", nullptr, (dir / "bots").string(),
                     (dir / "tmp").string(), "");
  quick->run("qorv_main_dev");
  delivery().Send(ctx, "main", "operator", "dev", "hello", false);
  svc->tasks().Wait();
  EXPECT_EQ(quick->calls, (std::vector<std::string>{"enqueue, watched qorv_main_dev"}));
  auto replies = store->Messages("main", "", "", 0);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].from, "dev");
  EXPECT_EQ(replies[1].body, "(The turn failed before an answer.)");
  // The failed turn gives its message back to the bot's next wake, once.
  EXPECT_EQ(store->Undelivered("main", "dev").size(), 1u);
  EXPECT_TRUE(store->PendingWakes("main", "dev").empty());
}

TEST(WakeID, Form) {
  auto id = newWakeID();
  ASSERT_EQ(id.size(), 21u);
  EXPECT_EQ(id.rfind("wake-", 0), 0u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(newWakeID(), id);
}

}  // namespace
}  // namespace qorv::crew

#include <gtest/gtest.h>

#include <condition_variable>

#include "packages/kit/json.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/testing_test.h"
#include "qorv-base/internal/crew/texts.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;
const kit::Context bg = kit::Context::Background();

// The runner in memory with a journal that is read in pages, and a save turn that ends when the
// test lets it (or never, until its wait is over).
class ResetEngine : public testing::FakeEngine {
 public:
  ResetEngine() {
    follow = [this](const kit::Context& ctx, const std::string&, const vantrel::WakeTrack&) -> vantrel::Followed {
      std::unique_lock lk(gate);
      {
        std::lock_guard g(mu);
        following++;
      }
      changed.notify_all();
      if (!ctx.Wait(lk, changed, [&] { return released; })) return {"", "", std::make_exception_ptr(ctx.AsError())};
      return {"saved it", "completed", nullptr};
    };
  }
  vantrel::JournalPage ReadJournal(const kit::Context&, const std::string&, long long since,
                                   long long before) override {
    std::string page;
    {
      std::lock_guard g(mu);
      pages.emplace_back(since, before);
      for (size_t i = 0; i < journal.size(); i++) {
        long long seq = static_cast<long long>(i) + 1;
        if (seq > since && (before == 0 || seq < before)) page += journal[i];
      }
    }
    size_t pos = 0;
    return vantrel::DecodeJournal([&](char* buf, size_t n) {
      size_t k = std::min(n, page.size() - pos);
      std::copy_n(page.data() + pos, k, buf);
      pos += k;
      return k;
    });
  }
  void release() {
    {
      std::lock_guard g(gate);
      released = true;
    }
    changed.notify_all();
  }
  void waitFollowing() {
    std::unique_lock lk(gate);
    kit::Context().Wait(lk, changed, [&] {
      std::lock_guard g(mu);
      return following > 0;
    });
  }

  std::mutex gate;
  std::condition_variable changed;
  bool released = false;
  int following = 0;
  std::vector<std::string> journal;
  std::vector<std::pair<long long, long long>> pages;
};

std::string operatorTurn(int i) {
  WakeMeta w{.wake = "wake-" + std::to_string(i), .crew = "main", .agent = "dev",
             .messages = {{.id = "msg-" + std::to_string(i), .from = "operator", .body = "question " + std::to_string(i),
                           .createdAt = "2026-03-01T09:00:00Z"}}};
  std::string turn = "turn-" + std::to_string(i);
  return R"({"payload":{"method":"vantrel/queue","params":{"action":"enqueued","turnId":")" + turn +
         R"(","params":)" + TurnParams("p", {}, w) + "}}}\n" +
         R"({"payload":{"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"answer"}}}}})" +
         "\n";
}

class Reset : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    reng = std::make_shared<ResetEngine>();
    engine = reng;
    svc = Service::New(store, reng, "unix:///tmp/q.sock", "/usr/bin/qorv-base", nullptr, (dir / "bots").string(),
                       (dir / "tmp").string(), "");
    svc->AddCrew("main", work());
    svc->AddAgentProfile("main", "dev", "", "", {});
    reng->run("qorv_main_dev");
  }
  // Waits until the reset of the bot has let go of it, the way the page sees it.
  void awaitDone(const std::string& instance) {
    auto sub = svc->Subscribe("main");
    auto [ctx, cancel] = kit::WithTimeout(bg, std::chrono::seconds(60));
    while (core().slots.Resetting(instance)) {
      if (!sub.queue().PopFor(ctx, std::chrono::milliseconds(50)) && ctx.Done()) FAIL() << "the reset did not end";
    }
    // The turns of the fresh start end too, so that their watchers finish.
    reng->release();
    svc->tasks().Wait();
  }
  std::shared_ptr<ResetEngine> reng;
};

TEST_F(Reset, Refusals) {
  EXPECT_EQ(ErrorOf([&] { svc->ResetSession(bg, "main", "core"); }),
            "core is not running, so there is no session to reset");
  // Mid-reset the instance is stopped for a while: that is still a reset under way.
  ASSERT_TRUE(core().slots.BeginReset("qorv_main_core"));
  EXPECT_EQ(ErrorOf([&] { svc->ResetSession(bg, "main", "core"); }), "core is already being reset");
  core().slots.EndReset("qorv_main_core");
  ASSERT_TRUE(core().slots.BeginReset("qorv_main_dev"));
  svc->UpdateAgent(bg, "main", "dev", {.displayName = "Dev"});
  EXPECT_EQ(ErrorOf([&] { svc->ResetSession(bg, "main", "dev"); }), "Dev is already being reset");
  core().slots.EndReset("qorv_main_dev");
  reng->down = true;
  EXPECT_EQ(ErrorOf([&] { svc->ResetSession(bg, "main", "dev"); }).rfind("vantrel is not available: ", 0), 0u);
}

TEST_F(Reset, SavesTheSessionStopsAndStartsAfresh) {
  for (int i = 1; i <= 3; i++) reng->journal.push_back(operatorTurn(i));
  reng->states["qorv_main_dev"].lastSequence = static_cast<long long>(reng->journal.size());
  reng->release();
  svc->ResetSession(bg, "main", "dev");
  awaitDone("qorv_main_dev");
  // The save turn went in with the reset prompt and its record.
  ASSERT_FALSE(reng->enqueued.empty());
  auto& [name, params] = reng->enqueued.front();
  EXPECT_EQ(name, "qorv_main_dev");
  EXPECT_NE(params.find(kit::ToJSON(std::string(texts::resetPrompt))), std::string::npos);
  WakeMeta w;
  ASSERT_TRUE(WakeOf(params, w));
  EXPECT_TRUE(w.reset);
  EXPECT_TRUE(w.messages.empty());
  EXPECT_EQ(std::string(texts::resetPrompt).size(), 655u);
  // The transcript is kept, the instance stopped and made again.
  auto [session, lines] = store->PreviousSession("main", "dev", 1, 0, 100);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.back().kind, "operator");
  EXPECT_EQ(lines.front().kind, "agent");
  EXPECT_EQ(std::count(reng->stopped.begin(), reng->stopped.end(), "qorv_main_dev"), 1);
  EXPECT_FALSE(reng->created.empty());
  EXPECT_EQ(reng->created.back().name, "qorv_main_dev");
}

TEST_F(Reset, AHungSaveTurnStillEndsAndAMessageSentMeanwhileIsDelivered) {
  // The save turn never ends; the reset waits for it at most its wait, and the stop fails too.
  reng->failOn = "stop";
  ASSERT_TRUE(core().slots.BeginReset("qorv_main_dev"));
  resets().startReset("main", core().lookup("main", "dev").agent,
                  resetHow{.prompt = "save", .wait = std::chrono::seconds(1)});
  reng->waitFollowing();
  svc->Send(bg, "main", "operator", "dev", "are you there?");
  EXPECT_FALSE(store->Undelivered("main", "dev").empty()) << "held back while the reset runs";
  awaitDone("qorv_main_dev");
  EXPECT_TRUE(store->Undelivered("main", "dev").empty());
  bool delivered = false;
  for (auto& [n, p] : reng->enqueued) delivered |= p.find("are you there?") != std::string::npos;
  EXPECT_TRUE(delivered);
  // The reset still left a (here empty) saved session.
  EXPECT_EQ(store->PreviousSession("main", "dev", 1, 0, 100).first.lines, 0);
}

// A restart after the reset whose instance creation waits until the test lets it go.
class SlowRestart : public ResetEngine {
 public:
  vantrel::Instance Create(const kit::Context& ctx, const vantrel::CreateRequest& req) override {
    {
      std::unique_lock lk(createMu);
      creating = true;
      createCv.notify_all();
      createCv.wait(lk, [&] { return letGo; });
    }
    return ResetEngine::Create(ctx, req);
  }
  std::mutex createMu;
  std::condition_variable createCv;
  bool creating = false, letGo = false;
};

TEST_F(Reset, TheClaimHoldsUntilTheBotIsStartedAgain) {
  auto slow = std::make_shared<SlowRestart>();
  reng = slow;
  svc = Service::New(store, slow, "unix:///tmp/q.sock", "/usr/bin/qorv-base", nullptr, (dir / "bots").string(),
                     (dir / "tmp").string(), "");
  slow->run("qorv_main_core");
  slow->release();
  svc->ResetSession(bg, "main", "core");
  {
    std::unique_lock lk(slow->createMu);
    slow->createCv.wait(lk, [&] { return slow->creating; });
  }
  // The bot is stopped and not back yet: a second reset is one too many, not a stopped bot.
  EXPECT_EQ(ErrorOf([&] { svc->ResetSession(bg, "main", "core"); }), "core is already being reset");
  EXPECT_EQ(ErrorOf([&] { svc->ResetSelf(bg, "main", "core"); }), "your session is already being reset");
  {
    std::lock_guard g(slow->createMu);
    slow->letGo = true;
  }
  slow->createCv.notify_all();
  awaitDone("qorv_main_core");
}

TEST_F(Reset, ALongJournalIsReadInPagesAndFoldedWhole) {
  constexpr int kTurns = 60000;  // 120,000 events
  reng->journal.reserve(kTurns);
  std::string one = operatorTurn(1);
  auto nl = one.find('\n');
  for (int i = 0; i < kTurns; i++) {
    reng->journal.push_back(one.substr(0, nl + 1));
    reng->journal.push_back(one.substr(nl + 1));
  }
  reng->states["qorv_main_dev"].lastSequence = static_cast<long long>(reng->journal.size());
  resets().keepSession(bg, "main", "stop", core().lookup("main", "dev").agent);
  auto [session, lines] = store->PreviousSession("main", "dev", 1, 0, 100);
  EXPECT_EQ(session.lines, 2 * kTurns);
  ASSERT_GT(reng->pages.size(), 50u);
  for (size_t i = 0; i + 1 < reng->pages.size(); i++) {
    EXPECT_EQ(reng->pages[i + 1].first, reng->pages[i].first + 2000);
    EXPECT_EQ(reng->pages[i].second, reng->pages[i].first + 2001);
  }
  EXPECT_EQ(reng->pages.back().second, 0);
}

TEST_F(Reset, AStopKeepsOnlyASessionWithLines) {
  resets().keepSession(bg, "main", "stop", core().lookup("main", "dev").agent);
  EXPECT_EQ(ErrorOf([&] { store->PreviousSession("main", "dev", 1, 0, 100); }), "no reset session 1 back for dev");
  resets().keepSession(bg, "main", "reset", core().lookup("main", "dev").agent);
  EXPECT_EQ(store->PreviousSession("main", "dev", 1, 0, 100).first.lines, 0);
}

TEST_F(Reset, PreviousSessionLimits) {
  std::vector<store::SessionLine> lines(150, store::SessionLine{.kind = "agent", .text = "x"});
  store->SaveSession("main", "dev", core().now(), lines);
  EXPECT_EQ(svc->PreviousSession("main", "dev", 0, -5, 0).lines.size(), 100u);
  EXPECT_EQ(svc->PreviousSession("main", "dev", 1, 0, 500).lines.size(), 100u);
  EXPECT_EQ(svc->PreviousSession("main", "dev", 1, 140, 20).lines.size(), 10u);
  EXPECT_EQ(ErrorOf([&] { svc->PreviousSession("main", "dev", 2, 0, 10); }), "no reset session 2 back for dev");
  EXPECT_EQ(ErrorOf([&] { svc->PreviousSession("main", "ghost", 1, 0, 10); }), "agent \"ghost\" is not in crew \"main\"");
}

class Self : public Reset {
 protected:
  void SetUp() override {
    Reset::SetUp();
    reng->run("qorv_main_core",
              R"([{"id":"model","currentValue":"sonnet","options":[{"value":"haiku","name":"Haiku"},{"value":"sonnet"}]}])");
  }
};

TEST_F(Self, OnlyTheRunningCoordinator) {
  EXPECT_EQ(ErrorOf([&] { svc->ResetSelf(bg, "main", "dev"); }), "only the coordinator does this");
  EXPECT_THROW(svc->SwitchSelf(bg, "main", "dev", "codex"), CoordinatorOnly);
  EXPECT_THROW(svc->ModelSelf(bg, "main", "dev", {}), CoordinatorOnly);
  reng->instances.erase("qorv_main_core");
  EXPECT_EQ(ErrorOf([&] { svc->ResetSelf(bg, "main", "core"); }), "core is not running");
}

TEST_F(Self, SwitchAndReset) {
  EXPECT_EQ(ErrorOf([&] { svc->SwitchSelf(bg, "main", "core", "gpt"); }),
            "agent \"gpt\" is not one of claude, codex, opencode, antigravity");
  EXPECT_EQ(ErrorOf([&] { svc->SwitchSelf(bg, "main", "core", "claude"); }), "you already run on claude");
  auto reply = svc->SwitchSelf(bg, "main", "core", " Codex ");
  EXPECT_EQ(reply.rfind("Switching to codex after this turn. Finish this turn; then you get one more turn, still on claude,", 0), 0u);
  EXPECT_EQ(core().lookup("main", "core").agent.image, "codex");
  EXPECT_TRUE(core().slots.Resetting("qorv_main_core"));
  EXPECT_EQ(ErrorOf([&] { svc->ResetSelf(bg, "main", "core"); }), "your session is already being reset");
  reng->release();
  awaitDone("qorv_main_core");
  bool asked = false;
  for (auto& [n, p] : reng->enqueued) {
    asked |= p.find("because you are switching from claude to codex with qorv_base_switch_agent") != std::string::npos;
  }
  EXPECT_TRUE(asked);
}

TEST_F(Self, Models) {
  auto described = svc->ModelSelf(bg, "main", "core", {});
  EXPECT_EQ(described,
            "You run on claude.\nModels it offers: haiku (Haiku), sonnet. Now: sonnet.\n"
            "Stored for ordinary turns: model not set (the agent's own choice), effort not set (the agent's own "
            "choice). For hard turns: model not set (the agent's own choice), effort not set (the agent's own choice).");
  auto set = svc->ModelSelf(bg, "main", "core", {.model = "HAIKU", .heavyModel = "sonnet"});
  EXPECT_EQ(set.rfind("Set from your next turn; this one stays on the model it started on. Ordinary turns: model haiku,", 0), 0u);
  EXPECT_EQ(core().lookup("main", "core").agent.heavyModel, "sonnet");
  EXPECT_EQ(ErrorOf([&] { svc->ModelSelf(bg, "main", "core", {.model = "opus"}); }),
            "claude has no model \"opus\"; it offers haiku (Haiku), sonnet");
  // An effort the agent does not offer: nothing is stored, the valid model neither.
  EXPECT_EQ(ErrorOf([&] { svc->ModelSelf(bg, "main", "core", {.model = "sonnet", .effort = "high"}); }),
            "claude offers no effort choice");
  EXPECT_EQ(core().lookup("main", "core").agent.model, "haiku");
  auto cleared = svc->ModelSelf(bg, "main", "core", {.model = ""});
  EXPECT_NE(cleared.find("Ordinary turns: model not set (the agent's own choice)"), std::string::npos);
  EXPECT_EQ(core().lookup("main", "core").agent.model, "");
}

}  // namespace
}  // namespace qorv::crew

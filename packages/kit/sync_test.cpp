#include "packages/kit/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "packages/kit/task.h"
#include "packages/kit/testing.h"

namespace {

using namespace std::chrono_literals;

TEST(Queue, CloseRuleEndsAFullQueueAfterWhatItHolds) {
  kit::Queue<int> q(3, kit::Overflow::Close);
  for (int i = 1; i <= 3; i++) EXPECT_TRUE(q.Push(i));
  EXPECT_FALSE(q.Push(4));
  EXPECT_FALSE(q.Push(5)) << "nothing is taken after the end";
  std::vector<int> got;
  while (auto v = q.Pop(kit::Context::Background())) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(q.Overflowed());
}

TEST(Queue, ABoundInBytesEndsTheQueueAndFreesWhatIsTaken) {
  kit::Queue<std::string> q(1000, kit::Overflow::Close, 10, [](const std::string& s) { return s.size(); });
  EXPECT_TRUE(q.Push("aaaa"));
  EXPECT_TRUE(q.Push("bbbb"));
  EXPECT_EQ(q.TryPop(), "aaaa");
  EXPECT_TRUE(q.Push("cccccc")) << "a taken item's bytes are free again";
  EXPECT_FALSE(q.Push("d")) << "ten bytes held: the next one is past the bound";
  std::vector<std::string> got;
  for (auto& v : q.PopAll(kit::Context::Background())) got.push_back(v);
  EXPECT_EQ(got, (std::vector<std::string>{"bbbb", "cccccc"}));
  EXPECT_TRUE(q.Closed());
  EXPECT_TRUE(q.Overflowed());
}

TEST(Queue, DropRuleLosesOnlyWhatFindsItFull) {
  kit::Queue<int> q(2, kit::Overflow::Drop);
  for (int i = 1; i <= 5; i++) q.Push(i);
  EXPECT_EQ(q.Dropped(), 3u);
  EXPECT_EQ(*q.TryPop(), 1);
  EXPECT_TRUE(q.Push(6));
  EXPECT_EQ(q.PopAll(kit::Context::Background()), (std::vector<int>{2, 6}));
  EXPECT_FALSE(q.Closed());
}

TEST(Queue, PushAllKeepsOrderAndTheOverflowRules) {
  kit::Queue<int> closing(3, kit::Overflow::Close);
  EXPECT_TRUE(closing.PushAll(std::vector{1, 2}));
  EXPECT_FALSE(closing.PushAll(std::vector{3, 4, 5})) << "the batch that does not fit ends the queue";
  EXPECT_EQ(closing.PopAll(kit::Context::Background()), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(closing.Overflowed());
  EXPECT_FALSE(closing.PushAll(std::vector{6}));

  kit::Queue<int> dropping(3, kit::Overflow::Drop);
  EXPECT_FALSE(dropping.PushAll(std::vector{1, 2, 3, 4, 5}));
  EXPECT_EQ(dropping.Dropped(), 2u);
  EXPECT_FALSE(dropping.Closed());
  EXPECT_EQ(dropping.PopAll(kit::Context::Background()), (std::vector<int>{1, 2, 3}));

  // A reader waiting on an empty queue is woken by a batch.
  kit::Queue<int> q;
  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    q.PushAll(std::vector{7, 8});
  });
  std::vector<int> got;
  while (got.size() < 2) {
    for (int v : q.PopAll(kit::Context::Background())) got.push_back(v);
  }
  writer.join();
  EXPECT_EQ(got, (std::vector<int>{7, 8}));
}

TEST(Queue, PopAllTakesWhatIsReadyAndWaitsUnderTheContext) {
  kit::Queue<int> q;
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(q.PopAll(ctx).empty()) << "an empty queue waits until the context ends";
  t.join();
  for (int i = 0; i < 5; i++) q.Push(i);
  EXPECT_EQ(q.PopAll(kit::Context::Background(), 3).size(), 3u);
  EXPECT_EQ(q.PopAll(kit::Context::Background()).size(), 2u);
  EXPECT_TRUE(q.PopAllFor(kit::Context::Background(), 1ms).empty());
  q.Close();
  EXPECT_TRUE(q.PopAll(kit::Context::Background()).empty());
}

TEST(Queue, ManyWritersOneReaderLoseNothing) {
  kit::Queue<int> q;
  constexpr int kWriters = 4, kEach = 5000;
  std::vector<std::thread> ws;
  for (int w = 0; w < kWriters; w++)
    ws.emplace_back([&] {
      for (int i = 0; i < kEach; i++) q.Push(i);
    });
  size_t got = 0;
  while (got < kWriters * kEach) got += q.PopAll(kit::Context::Background()).size();
  for (auto& t : ws) t.join();
  EXPECT_EQ(got, size_t(kWriters * kEach));
}

TEST(OneShot, WakesEveryWaiterOnce) {
  kit::OneShot s;
  std::atomic<int> woke = 0;
  kit::TaskGroup g;
  for (int i = 0; i < 3; i++) g.Go("wait", [&](kit::Context ctx) { woke += s.Wait(ctx); });
  EXPECT_FALSE(s.WaitFor(kit::Context::Background(), 1ms));
  s.Fire();
  g.Wait();
  EXPECT_EQ(woke, 3);
  EXPECT_TRUE(s.Wait(kit::Context::Background()));
}

TEST(Promise, GivesTheValueTheFailureOrTheContextsEnd) {
  kit::Promise<std::string> p;
  std::thread t([&] { p.Set("answer"); });
  EXPECT_EQ(p.Get(kit::Context::Background()), "answer");
  t.join();
  kit::Promise<int> f;
  f.Fail(std::make_exception_ptr(kit::Error("broken")));
  EXPECT_THROW(f.Get(kit::Context::Background()), kit::Error);
  kit::Promise<int> never;
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 10ms);
  try {
    never.Get(ctx);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "context deadline exceeded");
  }
}

TEST(Broadcast, ASubscriberThatFallsBehindGetsAnEndNeverAHole) {
  kit::Broadcast<int> b;
  auto slow = b.Subscribe(4, kit::Overflow::Close);
  auto fast = b.Subscribe(1000, kit::Overflow::Close);
  for (int i = 1; i <= 10; i++) b.Publish(i);
  std::vector<int> got;
  while (auto v = slow.queue().Pop(kit::Context::Background())) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4})) << "what it got is a gapless prefix";
  EXPECT_TRUE(slow.queue().Overflowed());
  EXPECT_EQ(fast.queue().Size(), 10u);
  EXPECT_EQ(b.Subscribers(), 1u) << "the ended subscriber is forgotten";
}

TEST(Broadcast, DropRuleAndFiltersAsTheUpdateStreamsUseThem) {
  struct Update {
    std::string crew, kind;
  };
  kit::Broadcast<Update> b;
  auto forCrew = [](std::string crew) {
    return [crew](const Update& u) { return crew.empty() || u.crew == crew; };
  };
  auto main = b.Subscribe(8, kit::Overflow::Drop, forCrew("main"));
  auto other = b.Subscribe(8, kit::Overflow::Drop, forCrew("other"));
  auto all = b.Subscribe(8, kit::Overflow::Drop, forCrew(""));
  b.Publish({"main", "messages"});
  b.Publish({"", "secrets"});
  EXPECT_EQ(main.queue().Size(), 1u);
  EXPECT_EQ(other.queue().Size(), 0u);
  EXPECT_EQ(all.queue().Size(), 2u);
  for (int i = 0; i < 20; i++) b.Publish({"main", "messages"});
  EXPECT_EQ(main.queue().Size(), 8u) << "a reader that reads nothing keeps its first 8";
  EXPECT_FALSE(main.queue().Closed());
  main.Cancel();
  main.Cancel();
  EXPECT_TRUE(main.queue().Closed());
  b.Close();
  EXPECT_TRUE(all.queue().Closed());
  auto late = b.Subscribe(8, kit::Overflow::Drop);
  EXPECT_TRUE(late.queue().Closed());
}

TEST(Broadcast, PublishersKeepOneOrderForEverySubscriber) {
  kit::Broadcast<int> b;
  std::vector<kit::Broadcast<int>::Subscription> subs;
  for (int i = 0; i < 4; i++) subs.push_back(b.Subscribe(1 << 20, kit::Overflow::Close));
  std::vector<std::thread> pubs;
  for (int p = 0; p < 3; p++)
    pubs.emplace_back([&, p] {
      for (int i = 0; i < 2000; i++) b.Publish(p * 100000 + i);
    });
  for (auto& t : pubs) t.join();
  auto first = subs[0].queue().PopAll(kit::Context::Background());
  EXPECT_EQ(first.size(), 6000u);
  for (size_t i = 1; i < subs.size(); i++) EXPECT_EQ(subs[i].queue().PopAll(kit::Context::Background()), first);
}

}  // namespace

// Polls until pred holds, for at most a minute (the machine may be loaded).
template <class Pred>
bool eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(SharedCall, CallersThatComeWhileItRunsShareItsOutcome) {
  for (bool fails : {false, true}) {
    kit::SharedCall call;
    kit::OneShot release;
    std::atomic<int> runs = 0;
    auto fn = [&](const kit::Context& ctx) {
      runs++;
      release.Wait(ctx);
      if (fails) throw kit::Error("dial unix /v.sock: connect: connection refused");
    };
    const int n = 8;
    std::vector<std::string> got(n);
    std::vector<std::thread> callers;
    for (int i = 0; i < n; i++) {
      callers.emplace_back([&, i] { got[i] = kit::testing::ErrorOf([&] { call.Do(kit::Context::Background(), fn); }); });
    }
    ASSERT_TRUE(eventually([&] { return call.Callers() == n; }));
    release.Fire();
    for (auto& t : callers) t.join();
    EXPECT_EQ(runs, 1);
    for (auto& g : got) EXPECT_EQ(g, fails ? "dial unix /v.sock: connect: connection refused" : "");
    EXPECT_EQ(call.Callers(), 0u);
    call.Do(kit::Context::Background(), [&](const kit::Context&) { runs++; });
    EXPECT_EQ(runs, 2) << "a caller after the end makes a call of its own";
  }
}

TEST(SharedCall, TheCallEndsOnlyWhenEveryCallerHasGone) {
  // Either the caller that runs the call or one that waits for it leaves first. The one that
  // runs it still returns only when the call does.
  for (int leaver : {0, 1}) {
    kit::SharedCall call;
    std::atomic<int> runs = 0;
    kit::OneShot release;
    kit::Promise<kit::Context> seen;
    auto fn = [&](const kit::Context& ctx) {
      runs++;
      seen.Set(ctx);
      release.Wait(ctx);
      ctx.Check();
    };
    std::vector<kit::WithCancelResult> ctxs;
    for (int i = 0; i < 2; i++) ctxs.push_back(kit::WithCancel(kit::Context::Background()));
    std::string got[2];
    std::thread first([&] { got[0] = kit::testing::ErrorOf([&] { call.Do(ctxs[0].ctx, fn); }); });
    ASSERT_TRUE(eventually([&] { return call.Callers() == 1; }));
    std::thread second([&] { got[1] = kit::testing::ErrorOf([&] { call.Do(ctxs[1].ctx, fn); }); });
    ASSERT_TRUE(eventually([&] { return call.Callers() == 2; }));

    ctxs[leaver].cancel();
    EXPECT_FALSE(seen.Get(kit::Context::Background()).Done()) << "the other caller still waits";
    if (leaver == 1) {
      second.join();
      EXPECT_EQ(got[1], "context canceled");
    }
    release.Fire();
    first.join();
    if (leaver == 0) second.join();
    EXPECT_EQ(got[leaver], "context canceled");
    EXPECT_EQ(got[1 - leaver], "");
    EXPECT_EQ(runs, 1);
  }

  kit::SharedCall call;
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  std::atomic<bool> cancelled = false;
  kit::OneShot started, never, hold;
  std::thread only([&] {
    kit::testing::ErrorOf([&] {
      call.Do(ctx, [&](const kit::Context& c) {
        started.Fire();
        cancelled = !never.Wait(c);
        hold.Wait(kit::Context::Background());  // still running when the next caller comes
      });
    });
  });
  ASSERT_TRUE(started.Wait(kit::Context::Background()));
  cancel();
  ASSERT_TRUE(eventually([&] { return cancelled.load(); })) << "with nobody left the call's context ends";
  auto [limit, stop] = kit::WithTimeout(kit::Context::Background(), 60s);
  int runs = 0;
  EXPECT_EQ(kit::testing::ErrorOf([&, &limit = limit] {
              call.Do(limit, [&](const kit::Context& c) {
                runs++;
                EXPECT_FALSE(c.Done());
              });
            }),
            "");
  EXPECT_EQ(runs, 1) << "nobody joins a call that is being cancelled";
  hold.Fire();
  only.join();
}

TEST(SharedCall, AnOutcomeStandsForItsReuseTimeUnlessItWasCancelled) {
  for (bool fails : {false, true}) {
    kit::SharedCall call(1h);
    int runs = 0;
    auto fn = [&](const kit::Context&) {
      runs++;
      if (fails) throw kit::Error("connection refused");
    };
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(kit::testing::ErrorOf([&] { call.Do(kit::Context::Background(), fn); }), fails ? "connection refused" : "");
    }
    EXPECT_EQ(runs, 1);
  }

  kit::SharedCall brief(20ms);
  int runs = 0;
  auto count = [&](const kit::Context&) { runs++; };
  brief.Do(kit::Context::Background(), count);
  std::this_thread::sleep_for(30ms);
  brief.Do(kit::Context::Background(), count);
  EXPECT_EQ(runs, 2) << "an outcome older than its reuse time makes a new call";

  kit::SharedCall call(1h);
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  cancel();
  EXPECT_EQ(kit::testing::ErrorOf([&, &ctx = ctx] { call.Do(ctx, [](const kit::Context& c) { c.Check(); }); }),
            "context canceled");
  EXPECT_EQ(kit::testing::ErrorOf([&] { call.Do(kit::Context::Background(), [](const kit::Context& c) { c.Check(); }); }), "")
      << "a cancelled call's outcome never stands";
}

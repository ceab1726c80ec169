#include "packages/kit/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "packages/kit/task.h"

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

#include "packages/kit/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Context, CancelEndsChildrenAndRunsCallbacksOnce) {
  auto [parent, cancelParent] = kit::WithCancel(kit::Context::Background());
  auto [child, cancelChild] = kit::WithCancel(parent);
  std::atomic<int> calls = 0;
  auto reg = child.OnCancel([&] { calls++; });
  EXPECT_FALSE(child.Done());
  EXPECT_EQ(child.Err(), "");
  cancelParent();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), "context canceled");
  cancelChild();
  EXPECT_EQ(calls, 1);
  // Registering after the end runs at once.
  auto late = child.OnCancel([&] { calls++; });
  EXPECT_EQ(calls, 2);
  try {
    child.Check();
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(e.kind(), kit::ErrorKind::Canceled);
  }
}

TEST(Context, DeadlineEndsWithItsOwnText) {
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 20ms);
  EXPECT_FALSE(ctx.Sleep(5s));
  EXPECT_EQ(ctx.Err(), "context deadline exceeded");
  auto [child, c2] = kit::WithCancel(ctx);
  EXPECT_EQ(child.Err(), "context deadline exceeded");
  auto [past, c3] = kit::WithTimeout(kit::Context::Background(), -1s);
  EXPECT_TRUE(past.Done());
}

TEST(Context, ChildTakesTheEarlierDeadline) {
  auto [p, c1] = kit::WithTimeout(kit::Context::Background(), 1h);
  auto [c, c2] = kit::WithTimeout(p, 2h);
  EXPECT_EQ(c.Deadline(), p.Deadline());
}

TEST(Context, WaitWakesOnCancelAndOnPredicate) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  {
    auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
    std::thread t([&, cancel = std::move(cancel)]() mutable {
      std::this_thread::sleep_for(10ms);
      cancel();
    });
    std::unique_lock lk(mu);
    EXPECT_FALSE(ctx.Wait(lk, cv, [&] { return ready; }));
    lk.unlock();
    t.join();
  }
  {
    auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
    std::thread t([&] {
      std::this_thread::sleep_for(10ms);
      std::lock_guard g(mu);
      ready = true;
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    EXPECT_TRUE(ctx.Wait(lk, cv, [&] { return ready; }));
    lk.unlock();
    t.join();
  }
  std::unique_lock lk(mu);
  ready = false;
  EXPECT_FALSE(kit::Context().WaitFor(lk, cv, 5ms, [&] { return ready; }));
}

// The context ends while the waiter holds its mutex on the way out: the wake-up callback is
// then running and must not keep the waiter from returning, and the waiter keeps the mutex from
// the last test of the predicate on (another thread waits to undo it).
TEST(Context, WaitReturnsWhileItsWakeUpIsRunning) {
  std::mutex mu;
  std::condition_variable cv;
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  std::thread canceller, thief;
  bool token = true;
  int asked = 0;
  std::unique_lock lk(mu);
  EXPECT_TRUE(ctx.Wait(lk, cv, [&, c = ctx] {
    if (++asked < 2) return false;
    thief = std::thread([&] {
      std::lock_guard g(mu);
      token = false;
    });
    canceller = std::thread([&] { cancel(); });
    // Once Done is seen the callback has been taken to run; it cannot get the mutex we hold.
    while (!c.Done()) std::this_thread::yield();
    return token;
  }));
  EXPECT_TRUE(token);
  lk.unlock();
  canceller.join();
  thief.join();
}

TEST(Context, UnregisteredCallbackNeverRuns) {
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  bool ran = false;
  { auto reg = ctx.OnCancel([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
}

// A wait that is satisfied while the context's end is running its wake-up callback (which needs
// the waiter's mutex) must not wait for that callback with the mutex held.
TEST(Context, WaitEndingDuringItsCancelDoesNotDeadlock) {
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  std::mutex m;
  std::condition_variable cv;
  std::thread canceller;
  int calls = 0;
  std::unique_lock lk(m);
  bool ok = ctx.Wait(lk, cv, [&] {
    // The second test comes after the wake-up callback is registered, with the mutex held:
    // start the end now, so its callback blocks on the mutex.
    if (++calls == 2) {
      canceller = std::thread([&] { cancel(); });
      std::this_thread::sleep_for(50ms);  // lets the callback reach the mutex
      return true;
    }
    return false;
  });
  lk.unlock();
  canceller.join();
  EXPECT_TRUE(ok);
}

// Deadlines that end early leave the timer's queue; those left still fire, each at its time,
// including ones that share a time with a forgotten one.
TEST(Context, DeadlinesCancelledEarlyLeaveTheOthersFiring) {
  struct Case {
    int afterMs;
    bool cancelEarly;
  } cases[] = {{30, true}, {30, false}, {10, false}, {10, true}, {20, true}, {50, false}, {40, true}, {5, false}};
  std::vector<kit::WithCancelResult> made;
  for (const auto& c : cases) made.push_back(kit::WithTimeout(kit::Context::Background(), std::chrono::milliseconds(c.afterMs)));
  for (size_t i = 0; i < made.size(); i++)
    if (cases[i].cancelEarly) made[i].cancel();
  // A flood of short-lived deadlines on the way changes nothing for them.
  for (int i = 0; i < 10000; i++) kit::WithTimeout(kit::Context::Background(), 1h);
  std::this_thread::sleep_for(200ms);
  for (size_t i = 0; i < made.size(); i++) {
    EXPECT_TRUE(made[i].ctx.Done()) << i;
    EXPECT_EQ(made[i].ctx.Err(), cases[i].cancelEarly ? "context canceled" : "context deadline exceeded") << i;
  }
}

TEST(Error, WrapKeepsKindAndCode) {
  try {
    try {
      throw kit::Error("crew \"x\" not found", kit::ErrorKind::NotFound).withCode(3);
    } catch (const std::exception& e) {
      throw kit::Wrap("load", e);
    }
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "load: crew \"x\" not found");
    EXPECT_TRUE(kit::Is(e, kit::ErrorKind::NotFound));
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(kit::Message(e.cause()), "crew \"x\" not found");
  }
}

}  // namespace

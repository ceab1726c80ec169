#include "packages/kit/signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

TEST(SignalContext, TheFirstSignalEndsTheContextAndReleaseGivesItBack) {
  {
    kit::SignalContext s(kit::Context::Background(), {SIGUSR1, SIGUSR2});
    EXPECT_FALSE(s.ctx().Done());
    ::kill(::getpid(), SIGUSR2);
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lk(mu);
    s.ctx().WaitFor(lk, cv, 30s, [] { return false; });
    EXPECT_TRUE(s.Fired());
    EXPECT_EQ(s.ctx().Err(), "context canceled");
  }
  struct sigaction now {};
  ::sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  kit::SignalContext quiet(kit::Context::Background(), {SIGUSR1});
  quiet.Release();
  EXPECT_FALSE(quiet.Fired());
  EXPECT_TRUE(quiet.ctx().Done());
}

}  // namespace

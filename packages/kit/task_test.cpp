#include "packages/kit/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>

#include "packages/kit/log.h"
#include "packages/kit/sync.h"

namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, LogsOneLinePerFailureAndCancelsTogether) {
  std::string out;
  kit::Logger log;
  log.SetSink([&](std::string_view s) { out += s; });
  std::atomic<int> ended = 0;
  {
    kit::TaskGroup g(kit::Context::Background(), &log);
    g.Go("deliver to main/coder", [](kit::Context) { throw kit::Error("store closed"); });
    for (int i = 0; i < 3; i++)
      g.Go("watch", [&](kit::Context ctx) {
        while (ctx.Sleep(1h)) {
        }
        ended++;
      });
    g.Cancel();
    EXPECT_TRUE(g.Join(30s).empty());
  }
  EXPECT_EQ(ended, 3);
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d deliver to main/coder: store closed
)"))) << out;
}

TEST(TaskGroup, JoinReportsTheTasksThatOutliveItAndRefusesNewOnes) {
  kit::OneShot release;
  kit::TaskGroup g;
  g.Go("quick", [](kit::Context) {});
  g.Go("stubborn", [&](kit::Context) { release.Wait(kit::Context::Background()); });
  EXPECT_EQ(g.Join(20ms), std::vector<std::string>{"stubborn"});
  bool ran = false;
  EXPECT_FALSE(g.Go("late", [&](kit::Context) { ran = true; }));
  release.Fire();
  g.Wait();
  EXPECT_FALSE(ran);
  EXPECT_EQ(g.Running(), 0u);
}

TEST(TaskGroup, TheDestructorWaitsSoWhatTasksUseMayGoAfterIt) {
  // Run under the sanitizers: a task still running when its data went would be a use after free.
  auto data = std::make_unique<std::vector<int>>();
  kit::OneShot started, release;
  {
    kit::TaskGroup g;
    g.Go("fill", [&, d = data.get()](kit::Context ctx) {
      started.Fire();
      release.Wait(kit::Context::Background());  // ignores the cancel on purpose
      for (int i = 0; i < 1000; i++) {
        d->push_back(i);
        if (i % 100 == 0) ctx.Sleep(1ms);
      }
    });
    started.Wait(kit::Context::Background());
    EXPECT_EQ(g.Join(0ms).size(), 1u);
    release.Fire();
  }
  EXPECT_EQ(data->size(), 1000u);
}

TEST(TaskGroup, ManyShortTasksAreReaped) {
  kit::TaskGroup g;
  std::atomic<int> n = 0;
  for (int i = 0; i < 500; i++) g.Go("short", [&](kit::Context) { n++; });
  g.Wait();
  EXPECT_EQ(n, 500);
}

}  // namespace

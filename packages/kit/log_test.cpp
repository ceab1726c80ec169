#include "packages/kit/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "packages/kit/files.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"

namespace {

TEST(Log, LinesHavePrefixThenLocalStamp) {
  kit::Logger log("qorv-base: ");
  std::string out;
  log.SetSink([&](std::string_view s) { out += s; });
  log.Printf("deliver to {}/{}: {}", "crew", "bot", "boom");
  log.Print("already ends\n");
  log.Print("");
  std::regex line(R"(qorv-base: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d deliver to crew/bot: boom
qorv-base: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d already ends
qorv-base: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d 
)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(Log, FileOutputKeepsWholeLinesFromManyThreads) {
  kit::testing::TempDir dir("kitl");
  std::string path = dir.path() + "/base.log";
  {
    kit::Logger log("p: ");
    log.OpenFile(path, false);
    std::vector<std::jthread> ts;
    for (int t = 0; t < 8; t++) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < 200; i++) log.Printf("thread {} line {} {}", t, i, std::string(100, 'x'));
      });
    }
  }
  std::string text = kit::ReadFile(path);
  size_t lines = 0;
  size_t pos = 0;
  std::regex one(R"(p: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d thread \d line \d+ x{100})");
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(pos, nl - pos), one));
    pos = nl + 1;
    lines++;
  }
  EXPECT_EQ(lines, 1600u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Task, ExceptionsBecomeOneLogLine) {
  std::string out;
  kit::DefaultLogger().SetSink([&](std::string_view s) { out += s; });
  {
    auto t = kit::Go(kit::Context::Background(), "keep the coordinator running",
                     [](kit::Context) { throw kit::Error("store closed"); });
  }
  {
    auto t = kit::Go(kit::Context::Background(), [](kit::Context) { throw 42; });
  }
  {
    bool ran = false;
    auto t = kit::Go(kit::Context::Background(), "fine", [&](kit::Context ctx) { ran = !ctx.Done(); });
    t.join();
    EXPECT_TRUE(ran);
  }
  kit::DefaultLogger().SetOutput(2);
  std::regex want(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d keep the coordinator running: store closed
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d unknown error
)");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST(Task, StopsWhenItsContextEnds) {
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  std::atomic<bool> ended = false;
  auto t = kit::Go(ctx, "wait", [&](kit::Context c) {
    while (c.Sleep(std::chrono::hours(1))) {
    }
    ended = true;
  });
  cancel();
  t.join();
  EXPECT_TRUE(ended);
}

}  // namespace

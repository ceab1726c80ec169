#include "qorv-win/app/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/testing.h"

namespace qorvwin::app {
namespace {

TEST(App, StartPath) {
  struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"/settings/general"}, "/settings/general"},
      {{"//evil.example/x"}, "/"},
      {{"/a b"}, "/"},
      {{"/a\\b"}, "/"},
      {{"x", "/work/main/core"}, "/work/main/core"},
      {{}, "/"},
  };
  for (auto& c : cases) EXPECT_EQ(startPath(c.args), c.want);
}

TEST(App, OpenPathIsConsumedAndCountsOnlyWhenFresh) {
  kit::testing::TempDir dir("qa");
  auto file = dir / "app-open-path";
  auto now = std::chrono::system_clock::now();
  std::ofstream(file) << "/settings/general";
  EXPECT_EQ(takeOpenPath(dir.path(), now), std::vector<std::string>{"/settings/general"});
  EXPECT_FALSE(std::filesystem::exists(file));
  std::ofstream(file) << "/old";
  EXPECT_EQ(takeOpenPath(dir.path(), now + std::chrono::seconds(121)), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(takeOpenPath(dir.path(), now), std::vector<std::string>{});
}

TEST(App, LinksThatLeaveTheApp) {
  const std::string shown = "http://127.0.0.1:3970";
  struct {
    std::string shown, link, want;
  } cases[] = {
      {shown, "http://127.0.0.1:3970/work/main", ""},
      {shown, "https://127.0.0.1:3970/x", "https://127.0.0.1:3970/x"},
      {shown, "http://127.0.0.1:3971/x", "http://127.0.0.1:3971/x"},
      {shown, "https://github.com/login", "https://github.com/login"},
      {shown, "mailto:a@b.c", ""},
      {shown, "not a link", ""},
      {"", "http://127.0.0.1:3970/x", "http://127.0.0.1:3970/x"},
  };
  for (auto& c : cases) EXPECT_EQ(external(c.shown, c.link), c.want) << c.link;
}

TEST(App, WindowPlacement) {
  auto p = place(96, {0, 0, 3000, 2000});
  EXPECT_EQ(std::vector<int>({p.width, p.height, p.minWidth, p.minHeight}), std::vector<int>({1280, 860, 420, 480}));
  p = place(144, {0, 0, 4000, 3000});
  EXPECT_EQ(std::vector<int>({p.width, p.height}), std::vector<int>({1920, 1290}));
  p = place(96, {0, 0, 1366, 728});
  EXPECT_EQ(std::vector<int>({p.x, p.y, p.width, p.height}), std::vector<int>({43, 0, 1280, 728}));
  p = place(96, {});
  EXPECT_EQ(std::vector<int>({p.x, p.y, p.width, p.height}), std::vector<int>({0, 0, 1280, 860}));
}

TEST(App, StatusPages) {
  auto page = waitingPage("en", "<b>", "a & \"b\"\n'c'");
  EXPECT_NE(page.find("<h1>&lt;b&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("a &amp; &#34;b&#34;\n&#39;c&#39;"), std::string::npos);
  EXPECT_EQ(notAnswering("en", "/l/qorv-base.log", "open /x/page.json: no such file or directory"),
            "It starts when you sign in to Windows. If this screen stays, run the Quorvel installer again, or send "
            "the log:\n/l/qorv-base.log");
  EXPECT_EQ(notAnswering("en", "/l/log", "qorv-base is not answering at the address it gave"),
            "It starts when you sign in to Windows. If this screen stays, run the Quorvel installer again, or send "
            "the log:\n/l/log\n\nqorv-base is not answering at the address it gave");
}

}  // namespace
}  // namespace qorvwin::app

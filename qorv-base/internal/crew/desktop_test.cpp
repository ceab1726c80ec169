#include "qorv-base/internal/crew/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/testing.h"

namespace qorv::crew {
namespace {

namespace fs = std::filesystem;

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = desktopHome;
    desktopHome = [this] { return home.path(); };
  }
  void TearDown() override { desktopHome = saved; }
  fs::path share(const std::string& instance, mode_t mode = 0700) {
    auto d = home / ".qorv" / "desktop" / instance;
    fs::create_directories(d);
    ::chmod(d.c_str(), mode);
    return d;
  }
  void write(const fs::path& p, const std::string& text, mode_t mode = 0600) {
    std::ofstream(p.string()) << text;
    ::chmod(p.c_str(), mode);
  }

  kit::testing::TempDir home{"desk"};
  std::function<std::string()> saved;
};

TEST_F(Desktop, ViewerRecords) {
  const std::string good = R"({"Port":5901,"password":"pw","pid":42,"width":1280,"height":800,"extra":true})";
  struct Case {
    std::string name, body;
    mode_t dirMode, fileMode;
    bool ok;
  } cases[] = {
      {"good", good, 0700, 0600, true},
      {"open-folder", good, 0755, 0600, false},
      {"open-file", good, 0700, 0644, false},
      {"port", R"({"port":70000,"password":"pw","pid":1})", 0700, 0600, false},
      {"password", R"({"port":5901,"password":"","pid":1})", 0700, 0600, false},
      {"pid", R"({"port":5901,"password":"pw","pid":0})", 0700, 0600, false},
      {"garbage", "not json", 0700, 0600, false},
      {"oversize", R"({"port":5901,"password":")" + std::string(4096, 'p') + R"(","pid":1})", 0700, 0600, false},
  };
  for (auto& c : cases) {
    auto d = share("qorv_main_" + c.name, c.dirMode);
    write(d / "viewer.json", c.body, c.fileMode);
    auto v = DesktopViewerFor("qorv_main_" + c.name);
    EXPECT_EQ(v.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v->port, 5901);
      EXPECT_EQ(v->width, 1280);
    }
  }
  // A link is no record, and neither is a share folder that is a link.
  auto d = share("qorv_main_link");
  write(home / "elsewhere.json", good);
  fs::create_symlink(home / "elsewhere.json", d / "viewer.json");
  EXPECT_FALSE(DesktopViewerFor("qorv_main_link"));
  fs::create_directory_symlink(share("qorv_main_good"), home / ".qorv" / "desktop" / "qorv_main_alias");
  EXPECT_FALSE(DesktopViewerFor("qorv_main_alias"));
  EXPECT_TRUE(DesktopViewerOf("main", "good"));
  EXPECT_FALSE(DesktopViewerOf("Main", "good"));
  EXPECT_FALSE(DesktopViewerOf("main", "../good"));
  desktopHome = [] { return std::string(); };
  EXPECT_FALSE(DesktopViewerFor("qorv_main_good"));
  EXPECT_THROW(DesktopShareDir("qorv_main_good"), kit::Error);
}

TEST_F(Desktop, Alerts) {
  std::string lines;
  for (int i = 1; i <= 25; i++) lines += R"({"at":"t)" + std::to_string(i) + R"(","text":"alert )" + std::to_string(i) + "\"}\n";
  lines += "not json\n{\"at\":\"x\"}\n{\"text\":\"\"}\n";
  write(share("qorv_b") / "alerts.jsonl", lines);
  write(share("qorv_a") / "alerts.jsonl", "\n  {\"at\":\"1\",\"text\":\"first folder\"}  \n\n");
  auto big = share("qorv_c");
  write(big / "alerts.jsonl", std::string((1 << 20) + 1, ' '));
  auto linked = share("qorv_d");
  write(home / "alerts.jsonl", R"({"text":"outside"})");
  fs::create_symlink(home / "alerts.jsonl", linked / "alerts.jsonl");

  auto got = DesktopAlerts(13);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0].instance, "qorv_a");
  EXPECT_EQ(got[0].text, "first folder");
  // The last 13 lines of b: alerts 16 to 25, then three lines that are no alerts.
  EXPECT_EQ(got[1].instance, "qorv_b");
  EXPECT_EQ(got[1].text, "alert 16");
  EXPECT_EQ(got[1].at, "t16");
  EXPECT_EQ(got.back().text, "alert 25");
}

}  // namespace
}  // namespace qorv::crew

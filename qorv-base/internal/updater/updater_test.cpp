#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "packages/kit/files.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/updater/updater.h"

namespace qorv::updater {
namespace {

using kit::testing::ErrorOf;

std::string read(const std::string& p) { return kit::ReadFile(p); }
void write(const std::string& p, const std::string& s) { std::ofstream(p) << s; }

TEST(Swap, KeepsTheOldFileAndRollsBack) {
  kit::testing::TempDir dir("upd");
  auto target = (dir / "vantrel.exe").string();
  auto fresh = (dir / ".vantrel-update-1").string();
  write(target, "old build");
  write(target + ".old", "older still");
  write(fresh, "new build");
  swapIn(fresh, target);
  EXPECT_EQ(read(target), "new build");
  EXPECT_EQ(read(target + ".old"), "old build");
  EXPECT_FALSE(kit::Exists(fresh));

  // An installation: nothing to keep aside.
  auto app = (dir / "Quorvel.exe").string();
  write(fresh, "app");
  swapIn(fresh, app);
  EXPECT_EQ(read(app), "app");

  // A download that cannot be renamed in (it is gone): the installed file comes back.
  EXPECT_NE(ErrorOf([&] { swapIn((dir / ".missing").string(), target); }), "");
  EXPECT_EQ(read(target), "new build");
  EXPECT_FALSE(kit::Exists(target + ".old"));
}

TEST(PowerShellQuote, HostilePaths) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(C:\Users\Ann\Quorvel.exe)", R"('C:\Users\Ann\Quorvel.exe')"},
      {"C:\\O'Brien\\a.lnk", "'C:\\O''Brien\\a.lnk'"},
      {"\xE2\x80\x98x\xE2\x80\x99", "'\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99'"},
      {"\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
      {"'; Remove-Item -Recurse C:\\ ; '", "'''; Remove-Item -Recurse C:\\ ; '''"},
      {"$(calc) `n \"x\"", "'$(calc) `n \"x\"'"},
      {"\xE2\x80\x9C", "'\xE2\x80\x9C'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(powerShellQuote(c.in), c.want) << c.in;
}

TEST(Records, MembersInOrder) {
  Program p{.path = "/x/vantrel.exe", .version = "1", .latest = "2", .update = true, .note = "n", .from = "nightly",
            .have = "aa", .want = "bb"};
  EXPECT_EQ(kit::ToJSON(p),
            R"({"path":"/x/vantrel.exe","version":"1","latest":"2","update":true,"note":"n","from":"nightly"})");
  EXPECT_EQ(kit::ToJSON(Program{}), R"({"update":false})");
  EXPECT_EQ(kit::ToJSON(Status{}),
            R"({"supported":false,"hub":"","channel":"","available":false,"applying":false,"programs":null})");
  Status s{.supported = true, .hub = "https://h", .channel = "stable", .checkedAt = Time(std::chrono::seconds(1)),
           .error = "e", .programs = std::map<std::string, Program>{{"qorv-base", Program{}}},
           .desktopUpdated = Time(std::chrono::seconds(2))};
  EXPECT_EQ(kit::ToJSON(s),
            R"({"supported":true,"hub":"https://h","channel":"stable","checkedAt":"1970-01-01T00:00:01Z","error":"e",)"
            R"("available":false,"applying":false,"programs":{"qorv-base":{"update":false}},)"
            R"("desktopUpdated":"1970-01-01T00:00:02Z"})");
}

TEST(Updater, ChannelAndPlainHTTPRefused) {
  auto u = Updater::New("http://feed.example.test///", "1.0", "weekly", nullptr, nullptr);
  EXPECT_EQ(u->CurrentStatus().channel, "stable");
  EXPECT_EQ(u->hub, "http://feed.example.test");
  EXPECT_EQ(ErrorOf([&] { u->SetChannel("Nightly"); }), "channel \"Nightly\" is not stable or nightly");
  u->SetChannel("nightly");
  std::exception_ptr err;
  auto st = u->Check({}, err);
  EXPECT_EQ(st.channel, "nightly");
  EXPECT_EQ(st.error, "the hub address \"http://feed.example.test\" must use https (plain http only on a loopback address)");
  EXPECT_FALSE(st.available);
  EXPECT_TRUE(st.programs && st.programs->empty());
  EXPECT_TRUE(st.checkedAt);
}

TEST(Updater, DesktopUpdatedAcrossARestart) {
  ::setenv("QORV_BASE_DESKTOP_UPDATED", "1700000000", 1);
  auto u = Updater::New("https://hub.test", "1", "nightly", nullptr, nullptr);
  EXPECT_EQ(std::getenv("QORV_BASE_DESKTOP_UPDATED"), nullptr) << "read once, then gone";
  EXPECT_EQ(u->CurrentStatus().channel, "nightly");
  ASSERT_TRUE(u->CurrentStatus().desktopUpdated);
  EXPECT_EQ(kit::FormatTime(*u->CurrentStatus().desktopUpdated), "2023-11-14T22:13:20Z");
  ::setenv("QORV_BASE_DESKTOP_UPDATED", "soon", 1);
  EXPECT_FALSE(Updater::New("https://hub.test", "1", "stable", nullptr, nullptr)->CurrentStatus().desktopUpdated);
  EXPECT_EQ(std::getenv("QORV_BASE_DESKTOP_UPDATED"), nullptr);
}

TEST(CleanUp, OnlyTheOldFilesBesideTheBase) {
  kit::testing::TempDir dir("upd");
  for (auto n : {"qorv-base.old", "vantrel.exe.old", "Quorvel.exe.old", "keep.old", "vantrel.exe"}) write((dir / n).string(), "x");
  CleanUp((dir / "qorv-base").string());
  EXPECT_FALSE(kit::Exists((dir / "qorv-base.old").string()));
  EXPECT_FALSE(kit::Exists((dir / "vantrel.exe.old").string()));
  EXPECT_FALSE(kit::Exists((dir / "Quorvel.exe.old").string()));
  EXPECT_TRUE(kit::Exists((dir / "keep.old").string()));
  EXPECT_TRUE(kit::Exists((dir / "vantrel.exe").string()));
}

}  // namespace
}  // namespace qorv::updater

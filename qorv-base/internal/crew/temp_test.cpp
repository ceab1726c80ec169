#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/testing.h"
#include "re2/re2.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

namespace fs = std::filesystem;
using kit::testing::TempDir;
using testing::ErrorOf;
using testing::ServiceTest;

TEST_F(ServiceTest, TempFolderNames) {
  auto a = core().tempDir("main", "dev");
  EXPECT_EQ(fs::path(a).parent_path(), dir / "tmp");
  EXPECT_TRUE(RE2::FullMatch(fs::path(a).filename().string(), "dev-[0-9a-f]{6}")) << a;
  // The first 12 characters, without a separator at their end.
  EXPECT_TRUE(RE2::FullMatch(fs::path(core().tempDir("main", "abcdefghijk-xyz")).filename().string(), "abcdefghijk-[0-9a-f]{6}"));
  EXPECT_NE(core().tempDir("main", "dev"), core().tempDir("other", "dev"));
  auto elsewhere = Service::New(store, engine, "", "/bin/true", nullptr, "/other/bots", core().temp, "");
  EXPECT_NE(testing::Seam::core(*elsewhere).tempDir("main", "dev"), a);
  auto none = Service::New(store, engine, "", "/bin/true", nullptr, core().bots, "", "");
  EXPECT_EQ(testing::Seam::core(*none).tempDir("main", "dev"), "");
  auto env = tempEnvironment("/t/x");
  EXPECT_EQ(env.at("TMPDIR"), "/t/x");
  EXPECT_EQ(env.at("CLAUDE_CODE_TMPDIR"), "/t/x");
  EXPECT_EQ(env.at("GOCACHE"), "/t/x/go-build");
  EXPECT_EQ(env.size(), 5u);
}

class Sweep : public ::testing::Test {
 protected:
  std::string root() const { return (dir / "t").string(); }
  void file(const std::string& rel, int64_t bytes, std::chrono::seconds age) {
    auto p = dir / "t" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p.string()).close();
    fs::resize_file(p, static_cast<uintmax_t>(bytes));
    touch(p, age);
  }
  void touch(const fs::path& p, std::chrono::seconds age) {
    auto t = std::chrono::system_clock::to_time_t(now - age);
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  bool has(const std::string& rel) const { return fs::exists(fs::symlink_status(dir / "t" / rel)); }

  TempDir dir{"sweep"};
  Time now = std::chrono::system_clock::now();
};

TEST_F(Sweep, RemovesWhatIsOldAndKeepsWhatIsFresh) {
  using namespace std::chrono_literals;
  prepareTempDir(root());
  file("old/a", 10, 73h);
  touch(dir / "t" / "old", 73h);
  file("mixed/old", 10, 100h);
  file("mixed/new", 10, 10min);
  touch(dir / "t" / "mixed", 100h);
  file("qorv-linux-vnc-1", 10, 2h);
  file("qorv-linux-vnc-2", 10, 30min);
  file("recent", 10, 71h);
  sweepTempDir(root(), now, kTempLimit);
  EXPECT_FALSE(has("old"));
  EXPECT_TRUE(has("mixed/old"));
  EXPECT_FALSE(has("qorv-linux-vnc-1"));
  EXPECT_TRUE(has("qorv-linux-vnc-2"));
  EXPECT_TRUE(has("recent"));
}

TEST_F(Sweep, RemovesTheOldestUntilItFits) {
  using namespace std::chrono_literals;
  prepareTempDir(root());
  // Sparse files: sizes as the sweep counts them, without the disk.
  file("a", 2'000'000'000, 5h);
  file("b", 2'000'000'000, 4h);
  file("c", 2'000'000'000, 3h);
  sweepTempDir(root(), now, int64_t(5) << 30);
  EXPECT_FALSE(has("a"));
  EXPECT_TRUE(has("b"));
  EXPECT_TRUE(has("c"));
}

TEST_F(Sweep, NothingTouchedWithinTheHourGoesForSize) {
  using namespace std::chrono_literals;
  prepareTempDir(root());
  file("x", 3'000'000'000, 20min);
  file("y", 3'000'000'000, 10min);
  sweepTempDir(root(), now, int64_t(5) << 30);
  EXPECT_TRUE(has("x"));
  EXPECT_TRUE(has("y"));
}

TEST_F(Sweep, ReadOnlyTreesGoAndLinksAreNotFollowed) {
  using namespace std::chrono_literals;
  prepareTempDir(root());
  file("cache/mod/x.go", 10, 80h);
  touch(dir / "t" / "cache" / "mod", 80h);
  touch(dir / "t" / "cache", 80h);
  fs::permissions(dir / "t" / "cache" / "mod", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(dir / "t" / "cache", fs::perms::owner_read | fs::perms::owner_exec);
  // A link to a folder outside, old itself: removed as a link, its target untouched.
  fs::create_directories(dir / "outside");
  std::ofstream((dir / "outside" / "keep").string()) << "x";
  fs::create_directory_symlink(dir / "outside", dir / "t" / "out");
  touch(dir / "t" / "out", 80h);
  sweepTempDir(root(), now, kTempLimit);
  EXPECT_FALSE(has("cache"));
  EXPECT_FALSE(has("out"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
}

TEST_F(Sweep, PrepareRefusesALinkAndPurgeToleratesAbsence) {
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto link = (dir / "link").string();
  EXPECT_EQ(ErrorOf([&] { prepareTempDir(link); }), link + " is not a directory");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ErrorOf([&] { purgeTempDir((dir / "never").string()); }), "");
  EXPECT_EQ(ErrorOf([&] { purgeTempDir((dir / "no" / "parent").string()); }), "");
  prepareTempDir(root());
  struct stat st {};
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  file("x/y", 1, std::chrono::seconds(0));
  purgeTempDir(root());
  EXPECT_FALSE(fs::exists(root()));
}

}  // namespace
}  // namespace qorv::crew

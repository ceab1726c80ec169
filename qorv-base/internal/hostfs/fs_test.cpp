#include "qorv-base/internal/hostfs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>

#include "packages/kit/files.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/hostfs/testing_test.h"

namespace qorv::hostfs {
namespace {

using kit::testing::TempDir;
using testing::put;

boost::json::value run(std::string_view op, FsRequest in, int want = 200) {
  auto out = performFS(op, std::move(in));
  EXPECT_EQ(out.status, want) << op << ": " << out.error;
  if (out.status != 200) return boost::json::value(out.error);
  return boost::json::parse(out.json);
}

std::string failure(std::string_view op, FsRequest in, int want) {
  auto out = performFS(op, std::move(in));
  EXPECT_EQ(out.status, want) << op << ": " << out.error;
  return out.error;
}

// Every home the guard knows of points into the test's own folder.
struct HomeIn {
  explicit HomeIn(std::string home) {
    saved = protectedHomes;
    protectedHomes = [home] { return std::vector<std::string>{home}; };
  }
  ~HomeIn() { protectedHomes = saved; }
  std::function<std::vector<std::string>()> saved;
};

TEST(CleanPath, AbsoluteAndClean) {
  EXPECT_EQ(cleanPath(""), "/");
  EXPECT_EQ(cleanPath("/tmp//x/../y/"), "/tmp/y");
  EXPECT_EQ(cleanPath("rel").front(), '/');
  // Drives and backslashes are Windows' alone: here they are plain characters of a name.
  EXPECT_EQ(cleanPath("/a\\b"), "/a\\b");
  EXPECT_EQ(kit::Base(cleanPath("C:\\x")), "C:\\x");
  EXPECT_TRUE(isTop("/"));
  EXPECT_FALSE(isTop("C:/"));
  EXPECT_EQ(parentOf("/"), "/");
  EXPECT_EQ(parentOf("/a"), "/");
  EXPECT_EQ(parentOf("/a/b"), "/a");
}

TEST(ModeText, TypesAndBits) {
  using T = kit::os::FileStat::Type;
  struct Case {
    T type;
    uint32_t perm;
    std::string text;
  } cases[] = {
      {T::regular, 0644, "-rw-r--r--"},      {T::directory, 0755, "drwxr-xr-x"},  {T::link, 0777, "Lrwxrwxrwx"},
      {T::directory, 01777, "dtrwxrwxrwx"},  {T::charDevice, 0666, "Dcrw-rw-rw-"}, {T::device, 0660, "Drw-rw----"},
      {T::regular, 04755, "urwxr-xr-x"},     {T::regular, 02755, "grwxr-xr-x"},   {T::fifo, 0600, "prw-------"},
      {T::socket, 0755, "Srwxr-xr-x"},
  };
  for (const auto& c : cases) {
    kit::os::FileStat st;
    st.type = c.type;
    st.perm = c.perm;
    EXPECT_EQ(modeText(st), c.text);
  }
  // The system's own answer for a character device.
  kit::os::FileStat null;
  ASSERT_EQ(kit::os::Stat("/dev/null", null), 0);
  EXPECT_EQ(modeText(null), "Dcrw-rw-rw-");
}

TEST(List, FoldersFirstThenByLowerCaseName) {
  TempDir t("hl");
  std::string d = t.path();
  put(d + "/b.txt", "b");
  put(d + "/A.txt", "a");
  kit::MkdirAll(d + "/zdir");
  kit::MkdirAll(d + "/Cdir");
  ::symlink("zdir", (d + "/linkdir").c_str());
  ::symlink("missing", (d + "/broken").c_str());
  auto v = run("list", {.path = d + "/"});
  EXPECT_EQ(v.at("path"), d.c_str());
  EXPECT_EQ(v.at("parent"), kit::Dir(d).c_str());
  std::vector<std::string> names;
  for (auto& e : v.at("entries").as_array()) names.emplace_back(e.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Cdir", "linkdir", "zdir", "A.txt", "b.txt", "broken"}));
  auto& broken = v.at("entries").as_array()[5];
  EXPECT_EQ(broken.at("isSymlink"), true);
  EXPECT_EQ(broken.at("isDir"), false);
  EXPECT_EQ(broken.at("target"), "missing");
  EXPECT_EQ(broken.at("mode"), "Lrwxrwxrwx");
  EXPECT_EQ(run("list", {.path = "/"}).at("parent"), "");
}

TEST(Read, SizeLimitsHeadAndEncoding) {
  TempDir t("hr");
  std::string d = t.path();
  put(d + "/exact.txt", std::string(8 << 20, 'a'));
  put(d + "/over.txt", std::string((8 << 20) + 1, 'a'));
  // A three-byte character across the 512 KiB cut.
  put(d + "/cut.txt", std::string((512 << 10) - 1, 'a') + "\xe2\x82\xac" + std::string(9 << 20, 'b'));
  put(d + "/bin", std::string("\xff\xfe", 2));
  EXPECT_EQ(run("read", {.path = d + "/exact.txt"}).at("content").as_string().size(), size_t(8 << 20));
  EXPECT_EQ(failure("read", {.path = d + "/over.txt"}, 413), "file is too large; use download");
  auto head = run("read", {.path = d + "/over.txt", .head = true});
  EXPECT_EQ(head.at("content").as_string().size(), size_t(512 << 10));
  EXPECT_EQ(head.at("truncated"), true);
  EXPECT_EQ(head.at("size"), (8 << 20) + 1);
  auto cut = run("read", {.path = d + "/cut.txt", .head = true});
  EXPECT_EQ(cut.at("content").as_string().size(), size_t((512 << 10) - 1));
  EXPECT_EQ(failure("read", {.path = d + "/bin"}, 415), "binary file; use download");
  EXPECT_EQ(failure("read", {.path = d}, 400), "not a regular file");
  EXPECT_NE(failure("read", {.path = d + "/none"}, 404).find("no such file or directory"), std::string::npos);
  EXPECT_FALSE(run("read", {.path = d + "/exact.txt"}).as_object().contains("truncated"));
}

TEST(HeadOf, KeepsAWholeReplacementCharacter) {
  TempDir t("hh");
  std::string p = t.path() + "/f";
  put(p, std::string((512 << 10) - 3, 'a') + "\xef\xbf\xbd" + "zz");
  EXPECT_EQ(headOf(p).size(), size_t(512 << 10));
  put(p, "short");
  EXPECT_EQ(headOf(p), "short");
}

TEST(WriteMkdir, CreateParentsAndConflicts) {
  TempDir t("hw");
  std::string d = t.path();
  auto w = run("write", {.path = d + "/new/deep/f.txt", .content = "hello"});
  EXPECT_EQ(w.at("size"), 5);
  EXPECT_EQ(kit::ReadFile(d + "/new/deep/f.txt"), "hello");
  EXPECT_EQ(kit::Lstat(d + "/new/deep/f.txt").mode, 0644u & ~umask(022));
  run("mkdir", {.path = d + "/m"});
  failure("mkdir", {.path = d + "/m"}, 409);
  run("mkdir", {.path = d + "/m", .parents = true});
  failure("mkdir", {.path = d + "/x/y"}, 404);
  run("mkdir", {.path = d + "/x/y", .parents = true});
}

TEST(MoveCopy, InsideItselfConflictsOverwrite) {
  TempDir t("hm");
  std::string d = t.path();
  put(d + "/src/a.txt", "a");
  ::symlink("a.txt", (d + "/src/l").c_str());
  put(d + "/other/b.txt", "b");
  for (auto op : {"move", "copy"}) {
    EXPECT_EQ(failure(op, {.source = d + "/src", .destination = d + "/src/sub"}, 400), "destination is inside the source");
    EXPECT_EQ(failure(op, {.source = d + "/src", .destination = d + "/src"}, 400), "destination is inside the source");
    EXPECT_EQ(failure(op, {.source = d + "/src", .destination = d + "/other"}, 409), "destination already exists");
  }
  // A sibling whose name only begins like the source is not inside it.
  auto c = run("copy", {.source = d + "/src", .destination = d + "/src2"});
  EXPECT_EQ(c.at("destination"), (d + "/src2").c_str());
  EXPECT_EQ(kit::ReadFile(d + "/src2/a.txt"), "a");
  EXPECT_TRUE(kit::Lstat(d + "/src2/l").isLink);
  run("move", {.source = d + "/src2", .destination = d + "/other", .overwrite = true});
  EXPECT_FALSE(kit::Exists(d + "/other/b.txt"));
  EXPECT_EQ(kit::ReadFile(d + "/other/a.txt"), "a");
  EXPECT_FALSE(kit::Exists(d + "/src2"));
  run("move", {.source = d + "/other/a.txt", .destination = d + "/new/place/a.txt"});
  EXPECT_EQ(kit::ReadFile(d + "/new/place/a.txt"), "a");
}

TEST(Delete, MissingIsFineAndLinksAreNotFollowed) {
  TempDir t("hd");
  std::string d = t.path();
  put(d + "/keep/k.txt", "k");
  ::symlink((d + "/keep").c_str(), (d + "/link").c_str());
  run("delete", {.path = d + "/link"});
  EXPECT_TRUE(kit::Exists(d + "/keep/k.txt"));
  run("delete", {.path = d + "/nothing/here"});
  run("delete", {.path = d + "/keep"});
  EXPECT_FALSE(kit::Exists(d + "/keep"));
}

// The guard is asked directly about the root: nothing here can remove it even when broken.
TEST(Guard, RefusesRootHomeAndWhatHoldsTheHome) {
  TempDir t("hg");
  std::string d = t.path();
  kit::MkdirAll(d + "/up/home/sub");
  HomeIn home(d + "/up/home");
  EXPECT_EQ(kit::testing::ErrorOf([] { refuseRemoval("/", "delete"); }), "cannot delete the root directory");
  EXPECT_EQ(kit::testing::ErrorOf([] { refuseRemoval(cleanPath("/./"), "overwrite"); }),
            "cannot overwrite the root directory");
  ::symlink("/", (d + "/rootlink").c_str());
  EXPECT_EQ(kit::testing::ErrorOf([&] { refuseRemoval(d + "/rootlink", "delete"); }), "");
  EXPECT_EQ(kit::testing::ErrorOf([&] { refuseRemoval("/proc/self/root/", "delete"); }),
            "cannot delete the root directory");

  EXPECT_EQ(failure("delete", {.path = d + "/up/home"}, 400), "cannot delete the home directory");
  EXPECT_EQ(failure("delete", {.path = d + "/up/home/sub/.."}, 400), "cannot delete the home directory");
  EXPECT_EQ(failure("delete", {.path = d + "/up"}, 400), "cannot delete a folder that holds the home directory");
  ::symlink((d + "/up").c_str(), (d + "/alias").c_str());
  EXPECT_EQ(failure("delete", {.path = d + "/alias/home"}, 400), "cannot delete the home directory");
  put(d + "/f", "f");
  EXPECT_EQ(failure("move", {.source = d + "/f", .destination = d + "/up/home", .overwrite = true}, 400),
            "cannot overwrite the home directory");
  EXPECT_TRUE(kit::IsDir(d + "/up/home/sub"));
  run("delete", {.path = d + "/up/home/sub"});
  run("delete", {.path = d + "/alias"});
  EXPECT_TRUE(kit::IsDir(d + "/up/home"));
}

TEST(ShownPath, EscapesOnlyWhatIsNotUTF8AndRoundTrips) {
  struct Case {
    std::string path, shown;
  } cases[] = {
      {"/tmp/plain 100%.txt", "/tmp/plain 100%.txt"},
      {"/tmp/caf\xc3\xa9", "/tmp/caf\xc3\xa9"},
      {"/tmp/bad\xff\xfename%41.txt", "%/tmp/bad%FF%FEname%2541.txt"},
      {"/tmp/cut\xc3", "%/tmp/cut%C3"},
      {"/tmp/ok\xc3\xa9\x80", "%/tmp/ok\xc3\xa9%80"},
      {"/tmp/fake\xed\xa0\x80", "%/tmp/fake%ED%A0%80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownPath(c.path), c.shown) << c.path;
    EXPECT_EQ(cleanPath(c.shown), c.path) << c.shown;
  }
  for (std::string bad : {"%/tmp/x%", "%/tmp/x%4", "%/tmp/x%zz", "%/tmp/x%00y"})
    EXPECT_THROW(cleanPath(bad), StatusError) << bad;
}

TEST(PerformFS, NamesThatAreNotUTF8AreReachedThroughTheirEscapedPath) {
  TempDir t("hu");
  std::string d = t.path();
  std::string raw = d + "/bad\xff\xfe.txt";
  put(raw, "x");
  put(d + "/good.txt", "g");
  auto entries = run("list", {.path = d}).at("entries").as_array();
  ASSERT_EQ(entries.size(), 2u);
  auto& bad = entries[0];
  EXPECT_EQ(bad.at("escaped"), true);
  EXPECT_FALSE(entries[1].as_object().contains("escaped"));
  EXPECT_EQ(entries[1].at("path"), (d + "/good.txt").c_str());
  std::string shown(bad.at("path").as_string());
  EXPECT_EQ(shown, "%" + d + "/bad%FF%FE.txt");
  EXPECT_EQ(run("stat", {.path = shown}).at("path"), shown.c_str());
  std::string moved = "%" + d + "/still%FF.txt";
  EXPECT_EQ(run("move", {.source = shown, .destination = moved}).at("destination"), moved.c_str());
  EXPECT_TRUE(kit::Exists(d + "/still\xff.txt"));
  run("delete", {.path = moved});
  EXPECT_FALSE(kit::Exists(d + "/still\xff.txt"));
  EXPECT_EQ(run("list", {.path = d}).at("entries").as_array().size(), 1u);
}

TEST(PerformFS, UnknownOperationAndKinds) {
  EXPECT_EQ(failure("chmod", {}, 400), "unknown operation");
  TempDir t("hp");
  std::string d = t.path();
  put(d + "/f", "x");
  ::chmod((d + "/f").c_str(), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(performFS("read", {.path = d + "/f"}).status, 403);
  }
  auto st = run("stat", {.path = d + "/f"});
  EXPECT_EQ(st.at("mode"), "----------");
  EXPECT_EQ(st.at("size"), 1);
}

}  // namespace
}  // namespace qorv::hostfs

#include "packages/kit/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"

namespace {

class Files : public ::testing::Test {
 protected:

  std::vector<std::string> entries(const std::string& d) {
    std::vector<std::string> out;
    DIR* h = ::opendir(d.c_str());
    while (auto* e = ::readdir(h)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(h);
    return out;
  }
  static mode_t modeOf(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  kit::testing::TempDir tmp{"kitf"};
  std::string dir = tmp.path();
};

TEST_F(Files, AtomicWriteIsOwnerOnlyAndLeavesNoTemporaryFile) {
  ::umask(0);  // the modes must not depend on the umask
  std::string path = dir + "/a/b/config.json";
  kit::WriteFileAtomic(path, "first");
  EXPECT_EQ(kit::ReadFile(path), "first");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir + "/a/b"), 0700u);
  kit::WriteFileAtomic(path, std::string("second\0x", 8));
  EXPECT_EQ(kit::ReadFile(path), std::string("second\0x", 8));
  EXPECT_EQ(entries(dir + "/a/b"), std::vector<std::string>{"config.json"});
  ::umask(022);
}

TEST_F(Files, AtomicWriteReplacesAWiderFileAndKeepsTheOldOneOnFailure) {
  std::string path = dir + "/page.json";
  kit::WriteFileAtomic(path, "old", 0644);
  EXPECT_EQ(modeOf(path), 0644u);
  kit::WriteFileAtomic(path, "new");
  EXPECT_EQ(modeOf(path), 0600u);
  // A folder where the file should be: the rename fails and nothing is left behind.
  std::string blocked = dir + "/blocked";
  kit::MkdirAll(blocked + "/inside");
  EXPECT_THROW(kit::WriteFileAtomic(blocked, "x"), kit::Error);
  EXPECT_EQ(entries(dir).size(), 2u);
}

TEST_F(Files, AtomicWriteNamesItsTemporaryFileAndRetriesTheRename) {
  std::string path = dir + "/page.json";
  kit::AtomicWrite how;
  how.tempPrefix = ".page-";
  how.renameAttempts = 3;
  how.renameWait = std::chrono::milliseconds(1);
  kit::WriteFileAtomic(path, "{}", how);
  EXPECT_EQ(kit::ReadFile(path), "{}");
  // A target that stays a non-empty folder fails every attempt; the temporary file is removed.
  kit::MkdirAll(dir + "/busy/x");
  try {
    kit::WriteFileAtomic(dir + "/busy", "{}", how);
    FAIL();
  } catch (const kit::Error& e) {
    std::string what = e.what();
    EXPECT_EQ(what.rfind("rename " + dir + "/.page-", 0), 0u) << what;
  }
  EXPECT_EQ(entries(dir).size(), 2u);
}

TEST_F(Files, AtomicFileStreamsThenCommitsOrLeavesTheOldFile) {
  std::string path = dir + "/upload.bin";
  kit::WriteFileAtomic(path, "old");
  {
    // Dropped before Commit: the target keeps its content and the temporary file is gone.
    auto f = kit::AtomicFile::Create(path);
    f.Write("half");
    EXPECT_EQ(kit::ReadFile(path), "old");
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{"upload.bin"});

  kit::AtomicWrite fixed;
  fixed.tempPath = path + ".tmp";
  kit::WriteFileAtomic(fixed.tempPath, "a leftover of an earlier crash");
  auto f = kit::AtomicFile::Create(path, fixed);
  EXPECT_EQ(f.TempPath(), path + ".tmp");
  f.Write("new ");
  kit::WriteAll(f.Descriptor(), "content", f.TempPath());
  f.Commit();
  EXPECT_EQ(kit::ReadFile(path), "new content");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"upload.bin"});
  EXPECT_THROW(f.Write("late"), kit::Error);
}

TEST_F(Files, AtomicFileUnderAFailingWrite) {
  // A file-size limit makes the write itself fail (EFBIG) part way through.
  std::string path = dir + "/state.json";
  kit::WriteFileAtomic(path, "kept");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string big(10000, 'x');
  std::string streamed = kit::testing::ErrorOf([&] {
    auto f = kit::AtomicFile::Create(path);
    f.Write(big);
    f.Commit();
  });
  std::string whole = kit::testing::ErrorOf([&] { kit::WriteFileAtomic(path, big); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  for (const auto& text : {streamed, whole}) {
    EXPECT_EQ(text.rfind("write " + dir + "/.state.json.tmp-", 0), 0u) << text;
    EXPECT_NE(text.find("file too large"), std::string::npos) << text;
  }
  EXPECT_EQ(kit::ReadFile(path), "kept");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"state.json"});
}

TEST_F(Files, FdOwnsAndReadsAndWritesWhole) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  kit::Fd r(p[0]), w(p[1]);
  kit::Fd moved = std::move(w);
  EXPECT_FALSE(w.valid());
  kit::WriteAll(moved.get(), "through the pipe", "pipe");
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(kit::ReadAll(r.get(), "pipe"), "through the pipe");
  // A closed end is reported, not retried.
  EXPECT_EQ(kit::testing::ErrorOf([&] { kit::WriteAll(p[1], "x", "pipe"); }), "write pipe: bad file descriptor");

  ASSERT_EQ(::pipe(p), 0);
  kit::Fd r2(p[0]);
  kit::WriteAll(p[1], "0123456789", "pipe");
  ::close(p[1]);
  EXPECT_EQ(kit::testing::ErrorOf([&] { kit::ReadAll(r2.get(), "answer", 4); }), "read answer: longer than 4 bytes");
}

TEST_F(Files, ErrorsReadAsGoAndCarryKinds) {
  try {
    kit::ReadFile(dir + "/missing");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "open " + dir + "/missing: no such file or directory");
    EXPECT_EQ(e.kind(), kit::ErrorKind::NotFound);
  }
  kit::WriteFileAtomic(dir + "/file", "x");
  try {
    kit::MkdirAll(dir + "/file/sub");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "mkdir " + dir + "/file: not a directory");
  }
  if (::geteuid() != 0) {
    kit::MkdirAll(dir + "/closed", 0500);
    try {
      kit::WriteFileAtomic(dir + "/closed/x", "x");
      FAIL();
    } catch (const kit::Error& e) {
      EXPECT_EQ(e.kind(), kit::ErrorKind::Permission);
      EXPECT_NE(std::string(e.what()).find(": permission denied"), std::string::npos) << e.what();
    }
  }
}

TEST_F(Files, PathHelpers) {
  EXPECT_TRUE(kit::Exists(dir));
  EXPECT_TRUE(kit::IsDir(dir));
  EXPECT_FALSE(kit::Exists(dir + "/nope"));
  kit::RemoveIfExists(dir + "/nope");
  kit::WriteFileAtomic(dir + "/f", "");
  kit::RemoveIfExists(dir + "/f");
  EXPECT_FALSE(kit::Exists(dir + "/f"));
  struct Case {
    const char* in;
    const char* dir;
    const char* base;
  } cases[] = {{"/a/b", "/a", "b"}, {"b", ".", "b"}, {"/b", "/", "b"}, {"a//b", "a", "b"}, {"/a/b/", "/a/b", "b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kit::Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(kit::Base(c.in), c.base) << c.in;
  }
  EXPECT_EQ(kit::JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(kit::JoinPath("", "b"), "b");
}

void touch(const std::string& path, const std::string& data = "x") { kit::WriteFileAtomic(path, data, 0600); }

TEST_F(Files, RootStaysInsideItsFolder) {
  std::string outside = dir + "/outside";
  std::string inside = dir + "/root";
  touch(outside + "/secret", "keep");
  touch(inside + "/a/b/file", "12345");
  touch(inside + "/top", "1");
  ASSERT_EQ(::symlink(outside.c_str(), (inside + "/a/out").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret").c_str(), (inside + "/link").c_str()), 0);

  auto root = kit::Root::Open(inside);
  std::vector<std::string> names;
  for (const auto& e : root.ReadDir()) names.push_back(e.name + (e.isDir ? "/" : e.isLink ? "@" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/", "link@", "top"}));
  EXPECT_EQ(root.Lstat("a/b/file").size, 5);
  EXPECT_TRUE(root.Lstat("link").isLink);

  for (const char* bad : {"../outside/secret", "/etc/passwd", "a/out/secret", "a/../../outside"}) {
    try {
      root.Lstat(bad);
      ADD_FAILURE() << bad;
    } catch (const kit::Error& e) {
      EXPECT_NE(std::string(e.what()).find("path escapes from parent"), std::string::npos) << e.what();
    }
    EXPECT_THROW(root.RemoveAll(bad), kit::Error) << bad;
  }

  // Walk reports links without entering them.
  std::vector<std::string> walked;
  int64_t bytes = 0;
  root.Walk("a", [&](const std::string& rel, const kit::FileInfo& fi) {
    walked.push_back(rel);
    if (!fi.isDir) bytes += fi.size;
  });
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "a/b", "a/b/file", "a/out"}));

  // Removing a tree that holds a link to the outside removes the link only.
  root.RemoveAll("a");
  root.RemoveAll("link");
  root.RemoveAll("never-there");
  EXPECT_FALSE(kit::Exists(inside + "/a"));
  EXPECT_EQ(kit::ReadFile(outside + "/secret"), "keep");
  EXPECT_EQ(root.ReadDir().size(), 1u);
}

TEST_F(Files, RootRemovesReadOnlyTreesOnceMadeWritable) {
  std::string inside = dir + "/root";
  touch(inside + "/ro/deep/f");
  ASSERT_EQ(::chmod((inside + "/ro/deep").c_str(), 0500), 0);
  ASSERT_EQ(::chmod((inside + "/ro").c_str(), 0500), 0);
  auto root = kit::Root::Open(inside);
  if (::geteuid() != 0) {
    EXPECT_THROW(root.RemoveAll("ro"), kit::Error);
  }
  root.Walk("ro", [&](const std::string& rel, const kit::FileInfo& fi) {
    if (fi.isDir) root.Chmod(rel, 0700);
  });
  root.RemoveAll("ro");
  EXPECT_FALSE(kit::Exists(inside + "/ro"));
}

// A tree deeper than a path can name, and wide at the bottom, goes with a handful of open
// descriptors; what cannot be removed is reported and the rest goes.
TEST_F(Files, RootRemovesTreesDeeperThanAPathWithFewDescriptors) {
  std::string inside = dir + "/root";
  touch(inside + "/keep");
  {
    kit::Fd cur(::open(inside.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::mkdirat(cur.get(), "deep", 0700), 0);
    cur = kit::Fd(::openat(cur.get(), "deep", O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < 5000; i++) {
      ASSERT_EQ(::mkdirat(cur.get(), "d", 0700), 0) << i;
      cur = kit::Fd(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY));
      ASSERT_GE(cur.get(), 0) << i;
    }
    for (const char* n : {"a", "b", "c"}) ASSERT_EQ(::mkdirat(cur.get(), n, 0700), 0);
    kit::Fd f(::openat(cur.get(), "f", O_WRONLY | O_CREAT, 0600));
  }
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto root = kit::Root::Open(inside);
  bool removed = kit::IgnoreFailure("the check below says", [&] { root.RemoveAll("deep"); });
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(kit::Exists(inside + "/deep"));
  EXPECT_TRUE(kit::Exists(inside + "/keep"));

  if (::geteuid() != 0) {
    touch(inside + "/part/stuck/f");
    touch(inside + "/part/free/g");
    ASSERT_EQ(::chmod((inside + "/part/stuck").c_str(), 0500), 0);
    EXPECT_THROW(root.RemoveAll("part"), kit::Error);
    EXPECT_TRUE(kit::Exists(inside + "/part/stuck/f"));
    EXPECT_FALSE(kit::Exists(inside + "/part/free"));
    ::chmod((inside + "/part/stuck").c_str(), 0700);
  }
}

TEST_F(Files, RootAndLstatErrors) {
  touch(dir + "/file");
  ASSERT_EQ(::symlink((dir + "/file").c_str(), (dir + "/link").c_str()), 0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {dir + "/missing", "open " + dir + "/missing: no such file or directory"},
      {dir + "/file", "open " + dir + "/file: not a directory"},
      {dir + "/link", "open " + dir + "/link: not a directory"},
  };
  for (const auto& c : cases) {
    try {
      kit::Root::Open(c.path);
      ADD_FAILURE() << c.path;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  EXPECT_TRUE(kit::Lstat(dir + "/link").isLink);
  EXPECT_TRUE(kit::Lstat(dir + "/file").isRegular);
  try {
    kit::Lstat(dir + "/missing");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(e.kind(), kit::ErrorKind::NotFound);
    EXPECT_EQ(std::string(e.what()), "lstat " + dir + "/missing: no such file or directory");
  }
}

}  // namespace

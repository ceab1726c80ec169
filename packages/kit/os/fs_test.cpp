// The file-system layer as its header promises it, run on Linux and, built for Windows, under
// Wine: the same expectations on both systems.
#include "packages/kit/os/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "packages/kit/testing.h"

namespace kit::os {
namespace {

using namespace std::chrono_literals;

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

void put(const std::string& path, std::string_view data, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
  Fd f(Open(path, flags, 0644));
  ASSERT_TRUE(f) << path << ": " << errno;
  WriteAll(f.get(), data, path);
}

std::string get(const std::string& path) {
  Fd f(Open(path, O_RDONLY));
  if (!f) return "open failed: " + std::to_string(errno);
  return ReadAll(f.get(), path);
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  EXPECT_EQ(ReadDir(dir, out), 0) << dir << ": " << errno;
  std::sort(out.begin(), out.end());
  return out;
}

// errno of a call that must fail, or 0 when it succeeded.
template <class F>
int errnoOf(F fn) {
  errno = 0;
  return fn() < 0 ? errno : 0;
}

TEST(FileSystem, NonASCIINamesThroughEveryCall) {
  kit::testing::TempDir tmp;
  for (std::string name : {"\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", "caf\xc3\xa9-\xc3\xb1o\xc3\xabl", "plain"}) {
    SCOPED_TRACE(name);
    std::string dir;
    ASSERT_EQ(MkdirTemp(join(tmp.path(), name + "-XXXXXX"), dir), 0) << errno;
    EXPECT_EQ(Base(dir).substr(0, name.size()), name);
    FileStat st;
    ASSERT_EQ(Stat(dir, st), 0);
    EXPECT_TRUE(st.IsDir());

    std::string file = join(dir, name + ".txt"), moved = join(dir, name + "-\xc3\xa0");
    put(file, name);
    ASSERT_EQ(Stat(file, st), 0);
    EXPECT_EQ(st.size, int64_t(name.size()));
    EXPECT_EQ(get(file), name);
    ASSERT_EQ(Mkdir(join(dir, name), 0700), 0) << errno;
    EXPECT_EQ(names(dir), (std::vector<std::string>{name, name + ".txt"}));

    ASSERT_EQ(Rename(file, moved), 0) << errno;
    EXPECT_EQ(errnoOf([&] { return Stat(file, st); }), ENOENT);
    EXPECT_EQ(get(moved), name);
    EXPECT_EQ(names(dir), (std::vector<std::string>{name, name + "-\xc3\xa0"}));

    EXPECT_EQ(Unlink(moved), 0) << errno;
    EXPECT_EQ(Rmdir(join(dir, name)), 0) << errno;
    EXPECT_EQ(names(dir), std::vector<std::string>{});
    EXPECT_EQ(Rmdir(dir), 0) << errno;
    EXPECT_EQ(errnoOf([&] { return Stat(dir, st); }), ENOENT);
  }
}

TEST(FileSystem, StatTellsTypeSizeTimeAndIdentity) {
  kit::testing::TempDir tmp;
  std::string a = join(tmp.path(), "a"), b = join(tmp.path(), "b"), other = join(tmp.path(), "other");
  auto before = std::chrono::system_clock::now();
  put(a, "hello");
  put(other, "hello");

  FileStat sa, sl, sd;
  ASSERT_EQ(Stat(a, sa), 0);
  EXPECT_TRUE(sa.IsRegular());
  EXPECT_FALSE(sa.IsDir() || sa.IsLink() || sa.IsSocket());
  EXPECT_EQ(sa.size, 5);
  EXPECT_EQ(sa.links, 1u);
  // File times may be coarser than the clock and the clock may step a little.
  EXPECT_GT(sa.modTime, before - 5s);
  EXPECT_LT(sa.modTime, std::chrono::system_clock::now() + 5s);
  ASSERT_EQ(Lstat(a, sl), 0);
  EXPECT_TRUE(sl.IsRegular());
  EXPECT_EQ(sl.inode, sa.inode);
  ASSERT_EQ(Stat(tmp.path(), sd), 0);
  EXPECT_TRUE(sd.IsDir());

  Fd f(Open(a, O_RDONLY));
  ASSERT_TRUE(f);
  FileStat sf;
  ASSERT_EQ(Fstat(f.get(), sf), 0);
  EXPECT_TRUE(sf.IsRegular());
  EXPECT_EQ(sf.size, 5);
  EXPECT_EQ(sf.device, sa.device);
  EXPECT_EQ(sf.inode, sa.inode);

  // One file through two names is one (device, inode); another file of the same content is not.
  ASSERT_EQ(Link(a, b), 0) << errno;
  FileStat sb, so;
  ASSERT_EQ(Stat(b, sb), 0);
  ASSERT_EQ(Stat(other, so), 0);
  EXPECT_EQ(sb.device, sa.device);
  EXPECT_EQ(sb.inode, sa.inode);
  EXPECT_EQ(sb.links, 2u);
  EXPECT_EQ(so.device, sa.device);
  EXPECT_NE(so.inode, sa.inode);
  put(b, "changed through the other name");
  EXPECT_EQ(get(a), "changed through the other name");
}

TEST(FileSystem, FailuresCarryPOSIXErrnos) {
  kit::testing::TempDir tmp;
  std::string file = join(tmp.path(), "file"), dir = join(tmp.path(), "dir"), missing = join(tmp.path(), "missing");
  put(file, "x");
  ASSERT_EQ(Mkdir(dir, 0700), 0);
  put(join(dir, "inside"), "y");
  FileStat st;
  std::string text;
  std::vector<std::string> list;
  struct Case {
    const char* what;
    std::function<int()> call;
    std::vector<int> want;  // POSIX allows either of some pairs
  } cases[] = {
      {"O_EXCL on an existing file", [&] { return Open(file, O_WRONLY | O_CREAT | O_EXCL); }, {EEXIST}},
      {"kDirectory on a file", [&] { return Open(file, O_RDONLY | kDirectory); }, {ENOTDIR}},
      {"open of a missing file", [&] { return Open(missing, O_RDONLY); }, {ENOENT}},
      {"create in a missing folder", [&] { return Open(join(missing, "f"), O_WRONLY | O_CREAT); }, {ENOENT}},
      {"stat of a missing file", [&] { return Stat(missing, st); }, {ENOENT}},
      {"lstat of a missing file", [&] { return Lstat(missing, st); }, {ENOENT}},
      {"unlink of a missing file", [&] { return Unlink(missing); }, {ENOENT}},
      {"rmdir of a missing folder", [&] { return Rmdir(missing); }, {ENOENT}},
      {"rename of a missing file", [&] { return Rename(missing, file); }, {ENOENT}},
      {"readdir of a missing folder", [&] { return ReadDir(missing, list); }, {ENOENT}},
      {"readdir of a file", [&] { return ReadDir(file, list); }, {ENOTDIR}},
      {"readlink of a plain file", [&] { return Readlink(file, text); }, {EINVAL}},
      {"readlink of a missing file", [&] { return Readlink(missing, text); }, {ENOENT}},
      {"realpath of a missing file", [&] { return Realpath(missing, text); }, {ENOENT}},
      {"mkdir of an existing folder", [&] { return Mkdir(dir, 0700); }, {EEXIST}},
      {"mkdir over a file", [&] { return Mkdir(file, 0700); }, {EEXIST}},
      {"rmdir of a folder that holds a file", [&] { return Rmdir(dir); }, {ENOTEMPTY, EEXIST}},
      {"unlink of a folder", [&] { return Unlink(dir); }, {EISDIR, EPERM}},
      {"open of a folder for writing", [&] { return Open(dir, O_WRONLY); }, {EISDIR}},
      {"a pattern without XXXXXX", [&] { return MkdirTemp(join(tmp.path(), "t-XXXXX"), text); }, {EINVAL}},
      {"a pattern in a missing folder", [&] { return MkdirTemp(join(missing, "t-XXXXXX"), text); }, {ENOENT}},
  };
  for (const auto& c : cases) {
    int err = errnoOf(c.call);
    EXPECT_NE(std::find(c.want.begin(), c.want.end(), err), c.want.end()) << c.what << ": errno " << err;
  }
  // Nothing was made or removed by the failures.
  EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(get(file), "x");
}

TEST(FileSystem, LocksBetweenDescriptors) {
  kit::testing::TempDir tmp;
  std::string path = join(tmp.path(), "lock");
  put(path, "held by 42");
  Fd one(Open(path, O_RDWR)), two(Open(path, O_RDWR));
  ASSERT_TRUE(one && two);

  ASSERT_EQ(LockFile(one.get(), true, false), 0) << errno;
  EXPECT_EQ(errnoOf([&] { return LockFile(two.get(), true, false); }), EWOULDBLOCK);
  EXPECT_EQ(errnoOf([&] { return LockFile(two.get(), false, false); }), EWOULDBLOCK);
  // The lock keeps no one from reading what the holder wrote.
  char buf[32];
  ASSERT_EQ(Pread(two.get(), buf, sizeof buf, 0), 10);
  EXPECT_EQ(std::string(buf, 10), "held by 42");

  ASSERT_EQ(UnlockFile(one.get()), 0) << errno;
  ASSERT_EQ(LockFile(two.get(), true, false), 0) << errno;
  EXPECT_EQ(errnoOf([&] { return LockFile(one.get(), true, false); }), EWOULDBLOCK);
  // Closing the holder's descriptor gives the lock up.
  two.reset();
  EXPECT_EQ(LockFile(one.get(), true, true), 0) << errno;
  ASSERT_EQ(UnlockFile(one.get()), 0);

  // Shared locks go together and keep an exclusive one out.
  Fd three(Open(path, O_RDONLY));
  ASSERT_EQ(LockFile(one.get(), false, false), 0) << errno;
  ASSERT_EQ(LockFile(three.get(), false, false), 0) << errno;
  Fd four(Open(path, O_RDWR));
  EXPECT_EQ(errnoOf([&] { return LockFile(four.get(), true, false); }), EWOULDBLOCK);
}

TEST(FileSystem, RenameAndUnlinkLikePOSIX) {
  kit::testing::TempDir tmp;
  std::string from = join(tmp.path(), "new"), to = join(tmp.path(), "old");
  put(from, "new content");
  put(to, "old content");
  // A reader holding the old file open keeps reading it after the rename. Wine, unlike Windows
  // 10, refuses to replace a file that is open, so there the reader is left out.
  Fd reader;
  if (!kit::testing::UnderWine()) {
    reader = Fd(Open(to, O_RDONLY));
    ASSERT_TRUE(reader);
  }
  ASSERT_EQ(Rename(from, to), 0) << errno;
  EXPECT_EQ(get(to), "new content");
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"old"});
  if (reader) {
    EXPECT_EQ(ReadAll(reader.get(), "reader"), "old content");
  }

  // A read-only file goes with its folder's rights, and an open one can be removed too.
  ASSERT_EQ(Chmod(to, 0444), 0) << errno;
  FileStat st;
  ASSERT_EQ(Stat(to, st), 0);
  EXPECT_EQ(st.perm & 0222, 0u);
  EXPECT_NE(st.perm & 0444, 0u);
  Fd held(Open(to, O_RDONLY));
  ASSERT_TRUE(held);
  EXPECT_EQ(Unlink(to), 0) << errno;
  EXPECT_EQ(ReadAll(held.get(), "held"), "new content");
  held.reset();
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{});

  // A file created without write bits is read-only from the start.
  std::string ro = join(tmp.path(), "ro");
  Fd made(Open(ro, O_WRONLY | O_CREAT | O_EXCL, 0444));
  ASSERT_TRUE(made) << errno;
  WriteAll(made.get(), "written once", ro);
  made.reset();
  ASSERT_EQ(Stat(ro, st), 0);
  EXPECT_EQ(st.perm & 0222, 0u);
  ASSERT_EQ(Chmod(ro, 0644), 0);
  ASSERT_EQ(Stat(ro, st), 0);
  EXPECT_NE(st.perm & 0200, 0u);
  EXPECT_EQ(get(ro), "written once");
}

TEST(FileSystem, RealpathGivesAnAbsolutePathWithoutDots) {
  kit::testing::TempDir tmp;
  ASSERT_EQ(Mkdir(join(tmp.path(), "sub"), 0700), 0);
  put(join(tmp.path(), "f"), "x");
  std::string here, viaDots, direct;
  ASSERT_EQ(Realpath(".", here), 0) << errno;
  EXPECT_TRUE(IsAbsPath(here)) << here;
  FileStat a, b;
  ASSERT_EQ(Stat(here, a), 0);
  ASSERT_EQ(Stat(Getwd(), b), 0);
  EXPECT_EQ(a.inode, b.inode);

  ASSERT_EQ(Realpath(join(tmp.path(), "sub/../f"), viaDots), 0) << errno;
  ASSERT_EQ(Realpath(join(tmp.path(), "f"), direct), 0) << errno;
  EXPECT_EQ(viaDots, direct);
  EXPECT_TRUE(IsAbsPath(direct)) << direct;
  EXPECT_EQ(viaDots.find(".."), std::string::npos) << viaDots;
  EXPECT_EQ(get(direct), "x");
}

TEST(FileSystem, PositionedReadsAndWritesLeaveThePosition) {
  kit::testing::TempDir tmp;
  std::string path = join(tmp.path(), "p");
  Fd f(Open(path, O_RDWR | O_CREAT | O_TRUNC));
  ASSERT_TRUE(f);
  ASSERT_EQ(Pwrite(f.get(), "hello", 5, 10), 5);
  FileStat st;
  ASSERT_EQ(Fstat(f.get(), st), 0);
  EXPECT_EQ(st.size, 15);
  char buf[16] = {};
  ASSERT_EQ(Pread(f.get(), buf, 3, 11), 3);
  EXPECT_EQ(std::string(buf, 3), "ell");
  EXPECT_EQ(Pread(f.get(), buf, sizeof buf, 100), 0) << "past the end";
  // The descriptor's own position is still at the start.
  WriteAll(f.get(), "AB", path);
  EXPECT_EQ(get(path), std::string("AB") + std::string(8, '\0') + "hello");

  ASSERT_EQ(Ftruncate(f.get(), 3), 0) << errno;
  ASSERT_EQ(Fstat(f.get(), st), 0);
  EXPECT_EQ(st.size, 3);
  WriteAll(f.get(), "C", path);
  EXPECT_EQ(get(path), "ABC") << "the position stayed at 2";
  EXPECT_EQ(Fsync(f.get()), 0) << errno;
  Fd dir(Open(tmp.path(), O_RDONLY | kDirectory));
  ASSERT_TRUE(dir) << errno;
  EXPECT_EQ(Fsync(dir.get()), 0) << errno;

  // A second descriptor of the same open file shares its position.
  Fd again(Dup(f.get()));
  ASSERT_TRUE(again);
  WriteAll(again.get(), "D", path);
  WriteAll(f.get(), "E", path);
  EXPECT_EQ(get(path), "ABCDE");
}

TEST(FileSystem, BytesGoThroughUntranslated) {
  kit::testing::TempDir tmp;
  std::string path = join(tmp.path(), "bin");
  const char raw[] = "a\nb\r\nc\x1a" "d\0e\r";
  std::string data(raw, sizeof raw - 1);
  for (int i = 0; i < 256; i++) data += char(i);
  put(path, data);
  EXPECT_EQ(get(path), data);
  FileStat st;
  ASSERT_EQ(Stat(path, st), 0);
  EXPECT_EQ(st.size, int64_t(data.size()));

  // Appends go to the end whatever the position.
  put(path, "\r\n", O_WRONLY | O_APPEND);
  put(path, "\x1a", O_WRONLY | O_APPEND);
  EXPECT_EQ(get(path), data + "\r\n\x1a");
  Fd f(Open(path, O_RDWR | O_APPEND));
  ASSERT_TRUE(f);
  char c;
  ASSERT_EQ(ReadSome(f.get(), &c, 1), 1);
  WriteAll(f.get(), "\n", path);
  EXPECT_EQ(get(path), data + "\r\n\x1a\n");
}

TEST(FileSystem, SymbolicLinks) {
  if (kit::testing::UnderWine()) GTEST_SKIP() << "Wine makes no symbolic links";
  kit::testing::TempDir tmp;
  std::string target = join(tmp.path(), "target"), link = join(tmp.path(), "link");
  std::string dir = join(tmp.path(), "dir"), dirLink = join(tmp.path(), "dirlink");
  put(target, "through the link");
  ASSERT_EQ(Mkdir(dir, 0700), 0);
  ASSERT_EQ(Symlink("target", link), 0) << errno;
  ASSERT_EQ(Symlink("dir", dirLink), 0) << errno;

  FileStat st;
  ASSERT_EQ(Lstat(link, st), 0);
  EXPECT_TRUE(st.IsLink());
  ASSERT_EQ(Stat(link, st), 0);
  EXPECT_TRUE(st.IsRegular());
  EXPECT_EQ(get(link), "through the link");
  ASSERT_EQ(Stat(dirLink, st), 0);
  EXPECT_TRUE(st.IsDir());

  std::string text;
  ASSERT_EQ(Readlink(link, text), 0) << errno;
  EXPECT_EQ(text, "target") << "the link's own text";
  std::string viaLink, direct;
  ASSERT_EQ(Realpath(link, viaLink), 0);
  ASSERT_EQ(Realpath(target, direct), 0);
  EXPECT_EQ(viaLink, direct);

  EXPECT_EQ(errnoOf([&] { return Open(link, O_RDONLY | kNoFollow); }), ELOOP);
  EXPECT_EQ(errnoOf([&] { return Symlink("elsewhere", link); }), EEXIST);
  EXPECT_EQ(Unlink(link), 0);
  EXPECT_EQ(get(target), "through the link") << "removing a link leaves its target";
}

}  // namespace
}  // namespace kit::os

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "packages/kit/os/fs.h"

namespace kit::os {

namespace {

static_assert(((kNoFollow | kDirectory | kNoWait) &
               (O_RDONLY | O_WRONLY | O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NOFOLLOW | O_DIRECTORY |
                O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) == 0,
              "kit's open flags must not collide with the system's");

std::chrono::system_clock::time_point timeOf(const timespec& ts) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

void fill(const struct stat& st, FileStat& out) {
  using T = FileStat::Type;
  out.type = S_ISREG(st.st_mode)    ? T::regular
             : S_ISDIR(st.st_mode)  ? T::directory
             : S_ISLNK(st.st_mode)  ? T::link
             : S_ISSOCK(st.st_mode) ? T::socket
             : S_ISFIFO(st.st_mode) ? T::fifo
             : S_ISBLK(st.st_mode)  ? T::device
             : S_ISCHR(st.st_mode)  ? T::charDevice
                                    : T::other;
  out.perm = st.st_mode & 07777;
  out.size = st.st_size;
#ifdef __APPLE__
  out.modTime = timeOf(st.st_mtimespec);
#else
  out.modTime = timeOf(st.st_mtim);
#endif
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.links = st.st_nlink;
}

}  // namespace

int Stat(const std::string& path, FileStat& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int Lstat(const std::string& path, FileStat& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int Fstat(int fd, FileStat& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int Open(const std::string& path, int flags, int mode) {
  int sys = (flags & ~(kNoFollow | kDirectory | kNoWait)) | O_CLOEXEC | O_NOCTTY;
  if (flags & kNoFollow) sys |= O_NOFOLLOW;
  if (flags & kDirectory) sys |= O_DIRECTORY;
  if (flags & kNoWait) sys |= O_NONBLOCK;
  int fd = ::open(path.c_str(), sys, mode);
  if (fd >= 0 && (flags & kNoWait)) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
      int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
  }
  return fd;
}

int Dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int Mkdir(const std::string& path, int mode) { return ::mkdir(path.c_str(), mode_t(mode)); }
int Rmdir(const std::string& path) { return ::rmdir(path.c_str()); }
int Unlink(const std::string& path) { return ::unlink(path.c_str()); }
int Rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int Chmod(const std::string& path, int mode) { return ::chmod(path.c_str(), mode_t(mode)); }
int Fchmod(int fd, int mode) { return ::fchmod(fd, mode_t(mode)); }
int Fsync(int fd) { return ::fsync(fd); }
ssize_t Pread(int fd, void* buf, size_t n, int64_t offset) { return ::pread(fd, buf, n, off_t(offset)); }
ssize_t Pwrite(int fd, const void* buf, size_t n, int64_t offset) { return ::pwrite(fd, buf, n, off_t(offset)); }
int Ftruncate(int fd, int64_t size) { return ::ftruncate(fd, off_t(size)); }

int LockFile(int fd, bool exclusive, bool wait) {
  return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
}
int UnlockFile(int fd) { return ::flock(fd, LOCK_UN); }

int Readlink(const std::string& path, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return -1;
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      target = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

int Symlink(const std::string& target, const std::string& path) { return ::symlink(target.c_str(), path.c_str()); }
int Link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }

int Realpath(const std::string& path, std::string& out) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return -1;
  out = r;
  std::free(r);
  return 0;
}

int MkdirTemp(const std::string& pattern, std::string& dir) {
  std::string p = pattern;
  if (!::mkdtemp(p.data())) return -1;
  dir = std::move(p);
  return 0;
}

int ReadDir(const std::string& path, std::vector<std::string>& names) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return -1;
  names.clear();
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  errno = err;
  return err ? -1 : 0;
}

}  // namespace kit::os

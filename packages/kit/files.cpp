#include "packages/kit/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/fd.h"

namespace kit {

std::string Dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') end--;
  if (end == 0) return "/";
  return path.substr(0, end);
}

std::string Base(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos || p == "/") return p;
  return p.substr(slash + 1);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw SysError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") MkdirAll(parent, mode);
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another writer may have made it meanwhile.
    if (err == EEXIST && IsDir(path)) return;
    throw SysError("mkdir", path, err);
  }
}

namespace {

// A random decimal number, as Go's os.CreateTemp puts behind its pattern.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(uint32_t(rng()));
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, mode_t dirMode) {
  AtomicWrite how;
  how.mode = mode;
  how.dirMode = dirMode;
  WriteFileAtomic(path, data, how);
}

void WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWrite& how) {
  auto f = AtomicFile::Create(path, how);
  f.Write(data);
  f.Commit();
}

void WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) throw SysError("open", path, errno);
  try {
    WriteAll(fd, data, path);
    if (::fsync(fd) != 0) throw SysError("sync", path, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (::close(fd) != 0) throw SysError("close", path, errno);
}

AtomicFile AtomicFile::Create(const std::string& path, const AtomicWrite& how) {
  std::string dir = Dir(path);
  if (!IsDir(dir)) MkdirAll(dir, how.dirMode);
  std::string tmp;
  int fd = -1;
  if (!how.tempPath.empty()) {
    tmp = how.tempPath;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, how.mode);
  } else {
    std::string prefix = how.tempPrefix.empty() ? "." + Base(path) + ".tmp-" : how.tempPrefix;
    for (int tries = 0; tries < 100; tries++) {
      tmp = JoinPath(dir, prefix + randomSuffix());
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, how.mode);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) throw SysError("open", tmp, errno);
  AtomicFile f(path, tmp, fd, how);
  // The umask must not widen nor narrow what the caller asked for.
  if (::fchmod(fd, how.mode) != 0) throw SysError("chmod", tmp, errno);
  return f;
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), fd_(std::exchange(o.fd_, -1)), how_(std::move(o.how_)) {
  o.tmp_.clear();
}

void AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) throw Error("write " + tmp_ + ": file already closed", ErrorKind::Closed);
  WriteAll(fd_, data, tmp_);
}

void AtomicFile::Abort() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

void AtomicFile::Commit() {
  if (fd_ < 0) throw Error("commit " + path_ + ": file already closed", ErrorKind::Closed);
  auto fail = [&](const char* op, int err) {
    auto e = SysError(op, tmp_, err);
    Abort();
    return e;
  };
  if (::fsync(fd_) != 0) throw fail("sync", errno);
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) throw fail("close", errno);
  int err = 0;
  for (int attempt = 1;; attempt++) {
    if (::rename(tmp_.c_str(), path_.c_str()) == 0) {
      err = 0;
      break;
    }
    err = errno;
    if (attempt >= how_.renameAttempts) break;
    if (how_.ctx) {
      if (!how_.ctx->Sleep(how_.renameWait)) break;
    } else {
      std::this_thread::sleep_for(how_.renameWait);
    }
  }
  if (err != 0) {
    Error e("rename " + tmp_ + " " + path_ + ": " + ErrnoText(err), ErrnoKind(err));
    Abort();
    throw e;
  }
  tmp_.clear();
  // Make the rename itself durable.
  Fd dir(::open(Dir(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SysError("open", path, errno);
  Fd f(fd);
  return ReadAll(fd, path);
}

void RemoveIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return;
  }
  throw SysError("remove", path, errno);
}

}  // namespace kit

namespace kit {

namespace {

FileInfo infoOf(const std::string& name, const struct stat& st) {
  FileInfo fi;
  fi.name = name;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isLink = S_ISLNK(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSocket = S_ISSOCK(st.st_mode);
  fi.size = st.st_size;
  fi.mode = st.st_mode & 07777;
  fi.modTime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

std::vector<std::string> splitName(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

}  // namespace

FileInfo Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw SysError("lstat", path, errno);
  return infoOf(Base(path), st);
}

void Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw SysError("chmod", path, errno);
}

Root Root::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw SysError("open", path, err == ELOOP ? ENOTDIR : err);
  }
  return Root(fd, path);
}

Root& Root::operator=(Root&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

void Root::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Root::openParent(const std::string& name, const char* op, std::string& last) const {
  if (fd_ < 0) throw Error(std::string(op) + " " + name + ": root is closed", ErrorKind::Closed);
  if (!name.empty() && name[0] == '/') throw Error(std::string(op) + " " + name + ": path escapes from parent", ErrorKind::Invalid);
  auto parts = splitName(name);
  for (const auto& p : parts) {
    if (p == "..") throw Error(std::string(op) + " " + name + ": path escapes from parent", ErrorKind::Invalid);
  }
  if (parts.empty()) {
    last = ".";
    return fd_;
  }
  last = parts.back();
  int dir = fd_;
  for (size_t k = 0; k + 1 < parts.size(); k++) {
    int next = ::openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    bool link = false;
    if (next < 0 && (err == ELOOP || err == ENOTDIR)) {
      struct stat st;
      link = ::fstatat(dir, parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
    if (dir != fd_) ::close(dir);
    if (next < 0) {
      if (link) throw Error(std::string(op) + " " + name + ": path escapes from parent", ErrorKind::Invalid);
      throw SysError(op, name, err);
    }
    dir = next;
  }
  return dir;
}

namespace {

struct DirFd {
  int fd;
  int root;
  ~DirFd() {
    if (fd != root && fd >= 0) ::close(fd);
  }
};

}  // namespace

FileInfo Root::Lstat(const std::string& name) const {
  std::string last;
  DirFd d{openParent(name, "statat", last), fd_};
  struct stat st;
  if (::fstatat(d.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw SysError("statat", name, errno);
  return infoOf(last == "." ? Base(path_) : last, st);
}

void Root::Chmod(const std::string& name, mode_t mode) const {
  std::string last;
  DirFd d{openParent(name, "chmodat", last), fd_};
  struct stat st;
  if (::fstatat(d.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw SysError("chmodat", name, errno);
  if (S_ISLNK(st.st_mode)) return;  // links have no mode of their own here
  if (::fchmodat(d.fd, last.c_str(), mode, 0) != 0) throw SysError("chmodat", name, errno);
}

namespace {

// Reads the entries of the open folder fd (which it takes over).
std::vector<FileInfo> readDirFd(int fd, const std::string& name) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    throw SysError("readdirent", name, err);
  }
  std::vector<FileInfo> out;
  errno = 0;
  while (auto* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    out.push_back(infoOf(n, st));
  }
  ::closedir(dir);
  return out;
}

int openDirAt(int parent, const std::string& last) {
  return ::openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void walkFd(int parent, const std::string& last, const std::string& rel,
            const std::function<void(const std::string&, const FileInfo&)>& fn) {
  struct stat st;
  if (::fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  fn(rel, infoOf(last, st));
  if (!S_ISDIR(st.st_mode)) return;
  int fd = openDirAt(parent, last);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (auto* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const auto& n : names) walkFd(::dirfd(dir), n, rel == "." ? n : rel + "/" + n, fn);
  ::closedir(dir);
}

// The names in the open folder fd, which stays open; false with errno set on failure.
bool namesIn(int fd, std::vector<std::string>& out) {
  int own = ::dup(fd);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return false;
  }
  while (auto* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(dir);
  return true;
}

// Removes last inside parent with everything below it; false with errno set on failure.
// Iterative, holding one folder open at a time whatever the depth: the way back up is the
// folder's "..", checked to be the folder it came from, so a tree moved meanwhile is left alone.
bool removeAllAt(int parent, const std::string& last) {
  if (::unlinkat(parent, last.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  struct Level {
    std::string name;  // in the folder above
    dev_t dev;
    ino_t ino;
    std::vector<std::string> folders;  // still to go into
    bool failed = false;               // something below could not be removed
  };
  std::vector<Level> path;
  int firstErr = 0;
  auto fail = [&](int err) {
    if (!firstErr) firstErr = err;
    if (!path.empty()) path.back().failed = true;
  };
  int cur = -1;
  // Enters name below the open folder at (at); false when it cannot be opened.
  auto enter = [&](int at, const std::string& name) {
    int fd = openDirAt(at, name);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      if (err != ENOENT) fail(err);
      return false;
    }
    Level l{name, st.st_dev, st.st_ino, {}};
    std::vector<std::string> names;
    if (!namesIn(fd, names)) {
      fail(errno);
      ::close(fd);
      return false;
    }
    for (auto& n : names) {
      if (::unlinkat(fd, n.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno == EISDIR || errno == EPERM) {
        l.folders.push_back(std::move(n));
      } else {
        if (!firstErr) firstErr = errno;
        l.failed = true;
      }
    }
    if (cur >= 0 && cur != parent) ::close(cur);
    cur = fd;
    path.push_back(std::move(l));
    return true;
  };
  if (!enter(parent, last)) {
    errno = firstErr ? firstErr : errno;
    return firstErr == 0;
  }
  while (!path.empty()) {
    auto& top = path.back();
    if (!top.folders.empty()) {
      std::string next = std::move(top.folders.back());
      top.folders.pop_back();
      enter(cur, next);
      continue;
    }
    // Back up, then remove the folder just emptied.
    Level done = std::move(path.back());
    path.pop_back();
    int up = parent;
    if (!path.empty()) {
      up = ::openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (up < 0 || ::fstat(up, &st) != 0 || st.st_dev != path.back().dev || st.st_ino != path.back().ino) {
        int err = up < 0 ? errno : ENOENT;
        if (up >= 0) ::close(up);
        ::close(cur);
        errno = err;
        return false;
      }
    }
    ::close(cur);
    cur = up;
    if (done.failed) {
      if (!path.empty()) path.back().failed = true;
    } else if (::unlinkat(up, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      fail(errno);
    }
  }
  if (firstErr) {
    errno = firstErr;
    return false;
  }
  return true;
}

}  // namespace

std::vector<FileInfo> Root::ReadDir(const std::string& name) const {
  std::string last;
  DirFd d{openParent(name, "openat", last), fd_};
  // A descriptor of its own, so that listings on several threads do not share a position.
  int fd = openDirAt(d.fd, last);
  if (fd < 0) throw SysError("openat", name, errno == ELOOP ? ENOTDIR : errno);
  return readDirFd(fd, name);
}

void Root::Walk(const std::string& name, const std::function<void(const std::string&, const FileInfo&)>& fn) const {
  std::string last;
  DirFd d{openParent(name, "openat", last), fd_};
  walkFd(d.fd, last, name, fn);
}

void Root::RemoveAll(const std::string& name) const {
  std::string last;
  int parent;
  try {
    parent = openParent(name, "unlinkat", last);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::NotFound) return;
    throw;
  }
  DirFd d{parent, fd_};
  if (last == ".") throw Error("unlinkat " + name + ": invalid argument", ErrorKind::Invalid);
  if (!removeAllAt(d.fd, last)) throw SysError("unlinkat", name, errno);
}

FileLock::~FileLock() { ::close(fd_); }

std::unique_ptr<FileLock> TryLockFile(const std::string& path, std::string_view note, std::string& heldBy) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw SysError("open", path, errno);
  auto lock = std::make_unique<FileLock>(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) throw SysError("lock", path, err);
    heldBy.clear();
    char buf[512];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(heldBy.size()))) > 0 && heldBy.size() < 4096) {
      heldBy.append(buf, static_cast<size_t>(n));
    }
    return nullptr;
  }
  if (::ftruncate(fd, 0) == 0) {
    for (size_t off = 0; off < note.size();) {
      ssize_t n = ::pwrite(fd, note.data() + off, note.size() - off, static_cast<off_t>(off));
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  return lock;
}

}  // namespace kit

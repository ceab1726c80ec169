#include "packages/kit/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"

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

Error escapes(const char* op, const std::string& name) {
  std::string m = op;
  m += ' ';
  m += name;
  m += ": path escapes from parent";
  return Error(m, ErrorKind::Invalid);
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
  if (!name.empty() && name[0] == '/') throw escapes(op, name);
  auto parts = splitName(name);
  for (const auto& p : parts) {
    if (p == "..") throw escapes(op, name);
  }
  if (parts.empty()) {
    last.assign(1, '.');  // not = ".": GCC 12 warns falsely of an overlapping copy here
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
      if (link) throw escapes(op, name);
      throw SysError(op, name, err);
    }
    dir = next;
  }
  return dir;
}

namespace {

// A parent folder's descriptor: closed after use unless it is the root's own.
struct DirFd {
  DirFd(int fd, int root) : fd(fd), owned(fd != root ? fd : -1) {}
  int fd;
  Fd owned;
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

}  // namespace kit

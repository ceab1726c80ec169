#include "packages/kit/files.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <thread>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/paths.h"

namespace kit {

namespace {

bool isSep(char c) { return PathSeparators.find(c) != std::string_view::npos; }

}  // namespace

std::string Dir(const std::string& path) {
  auto slash = path.find_last_of(PathSeparators);
  if (slash == std::string::npos) return ".";
  size_t end = slash;
  while (end > 0 && isSep(path[end - 1])) end--;
  if (end == 0) return path.substr(0, 1);
  return path.substr(0, end);
}

std::string Base(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && isSep(p.back())) p.pop_back();
  auto slash = p.find_last_of(PathSeparators);
  if (slash == std::string::npos || (p.size() == 1 && isSep(p[0]))) return p;
  return p.substr(slash + 1);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (!isSep(out.back())) out += '/';
  while (!b.empty() && isSep(b.front())) b.remove_prefix(1);
  out += b;
  return out;
}

bool Exists(const std::string& path) {
  os::FileStat st;
  return os::Stat(path, st) == 0;
}

bool IsDir(const std::string& path) {
  os::FileStat st;
  return os::Stat(path, st) == 0 && st.IsDir();
}

void MkdirAll(const std::string& path, mode_t mode) {
  os::FileStat st;
  if (os::Stat(path, st) == 0) {
    if (st.IsDir()) return;
    throw SysError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") MkdirAll(parent, mode);
  if (os::Mkdir(path, mode) != 0) {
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

AtomicFile AtomicFile::Create(const std::string& path, const AtomicWrite& how) {
  std::string dir = Dir(path);
  if (!IsDir(dir)) MkdirAll(dir, how.dirMode);
  std::string tmp;
  int fd = -1;
  if (!how.tempPath.empty()) {
    tmp = how.tempPath;
    fd = os::Open(tmp, O_WRONLY | O_CREAT | O_TRUNC | os::kNoFollow, how.mode);
  } else {
    std::string prefix = how.tempPrefix.empty() ? "." + Base(path) + ".tmp-" : how.tempPrefix;
    for (int tries = 0; tries < 100; tries++) {
      tmp = JoinPath(dir, prefix + randomSuffix());
      fd = os::Open(tmp, O_WRONLY | O_CREAT | O_EXCL, how.mode);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) throw SysError("open", tmp, errno);
  AtomicFile f(path, tmp, fd, how);
  // The umask must not widen nor narrow what the caller asked for.
  if (os::Fchmod(fd, how.mode) != 0) throw SysError("chmod", tmp, errno);
  return f;
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), fd_(std::move(o.fd_)), how_(std::move(o.how_)) {
  o.tmp_.clear();
}

void AtomicFile::Write(std::string_view data) {
  if (!fd_) throw Error("write " + tmp_ + ": file already closed", ErrorKind::Closed);
  WriteAll(fd_.get(), data, tmp_);
}

void AtomicFile::Abort() noexcept {
  fd_.reset();
  if (!tmp_.empty()) os::Unlink(tmp_);
  tmp_.clear();
}

void AtomicFile::Commit() {
  if (!fd_) throw Error("commit " + path_ + ": file already closed", ErrorKind::Closed);
  auto fail = [&](const char* op, int err) {
    auto e = SysError(op, tmp_, err);
    Abort();
    return e;
  };
  if (os::Fsync(fd_.get()) != 0) throw fail("sync", errno);
  if (int err = fd_.Close()) throw fail("close", err);
  int err = 0;
  for (int attempt = 1;; attempt++) {
    err = os::Rename(tmp_, path_) == 0 ? 0 : errno;
    if (err == 0) break;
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
  Fd dir(os::Open(Dir(path_), O_RDONLY | os::kDirectory));
  if (dir) os::Fsync(dir.get());
}

void WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  Fd fd(os::Open(path, O_WRONLY | O_CREAT | O_EXCL | os::kNoFollow, mode));
  if (!fd) throw SysError("open", path, errno);
  try {
    WriteAll(fd.get(), data, path);
    if (os::Fsync(fd.get()) != 0) throw SysError("sync", path, errno);
  } catch (...) {
    fd.reset();
    os::Unlink(path);
    throw;
  }
  if (int err = fd.Close()) throw SysError("close", path, err);
}

std::string ReadFile(const std::string& path) {
  Fd f(os::Open(path, O_RDONLY));
  if (!f) throw SysError("open", path, errno);
  return ReadAll(f.get(), path);
}

void RemoveIfExists(const std::string& path) {
  if (os::Unlink(path) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) {
    if (os::Rmdir(path) == 0 || errno == ENOENT) return;
  }
  throw SysError("remove", path, errno);
}

}  // namespace kit

namespace kit {

std::unique_ptr<FileLock> TryLockFile(const std::string& path, std::string_view note, std::string& heldBy) {
  int fd = os::Open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) throw SysError("open", path, errno);
  auto lock = std::make_unique<FileLock>(fd);
  if (os::LockFile(fd, true, false) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) throw SysError("lock", path, err);
    heldBy.clear();
    char buf[512];
    ssize_t n;
    while ((n = os::Pread(fd, buf, sizeof buf, int64_t(heldBy.size()))) > 0 && heldBy.size() < 4096) {
      heldBy.append(buf, static_cast<size_t>(n));
    }
    return nullptr;
  }
  if (os::Ftruncate(fd, 0) == 0) {
    for (size_t off = 0; off < note.size();) {
      ssize_t n = os::Pwrite(fd, note.data() + off, note.size() - off, int64_t(off));
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  return lock;
}

}  // namespace kit

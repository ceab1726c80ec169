// The POSIX calls of posix_windows.h over Win32, with UTF-8 paths.
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "posix_windows.h"

namespace {

// A POSIX descriptor carries bytes: what is opened without a mode of its own is binary here too,
// not text whose line ends gain a CR and which a Ctrl-Z cuts short.
[[maybe_unused]] const int binaryFiles = _fmode = _O_BINARY;

std::wstring wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  w.resize(wcslen(w.c_str()));
  return w;
}

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? size_t(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(strlen(s.c_str()));
  return s;
}

int setErrno(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    case ERROR_PRIVILEGE_NOT_HELD: errno = EPERM; break;
    default: errno = EIO;
  }
  return -1;
}

timespec fromFileTime(FILETIME ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100 ns steps since 1601.
  long long t = (long long)(u.QuadPart) - 116444736000000000LL;
  timespec ts;
  ts.tv_sec = t / 10000000;
  ts.tv_nsec = long(t % 10000000) * 100;
  if (ts.tv_nsec < 0) {
    ts.tv_sec--;
    ts.tv_nsec += 1000000000;
  }
  return ts;
}

void fill(struct qorv_stat* st, DWORD attrs, FILETIME a, FILETIME m, FILETIME c, unsigned long long size, bool link) {
  memset(st, 0, sizeof *st);
  unsigned mode = link ? S_IFLNK : (attrs & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR : S_IFREG;
  unsigned perm = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) perm |= 0111;
  st->st_mode = mode | perm;
  st->st_nlink = 1;
  st->st_size = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : (long long)size;
  st->st_atim = fromFileTime(a);
  st->st_mtim = fromFileTime(m);
  st->st_ctim = fromFileTime(c);
  st->st_atime = st->st_atim.tv_sec;
  st->st_mtime = st->st_mtim.tv_sec;
  st->st_ctime = st->st_ctim.tv_sec;
}

int statPath(const char* path, struct qorv_stat* st, bool follow) {
  std::wstring w = wide(path);
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return setErrno(GetLastError());
  bool link = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (link && follow) {
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return setErrno(GetLastError());
    BY_HANDLE_FILE_INFORMATION i;
    BOOL ok = GetFileInformationByHandle(h, &i);
    CloseHandle(h);
    if (!ok) return setErrno(GetLastError());
    fill(st, i.dwFileAttributes, i.ftLastAccessTime, i.ftLastWriteTime, i.ftCreationTime,
         (unsigned long long)i.nFileSizeHigh << 32 | i.nFileSizeLow, false);
    return 0;
  }
  fill(st, d.dwFileAttributes, d.ftLastAccessTime, d.ftLastWriteTime, d.ftCreationTime,
       (unsigned long long)d.nFileSizeHigh << 32 | d.nFileSizeLow, link);
  return 0;
}

HANDLE handleOf(int fd) {
  intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : HANDLE(h);
}

}  // namespace

extern "C" {

int qorv_stat(const char* path, struct qorv_stat* st) { return statPath(path, st, true); }
int qorv_lstat(const char* path, struct qorv_stat* st) { return statPath(path, st, false); }

int qorv_fstat(int fd, struct qorv_stat* st) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(h, &i)) {
    // A pipe or a console: no file information.
    memset(st, 0, sizeof *st);
    st->st_mode = GetFileType(h) == FILE_TYPE_CHAR ? S_IFCHR : _S_IFIFO;
    return 0;
  }
  fill(st, i.dwFileAttributes, i.ftLastAccessTime, i.ftLastWriteTime, i.ftCreationTime,
       (unsigned long long)i.nFileSizeHigh << 32 | i.nFileSizeLow, false);
  return 0;
}

int qorv_rename(const char* from, const char* to) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return setErrno(GetLastError());
}

int fsync(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (FlushFileBuffers(h)) return 0;
  // Folders and read-only handles cannot be flushed; there is nothing of theirs to lose.
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE) return 0;
  return setErrno(e);
}

int fcntl(int fd, int cmd, ...) {
  if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) return _dup(fd);
  return 0;
}

// Owner bits mean nothing to Windows files (the folder's access list decides).
int fchmod(int, int) { return 0; }

int flock(int fd, int op) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A range far past the end, so the holder's note stays readable by the others.
  OVERLAPPED o = {};
  o.Offset = 0;
  o.OffsetHigh = 0x7FFFFFF0;
  if (op & LOCK_UN) return UnlockFileEx(h, 0, 1, 0, &o) ? 0 : setErrno(GetLastError());
  DWORD flags = (op & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (op & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(h, flags, 0, 1, 0, &o)) return 0;
  DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return setErrno(e);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  HANDLE h = handleOf(fd);
  OVERLAPPED o = {};
  o.Offset = DWORD(off);
  o.OffsetHigh = DWORD((unsigned long long)off >> 32);
  DWORD got = 0;
  if (!ReadFile(h, buf, DWORD(n), &got, &o)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return setErrno(GetLastError());
  }
  return ssize_t(got);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  HANDLE h = handleOf(fd);
  OVERLAPPED o = {};
  o.Offset = DWORD(off);
  o.OffsetHigh = DWORD((unsigned long long)off >> 32);
  DWORD put = 0;
  if (!WriteFile(h, buf, DWORD(n), &put, &o)) return setErrno(GetLastError());
  return ssize_t(put);
}

ssize_t readlink(const char* path, char* buf, size_t n) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return setErrno(GetLastError());
  wchar_t w[MAX_PATH * 4];
  DWORD k = GetFinalPathNameByHandleW(h, w, DWORD(std::size(w)), FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (k == 0 || k >= std::size(w)) return setErrno(GetLastError());
  std::string s = utf8(w);
  if (s.rfind("\\\\?\\", 0) == 0) s = s.substr(4);
  size_t m = s.size() < n ? s.size() : n;
  memcpy(buf, s.data(), m);
  return ssize_t(m);
}

int symlink(const char* target, const char* path) {
  std::wstring t = wide(target);
  for (auto& c : t) {
    if (c == L'/') c = L'\\';
  }
  DWORD attrs = GetFileAttributesW(t.c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (CreateSymbolicLinkW(wide(path).c_str(), t.c_str(), flags)) return 0;
  return setErrno(GetLastError());
}

char* realpath(const char* path, char* resolved) {
  std::wstring w = wide(path);
  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) {
    setErrno(GetLastError());
    return nullptr;
  }
  wchar_t full[MAX_PATH * 4];
  DWORD k = GetFullPathNameW(w.c_str(), DWORD(std::size(full)), full, nullptr);
  if (k == 0 || k >= std::size(full)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::string s = utf8(full);
  if (!resolved) return strdup(s.c_str());
  size_t m = s.size() < MAX_PATH - 1 ? s.size() : MAX_PATH - 1;
  memcpy(resolved, s.data(), m);
  resolved[m] = '\0';
  return resolved;
}

time_t timegm(struct tm* tm) { return _mkgmtime(tm); }

// The C runtime's copy and the process's own block both change, so children see it too.
int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  if (_putenv_s(name, value) != 0) return -1;
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  return 0;
}

int unsetenv(const char* name) {
  if (_putenv_s(name, "") != 0) return -1;
  SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  return 0;
}

char* mkdtemp(char* pattern) {
  size_t n = strlen(pattern);
  if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; tries++) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    unsigned long long v = (unsigned long long)t.QuadPart * 6364136223846793005ULL + GetCurrentThreadId() + tries;
    for (size_t i = n - 6; i < n; i++) {
      pattern[i] = letters[v % 36];
      v /= 36;
    }
    if (CreateDirectoryW(wide(pattern).c_str(), nullptr)) return pattern;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      setErrno(GetLastError());
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

}  // extern "C"

#include <termios.h>

extern "C" {

int tcgetattr(int fd, struct termios* t) {
  DWORD mode = 0;
  if (!GetConsoleMode(handleOf(fd), &mode)) {
    errno = ENOTTY;
    return -1;
  }
  memset(t, 0, sizeof *t);
  if (mode & ENABLE_ECHO_INPUT) t->c_lflag |= ECHO;
  return 0;
}

int tcsetattr(int fd, int, const struct termios* t) {
  HANDLE h = handleOf(fd);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) {
    errno = ENOTTY;
    return -1;
  }
  mode = (t->c_lflag & ECHO) ? mode | ENABLE_ECHO_INPUT : mode & ~DWORD(ENABLE_ECHO_INPUT);
  return SetConsoleMode(h, mode) ? 0 : -1;
}

}  // extern "C"

int qorv_stat(const wchar_t* path, struct qorv_stat* st) { return qorv_stat(utf8(path).c_str(), st); }
int qorv_lstat(const wchar_t* path, struct qorv_stat* st) { return qorv_lstat(utf8(path).c_str(), st); }
int qorv_rename(const wchar_t* from, const wchar_t* to) {
  if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return setErrno(GetLastError());
}

// The file-system calls over Win32's wide functions. Descriptors are the C runtime's, made from
// handles opened with every sharing right, so that a file held open can still be renamed over or
// removed as on POSIX.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>

#include "packages/kit/os/fs.h"
#include "packages/kit/os/win.h"

#include <winioctl.h>

namespace kit::os {

namespace {

// What the C runtime opens without a mode of its own is binary too, as a POSIX descriptor is: no
// CR added to line ends, no read cut short at a Ctrl-Z.
[[maybe_unused]] const int binaryFiles = _fmode = _O_BINARY;

// Not in every SDK's headers: the tag of a unix-domain socket's file.
constexpr DWORD reparseTagUnixSocket = 0x80000023;
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int fail(DWORD e) {
  errno = ErrnoOf(e);
  return -1;
}

int failLast() { return fail(GetLastError()); }

HANDLE handleOf(int fd) {
  intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : HANDLE(h);
}

std::chrono::system_clock::time_point timeOf(FILETIME ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100 ns steps since 1601.
  long long t = static_cast<long long>(u.QuadPart) - 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(t) * 100));
}

void fill(const BY_HANDLE_FILE_INFORMATION& i, DWORD tag, FileStat& out) {
  using T = FileStat::Type;
  bool dir = (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool reparse = (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse && tag == reparseTagUnixSocket) {
    out.type = T::socket;
  } else if (reparse && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    out.type = T::link;
  } else {
    out.type = dir ? T::directory : T::regular;
  }
  bool readOnly = (i.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.perm = readOnly ? 0444 : 0666;
  if (dir) out.perm |= 0111;
  out.size = dir ? 0 : static_cast<int64_t>(static_cast<uint64_t>(i.nFileSizeHigh) << 32 | i.nFileSizeLow);
  out.modTime = timeOf(i.ftLastWriteTime);
  out.device = i.dwVolumeSerialNumber;
  out.inode = static_cast<uint64_t>(i.nFileIndexHigh) << 32 | i.nFileIndexLow;
  out.links = i.nNumberOfLinks;
}

int statHandle(HANDLE h, FileStat& out) {
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(h, &i)) {
    // A pipe or a console has no file information.
    DWORD kind = GetFileType(h);
    if (kind == FILE_TYPE_PIPE || kind == FILE_TYPE_CHAR) {
      out = FileStat{};
      out.type = kind == FILE_TYPE_PIPE ? FileStat::Type::fifo : FileStat::Type::charDevice;
      out.perm = 0666;
      return 0;
    }
    return failLast();
  }
  DWORD tag = 0;
  if (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO t;
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t)) tag = t.ReparseTag;
  }
  fill(i, tag, out);
  return 0;
}

HANDLE openForInfo(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

int statPath(const std::string& path, FileStat& out, bool follow) {
  HANDLE h = openForInfo(path, follow);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A file no one may open (the paging file) still has attributes.
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (e != ERROR_SHARING_VIOLATION || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d))
      return fail(e);
    BY_HANDLE_FILE_INFORMATION i = {};
    i.dwFileAttributes = d.dwFileAttributes;
    i.ftLastWriteTime = d.ftLastWriteTime;
    i.nFileSizeHigh = d.nFileSizeHigh;
    i.nFileSizeLow = d.nFileSizeLow;
    i.nNumberOfLinks = 1;
    fill(i, 0, out);
    return 0;
  }
  int r = statHandle(h, out);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (r != 0) errno = ErrnoOf(e);
  return r;
}

// The descriptor of a handle, which it then owns.
int adopt(HANDLE h, int crtFlags) {
  int fd = _open_osfhandle(intptr_t(h), crtFlags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

struct ReparseBuffer {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset, substituteLength, printOffset, printLength;
  // Symbolic links have a flags word here; mount points go straight to the names.
  ULONG flags;
};

}  // namespace

int Stat(const std::string& path, FileStat& out) { return statPath(path, out, true); }
int Lstat(const std::string& path, FileStat& out) { return statPath(path, out, false); }

int Fstat(int fd, FileStat& out) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return statHandle(h, out);
}

int Open(const std::string& path, int flags, int mode) {
  int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  DWORD want = access == O_WRONLY ? GENERIC_WRITE : access == O_RDWR ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  int crt = access == O_RDONLY ? _O_RDONLY : 0;
  if (flags & O_APPEND) {
    // Writes go to the end whatever the position, as POSIX's append does.
    want = (want & ~DWORD(GENERIC_WRITE)) | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    crt |= _O_APPEND;
  }
  DWORD how = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) {
    how = CREATE_NEW;
  } else if ((flags & O_CREAT) && (flags & O_TRUNC)) {
    how = CREATE_ALWAYS;
  } else if (flags & O_CREAT) {
    how = OPEN_ALWAYS;
  } else if (flags & O_TRUNC) {
    how = TRUNCATE_EXISTING;
  }
  DWORD attrs = FILE_ATTRIBUTE_NORMAL;
  if ((flags & O_CREAT) && !(mode & 0200)) attrs = FILE_ATTRIBUTE_READONLY;
  if (flags & kDirectory) attrs |= FILE_FLAG_BACKUP_SEMANTICS;
  if (flags & kNoFollow) attrs |= FILE_FLAG_OPEN_REPARSE_POINT;
  std::wstring w = Wide(path);
  HANDLE h = CreateFileW(w.c_str(), want, shareAll, nullptr, how, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // POSIX says what kind of thing was in the way.
    DWORD a = GetFileAttributesW(w.c_str());
    if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EISDIR;
      return -1;
    }
    return fail(e);
  }
  if (flags & (kDirectory | kNoFollow)) {
    FileStat st;
    if (statHandle(h, st) != 0) {
      int err = errno;
      CloseHandle(h);
      errno = err;
      return -1;
    }
    int err = 0;
    if ((flags & kNoFollow) && st.IsLink()) err = ELOOP;
    if ((flags & kDirectory) && !st.IsDir()) err = ENOTDIR;
    if (err) {
      CloseHandle(h);
      errno = err;
      return -1;
    }
  }
  return adopt(h, crt);
}

int Dup(int fd) {
  HANDLE h = handleOf(fd);
  HANDLE copy;
  if (h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    errno = EBADF;
    return -1;
  }
  return adopt(copy, 0);
}

int Mkdir(const std::string& path, int) { return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : failLast(); }

int Rmdir(const std::string& path) { return RemoveDirectoryW(Wide(path).c_str()) ? 0 : failLast(); }

int Unlink(const std::string& path) {
  std::wstring w = Wide(path);
  if (DeleteFileW(w.c_str())) return 0;
  DWORD e = GetLastError();
  // POSIX removes a read-only file; only the folder's rights decide.
  DWORD a = GetFileAttributesW(w.c_str());
  if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
      !(a & FILE_ATTRIBUTE_DIRECTORY) && SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
    if (DeleteFileW(w.c_str())) return 0;
    e = GetLastError();
    SetFileAttributesW(w.c_str(), a);
  }
  if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return -1;
  }
  return fail(e);
}

namespace {

// The NT form of a path ("\??\C:\x"), which a rename by handle takes.
std::wstring ntPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"";
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return L"";
  full.resize(n);
  if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// POSIX's rename replaces a file that others hold open; Windows does so only with its POSIX
// semantics (Windows 10 1607 and later) and a rename by handle.
bool renamePosix(const std::wstring& from, const std::wstring& to) {
  std::wstring target = ntPath(to);
  if (target.empty()) return false;
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, shareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t bytes = target.size() * sizeof(wchar_t);
  std::string buf(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  // FileRenameInfoEx, which not every SDK's headers name.
  BOOL ok = SetFileInformationByHandle(h, FILE_INFO_BY_HANDLE_CLASS(22), info, DWORD(buf.size()));
  CloseHandle(h);
  return ok;
}

}  // namespace

int Rename(const std::string& from, const std::string& to) {
  std::wstring f = Wide(from), t = Wide(to);
  if (renamePosix(f, t)) return 0;
  // Older systems (and Wine) know no such rename: their own replaces a file no one holds open,
  // and says best why a rename fails.
  if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return failLast();
}

int Chmod(const std::string& path, int mode) {
  std::wstring w = Wide(path);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return failLast();
  DWORD want = (mode & 0200) ? a & ~DWORD(FILE_ATTRIBUTE_READONLY) : a | FILE_ATTRIBUTE_READONLY;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return 0;
  if (want == a) return 0;
  return SetFileAttributesW(w.c_str(), want) ? 0 : failLast();
}

int Fchmod(int fd, int) {
  if (handleOf(fd) == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int Fsync(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (FlushFileBuffers(h)) return 0;
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE) return 0;
  return fail(e);
}

namespace {

// A read or write at an offset moves a synchronous handle's position, which POSIX's pread and
// pwrite leave: it is put back (a plain read or write by another thread in between is not
// guarded against, which the callers never do).
ssize_t positioned(int fd, int64_t offset, const std::function<BOOL(HANDLE, OVERLAPPED*, DWORD*)>& io) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  LARGE_INTEGER zero = {}, at = {};
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return failLast();
  OVERLAPPED o = {};
  o.Offset = DWORD(uint64_t(offset));
  o.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD done = 0;
  BOOL ok = io(h, &o, &done);
  DWORD e = GetLastError();
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  if (!ok) {
    if (e == ERROR_HANDLE_EOF) return 0;
    return fail(e);
  }
  return ssize_t(done);
}

DWORD chunk(size_t n) { return DWORD(n > 0x40000000 ? 0x40000000 : n); }

}  // namespace

ssize_t Pread(int fd, void* buf, size_t n, int64_t offset) {
  return positioned(fd, offset, [&](HANDLE h, OVERLAPPED* o, DWORD* got) { return ReadFile(h, buf, chunk(n), got, o); });
}

ssize_t Pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  return positioned(fd, offset, [&](HANDLE h, OVERLAPPED* o, DWORD* put) { return WriteFile(h, buf, chunk(n), put, o); });
}

int Ftruncate(int fd, int64_t size) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) ? 0 : failLast();
}

namespace {

// One byte far past any real end, so that the lock keeps no one from reading the file's
// content (a holder's note stays readable).
OVERLAPPED lockRange() {
  OVERLAPPED o = {};
  o.OffsetHigh = 0x7FFFFFF0;
  return o;
}

}  // namespace

int LockFile(int fd, bool exclusive, bool wait) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED o = lockRange();
  DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(h, flags, 0, 1, 0, &o)) return 0;
  DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return fail(e);
}

int UnlockFile(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED o = lockRange();
  return UnlockFileEx(h, 0, 1, 0, &o) ? 0 : failLast();
}

int Readlink(const std::string& path, std::string& target) {
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failLast();
  alignas(8) unsigned char buf[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) {
    // Not a reparse point at all: POSIX's "not a link".
    if (e == ERROR_NOT_A_REPARSE_POINT) {
      errno = EINVAL;
      return -1;
    }
    return fail(e);
  }
  auto* r = reinterpret_cast<const ReparseBuffer*>(buf);
  const unsigned char* names;
  if (r->tag == IO_REPARSE_TAG_SYMLINK) {
    names = buf + sizeof(ReparseBuffer);
  } else if (r->tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = buf + offsetof(ReparseBuffer, flags);
  } else {
    errno = EINVAL;
    return -1;
  }
  auto name = [&](USHORT off, USHORT len) {
    if (names + off + len > buf + got) return std::wstring();
    std::wstring w(len / sizeof(wchar_t), L'\0');
    std::memcpy(w.data(), names + off, len);
    return w;
  };
  std::wstring w = name(r->printOffset, r->printLength);
  if (w.empty()) {
    w = name(r->substituteOffset, r->substituteLength);
    if (w.rfind(L"\\??\\", 0) == 0) w = w.substr(4);
  }
  target = Utf8(w);
  return 0;
}

int Symlink(const std::string& target, const std::string& path) {
  std::wstring t = Wide(target);
  for (auto& c : t) {
    if (c == L'/') c = L'\\';
  }
  // A link to a folder is made as one; a relative target is judged from the link's folder.
  std::wstring judged = t;
  std::wstring p = Wide(path);
  bool absolute = t.size() >= 2 && (t[1] == L':' || (t[0] == L'\\' && t[1] == L'\\'));
  if (!absolute) {
    size_t slash = p.find_last_of(L"\\/");
    if (slash != std::wstring::npos) judged = p.substr(0, slash + 1) + t;
  }
  DWORD a = GetFileAttributesW(judged.c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(p.c_str(), t.c_str(), flags) ? 0 : failLast();
}

int Link(const std::string& from, const std::string& to) {
  return CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr) ? 0 : failLast();
}

int Realpath(const std::string& path, std::string& out) {
  HANDLE h = openForInfo(path, true);
  if (h == INVALID_HANDLE_VALUE) return failLast();
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, w.data(), DWORD(w.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return fail(e);
    }
    if (n < w.size()) {
      w.resize(n);
      break;
    }
    w.resize(n + 1);
  }
  CloseHandle(h);
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    w = L"\\\\" + w.substr(8);
  } else if (w.rfind(L"\\\\?\\", 0) == 0) {
    w = w.substr(4);
  }
  out = Utf8(w);
  return 0;
}

int MkdirTemp(const std::string& pattern, std::string& dir) {
  if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string p = pattern;
  for (int tries = 0; tries < 100; tries++) {
    for (size_t i = p.size() - 6; i < p.size(); i++) p[i] = letters[rd() % 36];
    if (CreateDirectoryW(Wide(p).c_str(), nullptr)) {
      dir = std::move(p);
      return 0;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return failLast();
  }
  errno = EEXIST;
  return -1;
}

int ReadDir(const std::string& path, std::vector<std::string>& names) {
  std::wstring w = Wide(path);
  if (!w.empty() && w.back() != L'\\' && w.back() != L'/') w += L'\\';
  w += L'*';
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(w.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A file in place of the folder (systems differ in what they call it).
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = ENOTDIR;
      return -1;
    }
    // An empty drive's root has not even "." and "..".
    if (a != INVALID_FILE_ATTRIBUTES && e == ERROR_FILE_NOT_FOUND) {
      names.clear();
      return 0;
    }
    return fail(e);
  }
  names.clear();
  do {
    std::wstring_view n = d.cFileName;
    if (n != L"." && n != L"..") names.push_back(Utf8(n));
  } while (FindNextFileW(h, &d));
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return fail(e);
  return 0;
}

}  // namespace kit::os

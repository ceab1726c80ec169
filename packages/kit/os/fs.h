#pragma once
// The file-system calls of the shared sources, with UTF-8 paths and POSIX's meaning on every
// system (Windows gets its wide calls). Each fails as its POSIX namesake does: -1 with errno set,
// so RetryEINTR and kit::SysError apply unchanged.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kit::os {

// What stat tells of a file.
struct FileStat {
  // device is a block device; a terminal, a console or /dev/null is a charDevice.
  enum class Type { regular, directory, link, socket, fifo, device, charDevice, other };
  Type type = Type::other;
  // Permission bits with the set-id and sticky bits (07777). Windows: 0666 or 0444 (read-only),
  // folders 0777 or 0555.
  uint32_t perm = 0;
  int64_t size = 0;
  std::chrono::system_clock::time_point modTime;
  // One file has one (device, inode) pair (Windows: the volume's serial and the file's index).
  uint64_t device = 0, inode = 0;
  uint64_t links = 0;

  bool IsRegular() const { return type == Type::regular; }
  bool IsDir() const { return type == Type::directory; }
  bool IsLink() const { return type == Type::link; }
  bool IsSocket() const { return type == Type::socket; }
};

int Stat(const std::string& path, FileStat& out);
// Describes a final link itself.
int Lstat(const std::string& path, FileStat& out);
int Fstat(int fd, FileStat& out);

// Open's flags: O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC and O_APPEND from <fcntl.h>,
// with these. A descriptor is never inherited by children, never becomes a controlling terminal
// and is binary (no line-end translation) on every system.
inline constexpr int kNoFollow = 1 << 24;   // a final link fails with ELOOP
inline constexpr int kDirectory = 1 << 25;  // anything but a folder fails with ENOTDIR
// Opens without waiting for a fifo's other end, then makes the descriptor blocking again.
inline constexpr int kNoWait = 1 << 26;
int Open(const std::string& path, int flags, int mode = 0666);
// A second descriptor of the same open file, not inherited by children.
int Dup(int fd);

int Mkdir(const std::string& path, int mode);
int Rmdir(const std::string& path);
int Unlink(const std::string& path);
// Replaces a file that is there (Windows' own rename refuses to).
int Rename(const std::string& from, const std::string& to);
// Owner bits mean nothing to Windows files (a folder's access list decides): there both succeed
// and change at most the read-only attribute.
int Chmod(const std::string& path, int mode);
int Fchmod(int fd, int mode);
// Folders and read-only descriptors have nothing to flush on Windows and succeed.
int Fsync(int fd);
ssize_t Pread(int fd, void* buf, size_t n, int64_t offset);
ssize_t Pwrite(int fd, const void* buf, size_t n, int64_t offset);
// Cuts or extends the file to size bytes; the position stays.
int Ftruncate(int fd, int64_t size);

// A lock on a whole file between processes; a held lock fails with EWOULDBLOCK when wait is
// false. The lock goes with the descriptor.
int LockFile(int fd, bool exclusive, bool wait);
int UnlockFile(int fd);

int Readlink(const std::string& path, std::string& target);
int Symlink(const std::string& target, const std::string& path);
int Link(const std::string& from, const std::string& to);
// The absolute path without links, "." or ".." of an existing path.
int Realpath(const std::string& path, std::string& out);
// Makes a new folder from pattern, whose last six characters are "XXXXXX", and puts its path in
// dir.
int MkdirTemp(const std::string& pattern, std::string& dir);
// The names in a folder, without "." and "..", in no set order.
int ReadDir(const std::string& path, std::vector<std::string>& names);

}  // namespace kit::os

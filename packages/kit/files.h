#pragma once
// Files that hold credentials or state: written whole or not at all, owner-only.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/fd.h"

namespace kit {

class Context;

// Writes data to a temporary file beside path, syncs it and renames it over path, so a reader
// sees the old content or the new, never a part. The file gets mode (0600 by default); a
// missing parent folder is created with dirMode (0700). Throws kit::Error ("open /x: ...").
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                     mode_t dirMode = 0700);

struct AtomicWrite {
  mode_t mode = 0600;
  mode_t dirMode = 0700;  // for a missing parent folder
  // The temporary file's name: this prefix and a random number (".config-" gives
  // ".config-123456789"); empty means "." + the target's name + ".tmp-".
  std::string tempPrefix;
  // Rename attempts in all, renameWait apart (a reader on another system may hold the target
  // open for a moment); the last attempt's error is thrown.
  int renameAttempts = 1;
  std::chrono::milliseconds renameWait{50};
  // Waits between attempts end early when this context ends (then the last error is thrown).
  const Context* ctx = nullptr;
  // A fixed temporary file instead (replacing an older one of that name): for a file that has
  // one writer at a time, so a crash leaves one known leftover instead of many.
  std::string tempPath = {};
};
void WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWrite& how);

// A file written in steps and put in place whole: what is written goes to a temporary file
// beside path, and Commit syncs it and renames it over path. Dropped without Commit (a failed
// write, an exception on the way), the temporary file is removed and path stays as it was.
class AtomicFile {
 public:
  // Makes the temporary file (and a missing parent folder). Throws "open TMP: ...".
  static AtomicFile Create(const std::string& path, const AtomicWrite& how = {});
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { Abort(); }

  // Throws "write TMP: ...".
  void Write(std::string_view data);
  // The temporary file's descriptor, for data that comes from another descriptor or library.
  int Descriptor() const { return fd_.get(); }
  const std::string& TempPath() const { return tmp_; }
  const std::string& Path() const { return path_; }
  // Syncs, closes and renames over the target, then syncs the folder. Throws "sync TMP: ...",
  // "rename TMP PATH: ..."; after a failure the temporary file is gone too.
  void Commit();
  // Removes the temporary file; nothing after Commit.
  void Abort() noexcept;

 private:
  AtomicFile(std::string path, std::string tmp, int fd, AtomicWrite how)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd), how_(std::move(how)) {}
  std::string path_, tmp_;
  Fd fd_;
  AtomicWrite how_;
};

// Creates path, which must not exist yet, with mode, writes data and syncs it; a failed write
// removes the file. Throws kit::Error (AlreadyExists kind for an existing path).
void WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode = 0600);

// An exclusive lock on a file, held until the value goes (or the process ends).
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}

 private:
  Fd fd_;
};

// Locks path (created 0600 when missing) and writes note into it, so that a process that finds
// it held can say who holds it. When another process holds it: nullptr, with that holder's note
// in heldBy. Throws kit::Error when the file cannot be opened.
std::unique_ptr<FileLock> TryLockFile(const std::string& path, std::string_view note, std::string& heldBy);

// Creates path and every missing parent with mode (like Go's os.MkdirAll); an existing folder
// is fine, an existing file is an error ("mkdir /x: not a directory").
void MkdirAll(const std::string& path, mode_t mode = 0700);

// The whole content of path; throws kit::Error with kind NotFound for a missing file.
std::string ReadFile(const std::string& path);

// True when path names anything (a broken link counts as absent).
bool Exists(const std::string& path);
bool IsDir(const std::string& path);

// Removes a file or an empty folder; a missing path is not an error.
void RemoveIfExists(const std::string& path);

// The folder part of a slash path ("/a/b" -> "/a", "b" -> ".") and the last element.
std::string Dir(const std::string& path);
std::string Base(const std::string& path);
// Joins elements with "/" (empty elements are skipped).
std::string JoinPath(std::string_view a, std::string_view b);

// What lstat tells of one entry (a link is described, never followed).
struct FileInfo {
  std::string name;  // the last element
  bool isDir = false;
  bool isLink = false;
  bool isRegular = false;
  bool isSocket = false;
  int64_t size = 0;
  mode_t mode = 0;  // permission bits
  std::chrono::system_clock::time_point modTime;
};

// Describes path without following a final link; throws "lstat PATH: ..." (NotFound kind when
// missing).
FileInfo Lstat(const std::string& path);
void Chmod(const std::string& path, mode_t mode);

// A folder opened once, inside which every operation stays: names are relative, "..", absolute
// names and links are refused on the way ("openat a/b: path escapes from parent"), so nothing
// outside the folder is reached even when links inside point out of it.
class Root {
 public:
  // Throws "open PATH: ..." (NotFound kind when missing, "not a directory" for a file or link).
  static Root Open(const std::string& path);
  Root(Root&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  Root& operator=(Root&& o) noexcept;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root() { Close(); }
  void Close() noexcept;
  const std::string& Path() const { return path_; }

  // The entries of a folder inside the root ("." for the root itself), in no set order.
  std::vector<FileInfo> ReadDir(const std::string& name = ".") const;
  FileInfo Lstat(const std::string& name) const;
  void Chmod(const std::string& name, mode_t mode) const;
  // Calls fn for name and, when it is a folder, everything below it (links are reported, not
  // followed; folders that cannot be read are reported but not entered). rel is relative to
  // the root.
  void Walk(const std::string& name, const std::function<void(const std::string& rel, const FileInfo&)>& fn) const;
  // Removes name with everything below it; a missing name is not an error.
  void RemoveAll(const std::string& name) const;

 private:
  explicit Root(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Opens the folder that holds name's last element, walking the elements without following
  // links; gives its descriptor (owned by the caller unless it is the root's own) and the last
  // element.
  int openParent(const std::string& name, const char* op, std::string& last) const;
  int fd_ = -1;
  std::string path_;
};

}  // namespace kit

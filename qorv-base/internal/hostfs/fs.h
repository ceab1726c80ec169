#pragma once
// Operations on the host's files for the file browser: absolute paths, the daemon account's
// rights, no jail of their own. Every answer is a JSON text; every failure carries its status.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/json.h"
#include "packages/kit/os/fs.h"

namespace qorv::hostfs {

// The request of every operation; an operation ignores the members it does not use.
struct FsRequest {
  std::string path = {};
  std::string source = {};
  std::vector<std::string> sources = {};
  std::string destination = {};
  std::string content = {};
  std::string format = {};
  bool overwrite = false;
  bool parents = false;
  bool head = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("path", &FsRequest::path),
      kit::Field("source", &FsRequest::source),
      kit::Field("sources", &FsRequest::sources),
      kit::Field("destination", &FsRequest::destination),
      kit::Field("content", &FsRequest::content),
      kit::Field("format", &FsRequest::format),
      kit::Field("overwrite", &FsRequest::overwrite),
      kit::Field("parents", &FsRequest::parents),
      kit::Field("head", &FsRequest::head),
  };
};

struct FileEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  bool isSymlink = false;
  int64_t size = 0;
  std::chrono::system_clock::time_point modified;
  std::string mode;
  std::string target;
  bool escaped = false;  // path is in the escaped form: the name is not UTF-8
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &FileEntry::name),
      kit::Field("path", &FileEntry::path),
      kit::Field("isDir", &FileEntry::isDir),
      kit::Field("isSymlink", &FileEntry::isSymlink),
      kit::Field("size", &FileEntry::size),
      kit::Field("modified", &FileEntry::modified),
      kit::Field("mode", &FileEntry::mode),
      kit::Field("target", &FileEntry::target, kit::OmitEmpty),
      kit::Field("escaped", &FileEntry::escaped, kit::OmitEmpty),
  };
};

// A failure with a status of its own (413, 415, ...).
class StatusError : public kit::Error {
 public:
  StatusError(int status, const std::string& message) : kit::Error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The status of a failure: its own, else by kind (missing 404, refused 403, taken 409), else 400.
int statusFor(const std::exception& e);

// The outcome of one operation: 200 with the answer's JSON, or the failure's status and text.
struct Outcome {
  int status = 200;
  std::string json;   // the answer, on success
  std::string error;  // the failure's text
};

// Runs one operation by name: list, stat, read, write, mkdir, move, copy, delete, compress,
// extract. Never throws.
Outcome performFS(std::string_view op, FsRequest in);

// An operation's path: "" is "/", a relative path is taken from the working folder, then cleaned.
// A NUL byte in it is refused (400). A path in the escaped form is decoded first. On Windows a
// path may begin with a drive (C:\Users), and answers carry it with slashes ("C:/Users").
std::string cleanPath(std::string_view p);

// Whether a cleaned path is the top of a file system: "/", and on Windows a drive's "C:/".
bool isTop(const std::string& path);
// The folder that holds a cleaned path, "C:/" for "C:/x" on Windows; a top is its own.
std::string parentOf(const std::string& path);

// A path as answers show it: a UTF-8 path as it is; any other in the escaped form, which JSON
// carries without loss: "%" before the path, then every '%' and every byte that is not part of
// UTF-8 written as %XX. A real path never starts with "%/", so the two cannot be confused.
std::string shownPath(const std::string& path);
// The bytes of an escaped path; throws (400) on a malformed escape.
std::string unescapePath(std::string_view p);

FileEntry entryFor(const std::string& path);
// The mode text: type letters (d a l T L D p S u g c t ?) or "-", then rwxrwxrwx.
std::string modeText(const kit::os::FileStat& st);
// The first 512 KiB of a file, cut back to the last whole UTF-8 character.
std::string headOf(const std::string& path);
bool validUTF8(std::string_view s);
// Copies source to destination: a folder with everything below it, links as links. What is
// neither a folder, a regular file nor a link is left out of a folder's copy (returned, by its
// source path) and refused on its own.
std::vector<std::string> copyPath(const std::string& source, const std::string& destination);
// The names in a folder in the order it gives them (without "." and ".."); throws "open DIR: ...".
std::vector<std::string> readNames(const std::string& dir);

// Removes path with everything below it, unless it is the file-system root or the account's
// home folder (also when named through a link or another spelling); a missing path is fine.
void removeTree(const std::string& path, std::string_view verb);
// Throws the refusal when path is the root or the home folder; verb words it ("delete").
void refuseRemoval(const std::string& path, std::string_view verb);

// The home folders that removeTree protects (the account's record and HOME); replaceable in tests.
extern std::function<std::vector<std::string>()> protectedHomes;

// The open-file helper every copy uses: throws the system's error worded for path. It opens only
// regular files and never waits (a named pipe or a device is refused: "PATH is not a regular
// file").
kit::Fd openFile(const std::string& path, int flags, mode_t mode = 0);
// The refusal of what is not a regular file: "PATH is not a regular file".
kit::Error notRegular(const std::string& path);

}  // namespace qorv::hostfs

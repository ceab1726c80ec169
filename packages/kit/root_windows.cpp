// Confined folders on Windows: there are no directory descriptors to walk from, so every name is
// checked element by element (no "..", nothing absolute, no link or junction on the way) and
// then reached by its full path.
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "packages/kit/error.h"
#include "packages/kit/files.h"

namespace kit {

namespace fs = std::filesystem;

namespace {

fs::path native(const std::string& p) { return fs::u8path(p); }

std::string utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Links and junctions alike are reparse points.
bool reparse(const fs::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

int errnoOf(const std::error_code& ec) {
  if (ec.category() == std::generic_category()) return ec.value();
  switch (ec.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return EIO;
  }
}

FileInfo infoOf(const std::string& name, const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) throw SysError("lstat", name, errnoOf(ec));
  if (st.type() == fs::file_type::not_found) throw SysError("lstat", name, ENOENT);
  FileInfo fi;
  fi.name = name;
  fi.isLink = st.type() == fs::file_type::symlink || reparse(p);
  fi.isDir = !fi.isLink && st.type() == fs::file_type::directory;
  fi.isRegular = !fi.isLink && st.type() == fs::file_type::regular;
  if (fi.isRegular) fi.size = int64_t(fs::file_size(p, ec));
  fi.mode = mode_t(fi.isDir ? 0700 : 0600);
  if (auto t = fs::last_write_time(p, ec); !ec) {
    fi.modTime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  }
  return fi;
}

std::vector<std::string> splitName(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find_first_of("/\\", start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

bool isLink(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink || reparse(p);
}

}  // namespace

FileInfo Lstat(const std::string& path) { return infoOf(Base(path), native(path)); }

void Chmod(const std::string& path, mode_t mode) {
  // Windows has only the read-only attribute; owner bits are the folder's access list.
  DWORD a = GetFileAttributesW(native(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) throw SysError("chmod", path, ENOENT);
  a = (mode & 0200) ? a & ~DWORD(FILE_ATTRIBUTE_READONLY) : a | FILE_ATTRIBUTE_READONLY;
  if (!SetFileAttributesW(native(path).c_str(), a)) throw SysError("chmod", path, EACCES);
}

Root Root::Open(const std::string& path) {
  std::error_code ec;
  auto st = fs::symlink_status(native(path), ec);
  if (ec || st.type() == fs::file_type::not_found) throw SysError("open", path, ec ? errnoOf(ec) : ENOENT);
  if (st.type() != fs::file_type::directory) throw SysError("open", path, ENOTDIR);
  return Root(0, path);
}

Root& Root::operator=(Root&& o) noexcept {
  if (this != &o) {
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

void Root::Close() noexcept { fd_ = -1; }

namespace {

// The full path of name inside root, refusing what leaves it; last gets the final element.
fs::path inside(int fd, const std::string& root, const std::string& name, const char* op, std::string& last) {
  if (fd < 0) throw Error(std::string(op) + " " + name + ": root is closed", ErrorKind::Closed);
  auto escapes = [&] { return Error(std::string(op) + " " + name + ": path escapes from parent", ErrorKind::Invalid); };
  if (!name.empty() && (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)) throw escapes();
  auto parts = splitName(name);
  fs::path p = native(root);
  last = parts.empty() ? "." : parts.back();
  for (size_t k = 0; k < parts.size(); k++) {
    if (parts[k] == "..") throw escapes();
    p /= native(parts[k]);
    if (k + 1 < parts.size()) {
      if (isLink(p)) throw escapes();
      std::error_code ec;
      auto t = fs::status(p, ec).type();
      if (t == fs::file_type::not_found) throw SysError(op, name, ENOENT);
      if (t != fs::file_type::directory) throw SysError(op, name, ENOTDIR);
    }
  }
  return p;
}

void walk(const fs::path& p, const std::string& last, const std::string& rel,
          const std::function<void(const std::string&, const FileInfo&)>& fn) {
  FileInfo fi;
  try {
    fi = infoOf(last, p);
  } catch (const Error&) {
    return;
  }
  fn(rel, fi);
  if (!fi.isDir) return;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(utf8(it->path().filename()));
  }
  for (const auto& n : names) walk(p / native(n), n, rel == "." ? n : rel + "/" + n, fn);
}

}  // namespace

FileInfo Root::Lstat(const std::string& name) const {
  std::string last;
  auto p = inside(fd_, path_, name, "statat", last);
  try {
    return infoOf(last, p);
  } catch (const Error& e) {
    throw Error("statat " + name + ": " + e.what(), e.kind());
  }
}

void Root::Chmod(const std::string& name, mode_t mode) const {
  std::string last;
  auto p = inside(fd_, path_, name, "chmodat", last);
  kit::Chmod(utf8(p), mode);
}

std::vector<FileInfo> Root::ReadDir(const std::string& name) const {
  std::string last;
  auto p = inside(fd_, path_, name, "openat", last);
  if (isLink(p)) throw SysError("openat", name, ENOTDIR);
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) throw SysError("openat", name, errnoOf(ec));
  std::vector<FileInfo> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw SysError("readdirent", name, errnoOf(ec));
    auto n = utf8(it->path().filename());
    try {
      out.push_back(infoOf(n, it->path()));
    } catch (const Error&) {
      // gone between the listing and the look
    }
  }
  return out;
}

void Root::Walk(const std::string& name, const std::function<void(const std::string&, const FileInfo&)>& fn) const {
  std::string last;
  auto p = inside(fd_, path_, name, "openat", last);
  walk(p, last, name, fn);
}

void Root::RemoveAll(const std::string& name) const {
  std::string last;
  fs::path p;
  try {
    p = inside(fd_, path_, name, "unlinkat", last);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::NotFound) return;
    throw;
  }
  if (last == ".") throw Error("unlinkat " + name + ": invalid argument", ErrorKind::Invalid);
  std::error_code ec;
  // A link is removed itself, never what it points to.
  if (isLink(p)) {
    fs::remove(p, ec);
  } else {
    fs::remove_all(p, ec);
  }
  if (ec) throw SysError("unlinkat", name, errnoOf(ec));
}

}  // namespace kit

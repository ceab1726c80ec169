#include "qorv-base/internal/hostfs/fs.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <fmt/format.h>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/format.h"
#include "packages/kit/paths.h"
#include "packages/kit/task.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/hostfs/archive.h"
#include "qorv-base/internal/vantrel/identity.h"

namespace qorv::hostfs {

namespace {

constexpr int64_t wholeReadLimit = 8 << 20;
constexpr size_t headBytes = 512 << 10;

struct ListAnswer {
  std::vector<FileEntry> entries;
  std::string parent;
  std::string path;
  static constexpr auto jsonFields = std::tuple{kit::Field("entries", &ListAnswer::entries),
                                                kit::Field("parent", &ListAnswer::parent),
                                                kit::Field("path", &ListAnswer::path)};
};

struct ReadAnswer {
  std::string content;
  std::string encoding = "utf-8";
  std::chrono::system_clock::time_point modified;
  std::string path;
  int64_t size = 0;
  bool truncated = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("content", &ReadAnswer::content),   kit::Field("encoding", &ReadAnswer::encoding),
      kit::Field("modified", &ReadAnswer::modified), kit::Field("path", &ReadAnswer::path),
      kit::Field("size", &ReadAnswer::size),         kit::Field("truncated", &ReadAnswer::truncated, kit::OmitEmpty)};
};

struct PathAnswer {
  std::string path;
  static constexpr auto jsonFields = std::tuple{kit::Field("path", &PathAnswer::path)};
};

struct SizeAnswer {
  std::string path;
  int64_t size = 0;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("path", &SizeAnswer::path), kit::Field("size", &SizeAnswer::size)};
};

struct MoveAnswer {
  std::string destination;
  std::string source;
  std::vector<std::string> skipped;  // named pipes, sockets and devices left out of a folder's copy
  static constexpr auto jsonFields = std::tuple{kit::Field("destination", &MoveAnswer::destination),
                                                kit::Field("source", &MoveAnswer::source),
                                                kit::Field("skipped", &MoveAnswer::skipped, kit::OmitEmpty)};
};

std::string listOp(const std::string& path) {
  auto names = readNames(path);
  ListAnswer a;
  a.path = shownPath(path);
  a.parent = isTop(path) ? "" : shownPath(parentOf(path));
  for (const auto& n : names) {
    try {
      a.entries.push_back(entryFor(kit::JoinPath(path, n)));
    } catch (const std::exception&) {
      // vanished or unreadable since the folder was read: left out
    }
  }
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < a.entries.size(); i++) keys.emplace_back(kit::ToLowerASCII(a.entries[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
    bool dx = a.entries[x.second].isDir, dy = a.entries[y.second].isDir;
    if (dx != dy) return dx;
    return x.first < y.first;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(keys.size());
  for (auto& k : keys) sorted.push_back(std::move(a.entries[k.second]));
  a.entries = std::move(sorted);
  return kit::ToJSON(a);
}

std::string readOp(const std::string& path, bool head) {
  kit::os::FileStat st;
  if (kit::os::Stat(path, st) != 0) throw kit::SysError("stat", path, errno);
  if (!st.IsRegular()) throw kit::Error("not a regular file");
  ReadAnswer a;
  a.path = path;
  a.size = st.size;
  a.modified = st.modTime;
  if (st.size <= wholeReadLimit) {
    a.content = kit::ReadFile(path);
  } else if (head) {
    a.content = headOf(path);
    a.truncated = true;
  } else {
    throw StatusError(413, "file is too large; use download");
  }
  if (!validUTF8(a.content)) throw StatusError(415, "binary file; use download");
  return kit::ToJSON(a);
}

std::string writeOp(const std::string& path, const std::string& content) {
  kit::MkdirAll(parentOf(path), 0755);
  kit::Fd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  kit::WriteAll(fd.get(), content, path);
  if (int err = fd.Close()) throw kit::SysError("close", path, err);
  return kit::ToJSON(SizeAnswer{path, static_cast<int64_t>(content.size())});
}

std::string mkdirOp(const std::string& path, bool parents) {
  if (parents) {
    kit::MkdirAll(path, 0755);
  } else if (kit::os::Mkdir(path, 0755) != 0) {
    throw kit::SysError("mkdir", path, errno);
  }
  return kit::ToJSON(PathAnswer{path});
}

bool lexists(const std::string& path) {
  kit::os::FileStat st;
  return kit::os::Lstat(path, st) == 0;
}

std::string moveOrCopy(bool move, const FsRequest& in) {
  std::string src = cleanPath(in.source), dst = cleanPath(in.destination);
  if (dst == src || dst.starts_with(src.ends_with('/') ? src : src + "/"))
    throw kit::Error("destination is inside the source");
  if (!in.overwrite && lexists(dst)) throw kit::Error("destination already exists", kit::ErrorKind::AlreadyExists);
  if (in.overwrite) refuseRemoval(dst, "overwrite");
  kit::MkdirAll(parentOf(dst), 0755);
  if (in.overwrite) {
    kit::IgnoreFailure("what could not be removed makes the rename or copy below fail with its own reason",
                       [&] { removeTree(dst, "overwrite"); });
  }
  std::vector<std::string> skipped;
  if (move) {
    if (kit::os::Rename(src, dst) != 0) {
      int err = errno;
      if (err != EXDEV) throw kit::SysError("rename", src + " " + dst, err);
      skipped = copyPath(src, dst);
      removeTree(src, "move");
    }
  } else {
    skipped = copyPath(src, dst);
  }
  return kit::ToJSON(MoveAnswer{shownPath(dst), shownPath(src), std::move(skipped)});
}

std::string deleteOp(const std::string& path) {
  removeTree(path, "delete");
  return kit::ToJSON(PathAnswer{shownPath(path)});
}

void copyFileContent(const std::string& source, const std::string& destination, mode_t perm) {
  kit::Fd in = openFile(source, O_RDONLY);
  kit::Fd out = openFile(destination, O_WRONLY | O_CREAT | O_TRUNC, perm);
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = kit::ReadSome(in.get(), buf.data(), buf.size());
    if (n < 0) throw kit::SysError("read", source, errno);
    if (n == 0) break;
    kit::WriteAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n)), destination);
  }
  if (int err = out.Close()) throw kit::SysError("close", destination, err);
}

// Whether a names the same file as what path names, following links; false when path cannot be
// examined.
bool sameFile(const kit::os::FileStat& a, const std::string& path) {
  kit::os::FileStat st;
  return kit::os::Stat(path, st) == 0 && st.device == a.device && st.inode == a.inode;
}

std::string realPath(const std::string& path) {
  std::string out;
  if (kit::os::Realpath(path, out) != 0) return "";
  return out;
}

}  // namespace

kit::Error notRegular(const std::string& path) { return kit::Error(path + " is not a regular file"); }

std::function<std::vector<std::string>()> protectedHomes = [] {
  std::vector<std::string> homes;
  auto id = vantrel::CurrentIdentity();
  if (!id.home.empty()) homes.push_back(id.home);
  if (auto h = kit::os::UserHome(); !h.empty()) homes.push_back(h);
  return homes;
};

int statusFor(const std::exception& e) {
  if (auto* s = dynamic_cast<const StatusError*>(&e)) return s->status();
  if (kit::Is(e, kit::ErrorKind::NotFound)) return 404;
  if (kit::Is(e, kit::ErrorKind::Permission)) return 403;
  if (kit::Is(e, kit::ErrorKind::AlreadyExists)) return 409;
  return 400;
}

Outcome performFS(std::string_view op, FsRequest in) {
  try {
    std::string path = cleanPath(in.path);
    std::string json;
    if (op == "list") json = listOp(path);
    else if (op == "stat") json = kit::ToJSON(entryFor(path));
    else if (op == "read") json = readOp(path, in.head);
    else if (op == "write") json = writeOp(path, in.content);
    else if (op == "mkdir") json = mkdirOp(path, in.parents);
    else if (op == "move") json = moveOrCopy(true, in);
    else if (op == "copy") json = moveOrCopy(false, in);
    else if (op == "delete") json = deleteOp(path);
    else if (op == "compress") json = kit::ToJSON(PathAnswer{compressArchive(in)});
    else if (op == "extract") json = kit::ToJSON(PathAnswer{extractArchive(in)});
    else throw kit::Error("unknown operation");
    return {200, std::move(json), ""};
  } catch (const std::exception& e) {
    return {std::max(statusFor(e), 400), "", e.what()};
  }
}

namespace {

// Windows roots a path in a drive ("C:/Users"), and takes a backslash for a separator too.
bool drivePaths() { return kit::os::PathSeparator() == '\\'; }

bool driveRooted(std::string_view p) {
  return drivePaths() && p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p.size() == 2 || p[2] == '/');
}

// p, absolute and with slashes, cleaned below its root.
std::string cleanAbsolute(std::string_view p) {
  if (driveRooted(p)) return std::string(p.substr(0, 2)) + kit::CleanPath("/" + std::string(p.substr(2)));
  return kit::CleanPath(p);
}

std::string slashed(std::string_view p) {
  std::string s(p);
  if (drivePaths()) std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

bool isTop(const std::string& path) { return path == "/" || (path.size() == 3 && driveRooted(path)); }

std::string parentOf(const std::string& path) {
  if (isTop(path)) return path;
  std::string d = kit::Dir(path);
  if (d.size() == 2 && driveRooted(d)) d += '/';
  return d;
}

std::string cleanPath(std::string_view p) {
  // The system would stop at the NUL and act on the text before it.
  if (p.find('\0') != std::string_view::npos) throw StatusError(400, "a path or name holds a NUL byte");
  if (p.empty()) return "/";
  if (p.starts_with("%/")) return kit::CleanPath(unescapePath(p));
  std::string s = slashed(p);
  if (s.front() == '/' || driveRooted(s)) return cleanAbsolute(s);
  std::string wd = slashed(kit::os::Getwd());
  if (wd.empty()) return kit::CleanPath(s);
  return cleanAbsolute(wd + "/" + s);
}

std::string modeText(const kit::os::FileStat& st) {
  using T = kit::os::FileStat::Type;
  std::string s;
  switch (st.type) {
    case T::directory: s += 'd'; break;
    case T::link: s += 'L'; break;
    case T::device:
    case T::charDevice: s += 'D'; break;
    case T::fifo: s += 'p'; break;
    case T::socket: s += 'S'; break;
    default: break;
  }
  uint32_t m = st.perm;
  if (m & 04000) s += 'u';
  if (m & 02000) s += 'g';
  if (st.type == T::charDevice) s += 'c';
  if (m & 01000) s += 't';
  if (s.empty()) s = "-";
  const char* rwx = "rwxrwxrwx";
  for (int b = 0; b < 9; b++) s += (m & (0400 >> b)) ? rwx[b] : '-';
  return s;
}

FileEntry entryFor(const std::string& path) {
  kit::os::FileStat st;
  if (kit::os::Lstat(path, st) != 0) throw kit::SysError("lstat", path, errno);
  FileEntry e;
  e.name = kit::Base(path);
  e.path = shownPath(path);
  e.escaped = e.path != path;
  e.isDir = st.IsDir();
  e.isSymlink = st.IsLink();
  e.size = st.size;
  e.modified = st.modTime;
  e.mode = modeText(st);
  if (e.isSymlink) {
    if (kit::os::Readlink(path, e.target) != 0) e.target.clear();
    kit::os::FileStat to;
    if (kit::os::Stat(path, to) == 0) e.isDir = to.IsDir();
  }
  return e;
}

std::string shownPath(const std::string& path) {
  if (validUTF8(path) && !path.starts_with("%/")) return path;
  std::string out = "%";
  for (size_t i = 0; i < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    size_t width = 1;
    bool keep = c < 0x80 && c != '%';
    if (c >= 0x80) {
      auto r = kit::DecodeRune(path, i);
      keep = !(r.r == 0xFFFD && r.width == 1);
      if (keep) width = static_cast<size_t>(r.width);
    }
    if (keep) out.append(path, i, width);
    else out += fmt::format("%{:02X}", c);
    i += width;
  }
  return out;
}

std::string unescapePath(std::string_view p) {
  std::string out;
  for (size_t i = 1; i < p.size(); i++) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    unsigned byte = 0;
    auto hex = i + 2 < p.size() ? p.substr(i + 1, 2) : std::string_view();
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), byte, 16);
    if (hex.size() != 2 || ec != std::errc() || end != hex.data() + 2) throw StatusError(400, "a path holds a malformed escape");
    if (byte == 0) throw StatusError(400, "a path or name holds a NUL byte");
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    auto r = kit::DecodeRune(s, i);
    if (r.r == 0xFFFD && r.width == 1) return false;
    i += static_cast<size_t>(r.width);
  }
  return true;
}

std::string headOf(const std::string& path) {
  kit::Fd fd = openFile(path, O_RDONLY);
  std::string b(headBytes, '\0');
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = kit::ReadSome(fd.get(), b.data() + got, b.size() - got);
    if (n < 0) throw kit::SysError("read", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  b.resize(got);
  for (int k = 0; k < 3 && !b.empty(); k++) {
    // the last rune: a complete character (a real U+FFFD too) ends the trimming
    size_t start = b.size() - 1;
    size_t lim = b.size() >= 4 ? b.size() - 4 : 0;
    while (start > lim && (static_cast<unsigned char>(b[start]) & 0xC0) == 0x80) start--;
    auto r = kit::DecodeRune(b, start);
    bool whole = start + static_cast<size_t>(r.width) == b.size() && !(r.r == 0xFFFD && r.width == 1);
    if (whole) break;
    b.pop_back();
  }
  return b;
}

std::vector<std::string> copyPath(const std::string& source, const std::string& destination) {
  std::vector<std::string> skipped;
  // Iterative, so that the depth of a tree costs heap, not stack.
  std::vector<std::pair<std::string, std::string>> todo{{source, destination}};
  while (!todo.empty()) {
    auto [from, to] = std::move(todo.back());
    todo.pop_back();
    kit::os::FileStat st;
    if (kit::os::Lstat(from, st) != 0) throw kit::SysError("lstat", from, errno);
    if (st.IsLink()) {
      std::string text;
      if (kit::os::Readlink(from, text) != 0) throw kit::SysError("readlink", from, errno);
      if (kit::os::Symlink(text, to) != 0) throw kit::SysError("symlink", text + " " + to, errno);
    } else if (st.IsDir()) {
      if (kit::os::Mkdir(to, static_cast<int>(st.perm)) != 0) throw kit::SysError("mkdir", to, errno);
      auto names = readNames(from);
      for (auto n = names.rbegin(); n != names.rend(); ++n)
        todo.emplace_back(kit::JoinPath(from, *n), kit::JoinPath(to, *n));
    } else if (st.IsRegular()) {
      copyFileContent(from, to, static_cast<mode_t>(st.perm & 0777));
    } else if (from == source) {
      throw notRegular(from);
    } else {
      skipped.push_back(from);
    }
  }
  return skipped;
}

std::vector<std::string> readNames(const std::string& dir) {
  std::vector<std::string> names;
  if (kit::os::ReadDir(dir, names) != 0) throw kit::SysError("open", dir, errno);
  return names;
}

void refuseRemoval(const std::string& path, std::string_view verb) {
  if (isTop(path)) throw kit::Error(fmt::format("cannot {} the root directory", verb));
  kit::os::FileStat st;
  // A link is removed itself, never what it points to.
  if (kit::os::Lstat(path, st) != 0 || !st.IsDir()) return;
  if (sameFile(st, "/")) throw kit::Error(fmt::format("cannot {} the root directory", verb));
  // Real paths are the system's own, with its separator.
  std::string real = realPath(path);
  const char sep = kit::os::PathSeparator();
  for (const auto& home : protectedHomes()) {
    if (sameFile(st, home)) throw kit::Error(fmt::format("cannot {} the home directory", verb));
    std::string realHome = realPath(home);
    if (!real.empty() && !realHome.empty() && realHome.starts_with(real.ends_with(sep) ? real : real + sep))
      throw kit::Error(fmt::format("cannot {} a folder that holds the home directory", verb));
  }
}

void removeTree(const std::string& path, std::string_view verb) {
  refuseRemoval(path, verb);
  // The last element is removed without following it; the folders above it may be links.
  std::string parent = realPath(parentOf(path));
  if (parent.empty()) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw kit::SysError("unlinkat", path, errno);
  }
  kit::Root::Open(parent).RemoveAll(kit::Base(path));
}

kit::Fd openFile(const std::string& path, int flags, mode_t mode) {
  // Without waiting: a named pipe would hold the caller until a peer opens its other end.
  kit::Fd fd(kit::RetryEINTR([&] { return kit::os::Open(path, flags | kit::os::kNoWait, mode); }));
  if (!fd) {
    int err = errno;
    kit::os::FileStat st;
    if (err == ENXIO && kit::os::Stat(path, st) == 0 && !st.IsRegular()) throw notRegular(path);
    throw kit::SysError("open", path, err);
  }
  kit::os::FileStat st;
  if (kit::os::Fstat(fd.get(), st) != 0 || !st.IsRegular()) throw notRegular(path);
  return fd;
}

}  // namespace qorv::hostfs

// Archives on Windows: Windows' own tar.exe (libarchive's bsdtar) turns zip, gzip and bzip2
// archives into a plain tar stream and back, and every entry is judged and written here, with the
// guards and texts of the Linux build. 7z and the xz layer go to their programs as there.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <fmt/format.h>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/win.h"
#include "packages/kit/paths.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/hostfs/archive.h"
#include "qorv-base/internal/hostfs/archive_plan.h"
#include "qorv-base/internal/hostfs/tar_stream.h"

namespace qorv::hostfs {

namespace {

constexpr size_t zipLinkLimit = 4096;

kit::Error winError(const std::string& what, const std::string& path, DWORD e) {
  return kit::SysError(what, path, kit::os::ErrnoOf(e));
}

// What is at path without following a link: 0 nothing, 'd' folder, 'l' link, 'f' anything else.
char kindAt(const std::string& path) {
  DWORD a = GetFileAttributesW(kit::os::Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return 0;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return 'l';
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : 'f';
}

// Removes a file, a link (to a file or a folder) or an empty folder.
bool removeEntry(const std::string& path) {
  std::wstring w = kit::os::Wide(path);
  return DeleteFileW(w.c_str()) || RemoveDirectoryW(w.c_str());
}

// The text a link holds, as written when it was made (not where it leads now).
std::string readLinkText(const std::string& path) {
  std::string text;
  if (kit::os::Readlink(path, text) != 0) throw kit::SysError("readlink", path, errno);
  return text;
}

// Makes a link holding text; a folder link where the text names a folder from the link's place.
void makeLink(const std::string& text, const std::string& at) {
  if (kit::os::Symlink(text, at) != 0) {
    std::string shown = text.size() > 80 ? text.substr(0, 80) + "…" : text;
    throw kit::SysError("symlink", shown + " " + at, errno);
  }
}

kit::Fd openPath(const std::string& path, int flags, int mode = 0) {
  kit::Fd fd(kit::os::Open(path, flags, mode));
  if (!fd) throw kit::SysError("open", path, errno);
  return fd;
}

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  if (kit::os::ReadDir(dir, names) != 0) throw kit::SysError("open", dir, errno);
  std::sort(names.begin(), names.end());
  return names;
}

// Windows' tar.exe, in System32 since Windows 10 1803.
std::string tarExe() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::string path = kit::os::Utf8(std::wstring_view(dir, n)) + "\\tar.exe";
  if (n == 0 || GetFileAttributesW(kit::os::Wide(path).c_str()) == INVALID_FILE_ATTRIBUTES)
    throw kit::Error("archives need Windows' tar.exe, which this system does not have");
  return path;
}

// A child whose standard output is read here while a task feeds its standard input; its
// standard error is kept for the failure's text.
class Child {
 public:
  explicit Child(kit::proc::Options o) : p_(kit::proc::Process::Start(o)) {
    tasks_.Go("drain a helper's errors", [this](kit::Context) {
      char buf[4096];
      size_t n;
      while ((n = p_->Stderr().Read(buf, sizeof buf)) > 0)
        if (stderr_.size() < (64 << 10)) stderr_.append(buf, n);
    });
  }
  ~Child() {
    if (!waited_) {
      kit::IgnoreFailure("the failure already on its way out wins",
                         [&] { p_->StopTree(kit::Context::Background(), std::chrono::seconds(1)); });
    }
  }
  // Feeds standard input from fn on a task; fn's writes go to the child.
  void Feed(std::function<void(const std::function<void(std::string_view)>&)> fn) {
    tasks_.Go("feed a helper", [this, fn = std::move(fn)](kit::Context) {
      kit::IgnoreFailure("the helper stopped reading; its exit status tells why",
                         [&] { fn([this](std::string_view d) { p_->Stdin().Write(d); }); });
      p_->Stdin().Close();
    });
  }
  size_t Read(char* buf, size_t n) { return p_->Stdout().Read(buf, n); }
  // Reads what is left, waits, and gives whether the run succeeded.
  bool Finish() {
    char buf[16384];
    while (p_->Stdout().Read(buf, sizeof buf) > 0) {
    }
    auto st = p_->Wait(kit::Context::Background());
    waited_ = true;
    tasks_.Wait();
    return st.Success();
  }
  std::string Errors() const { return std::string(kit::TrimSpace(stderr_)); }

 private:
  std::unique_ptr<kit::proc::Process> p_;
  std::string stderr_;
  bool waited_ = false;
  kit::TaskGroup tasks_;
};

kit::proc::Options tarRun(std::vector<std::string> args, bool pipeStdin) {
  kit::proc::Options o;
  o.program = tarExe();
  o.args = std::move(args);
  o.pipeStdin = pipeStdin;
  return o;
}

// ---- writing ----

// Walks base/rel lexically without following links and writes every folder, file and link.
// Iterative, so that the depth of a tree costs heap, not stack. Paths in skip (the archive being
// written and the one it replaces) are left out.
void writeTree(TarWriter& w, const std::string& base, const std::string& top, const std::vector<std::string>& skip) {
  std::vector<std::string> todo{top};
  while (!todo.empty()) {
    std::string rel = std::move(todo.back());
    todo.pop_back();
    std::string path = kit::JoinPath(base, rel);
    if (std::find(skip.begin(), skip.end(), kit::ToLowerASCII(path)) != skip.end()) continue;
    kit::os::FileStat st;
    if (kit::os::Lstat(path, st) != 0) throw kit::SysError("lstat", path, errno);
    bool dir = st.IsDir(), link = st.IsLink();
    if (!dir && !link && !st.IsRegular()) continue;
    int64_t mtime = std::chrono::duration_cast<std::chrono::seconds>(st.modTime.time_since_epoch()).count();
    TarHeader h{dir ? rel + "/" : rel, dir ? '5' : link ? '2' : '0', st.perm, 0, mtime, ""};
    if (link) h.link = readLinkText(path);
    if (st.IsRegular()) h.size = st.size;
    w.Header(h);
    if (st.IsRegular()) {
      kit::Fd fd = openPath(path, O_RDONLY);
      std::string buf(256 << 10, '\0');
      for (;;) {
        auto n = kit::ReadSome(fd.get(), buf.data(), buf.size());
        if (n < 0) throw kit::SysError("read", path, errno);
        if (n == 0) break;
        w.Data(std::string_view(buf.data(), size_t(n)));
      }
    }
    if (dir) {
      auto names = sortedNames(path);
      for (auto n = names.rbegin(); n != names.rend(); ++n) todo.push_back(rel + "/" + *n);
    }
  }
}

// ---- extracting ----

// The destination folder. Windows has no descriptor-relative calls, so every element above an
// entry is looked at on the way down: a link there stops the entry.
class Dest {
 public:
  explicit Dest(const std::string& path) : path_(path) {}

  // Makes the folders above rel that are missing; throws when one is a link or not a folder.
  void parents(const std::string& rel, bool create = true) const {
    auto elems = splitPath(rel);
    elems.pop_back();
    std::string sofar;
    for (const auto& el : elems) {
      sofar += (sofar.empty() ? "" : "/") + el;
      std::string full = kit::JoinPath(path_, sofar);
      switch (kindAt(full)) {
        case 0:
          if (!create) throw kit::SysError("lstat", full, ENOENT);
          if (!CreateDirectoryW(kit::os::Wide(full).c_str(), nullptr)) {
            DWORD e = GetLastError();
            if (e != ERROR_ALREADY_EXISTS) throw winError("mkdir", full, e);
          } else {
            made_.push_back(sofar);
          }
          break;
        case 'l': throw kit::Error(fmt::format("archive entry writes through a symlink: {}", el));
        case 'f': throw kit::Error(fmt::format("archive entry is not a directory: {}", el));
        default: break;
      }
    }
  }

  void file(const std::string& rel, const std::function<void(HANDLE, const std::string&)>& fill) const {
    parents(rel);
    std::string full = kit::JoinPath(path_, rel);
    if (char k = kindAt(full); k && k != 'd') removeEntry(full);
    HANDLE h = CreateFileW(kit::os::Wide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw winError("open", full, GetLastError());
    made_.push_back(rel);
    try {
      fill(h, full);
    } catch (...) {
      CloseHandle(h);
      throw;
    }
    if (!CloseHandle(h)) throw winError("close", full, GetLastError());
  }

  void directory(const std::string& rel) const {
    parents(rel);
    std::string full = kit::JoinPath(path_, rel);
    if (CreateDirectoryW(kit::os::Wide(full).c_str(), nullptr)) {
      made_.push_back(rel);
    } else if (DWORD e = GetLastError(); e != ERROR_ALREADY_EXISTS) {
      throw winError("mkdir", full, e);
    }
  }

  void symlink(const std::string& rel, const std::string& text, std::string_view raw) const {
    // Only links that lead to a place inside the destination.
    std::string to;
    if (absolute(text)) {
      to = kit::CleanPath(slashed(text));
      if (!inside(to)) throw kit::Error(fmt::format("archive entry links outside the destination: {}", raw));
    } else {
      to = kit::CleanPath(kit::Dir(rel) + "/" + slashed(text));
      if (text.empty() || to == ".." || to.starts_with("../"))
        throw kit::Error(fmt::format("archive entry links outside the destination: {}", raw));
    }
    parents(rel);
    std::string full = kit::JoinPath(path_, rel);
    removeEntry(full);
    makeLink(text, full);
    made_.push_back(rel);
  }

  void hardlink(const std::string& rel, const std::string& sourceRel) const {
    parents(sourceRel, false);
    parents(rel);
    std::string src = kit::JoinPath(path_, sourceRel), full = kit::JoinPath(path_, rel);
    removeEntry(full);
    if (!CreateHardLinkW(kit::os::Wide(full).c_str(), kit::os::Wide(src).c_str(), nullptr))
      throw winError("link", src + " " + full, GetLastError());
    made_.push_back(rel);
  }

  void remove(const std::string& rel) const { removeEntry(kit::JoinPath(path_, rel)); }

  // Follows the link at rel, and every link it meets inside the destination; false when that
  // leaves the destination (or goes round in circles).
  bool staysInside(const std::string& rel) const {
    return linkStaysInside(
        rel,
        [this](const std::string& sub, std::string& text) {
          if (!linkAt(sub, text)) return false;
          text = slashed(text);
          return true;
        },
        [](const std::string& text) { return absolute(text); },
        [this](const std::string& text) -> std::optional<std::string> {
          std::string to = kit::CleanPath(text);
          if (!inside(to)) return std::nullopt;
          return to.substr(std::min(to.size(), path_.size()));
        });
  }

  void undo() const {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) removeEntry(kit::JoinPath(path_, *it));
    made_.clear();
  }

 private:
  static std::string slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  }
  static bool absolute(std::string_view t) {
    return !t.empty() && (t.front() == '/' || t.front() == '\\' || (t.size() >= 2 && t[1] == ':'));
  }
  bool inside(const std::string& to) const {
    std::string a = kit::ToLowerASCII(to), d = kit::ToLowerASCII(slashed(path_));
    return a == d || a.starts_with(d.ends_with("/") ? d : d + "/");
  }
  bool linkAt(const std::string& rel, std::string& text) const {
    std::string full = kit::JoinPath(path_, rel);
    return kindAt(full) == 'l' && kit::os::Readlink(full, text) == 0;
  }

  std::string path_;
  mutable std::vector<std::string> made_;
};

void writeAllTo(HANDLE h, std::string_view d, const std::string& path) {
  while (!d.empty()) {
    DWORD put = 0;
    if (!WriteFile(h, d.data(), DWORD(std::min<size_t>(d.size(), 1 << 30)), &put, nullptr))
      throw winError("write", path, GetLastError());
    d.remove_prefix(put);
  }
}

// The bytes of an archive's tar stream: the file itself, the output of `xz -dc`, or tar.exe's
// rewriting of any other kind.
class Source {
 public:
  Source(std::string_view kind, const std::string& archivePath) {
    if (kind == "tar") {
      fd_ = openPath(archivePath, O_RDONLY);
      return;
    }
    if (kind == "tar.xz" || kind == "xz") {
      std::string xz;
      try {
        xz = kit::proc::LookPath("xz");
      } catch (const std::exception&) {
        throw kit::Error("xz is not installed on this machine");
      }
      fd_ = openPath(archivePath, O_RDONLY);
      kit::proc::Options o;
      o.program = xz;
      o.args = {"-dc"};
      child_.emplace(o);
      int fd = fd_.get();
      child_->Feed([fd](const auto& write) {
        std::string buf(256 << 10, '\0');
        for (ssize_t n; (n = kit::ReadSome(fd, buf.data(), buf.size())) > 0;) write(std::string_view(buf.data(), size_t(n)));
      });
      return;
    }
    // -P keeps every name as the archive has it, so the guards here see it.
    child_.emplace(tarRun({"-c", "-f", "-", "--format", "paxr", "-P", "@" + archivePath}, false));
  }
  size_t read(char* buf, size_t n) {
    if (child_) return child_->Read(buf, n);
    auto k = kit::ReadSome(fd_.get(), buf, std::min<size_t>(n, INT_MAX));
    if (k < 0) throw kit::Error("could not read this archive");
    return size_t(k);
  }
  // The helper's verdict: a failed run fails the extraction with the kind's text.
  void finish(const std::string& failure) {
    if (child_ && !child_->Finish()) throw kit::Error(failure);
  }

 private:
  // Declared first, so the helper that feeds from it has ended before it closes.
  kit::Fd fd_;
  std::optional<Child> child_;
};

void copyData(TarReader& r, HANDLE h, const std::string& path, Budget& budget) {
  std::string buf(256 << 10, '\0');
  while (size_t n = r.Data(buf.data(), buf.size())) {
    budget.take(n);
    writeAllTo(h, std::string_view(buf.data(), n), path);
  }
}

void extractEntries(std::string_view kind, const std::string& archivePath, const Dest& dest, Budget& budget) {
  std::string failure = kind == "zip" ? "could not read this zip archive" : "could not read this archive";
  Source src(kind, archivePath);
  TarReader r([&](char* buf, size_t n) { return src.read(buf, n); });
  std::vector<std::pair<std::string, std::string>> links;
  TarHeader h;
  try {
    while (r.Next(h)) {
      std::string rel = archiveTarget(h.name);
      bool folder = h.type == '5' || ((h.type == '0' || h.type == '\0') && h.name.ends_with("/"));
      if (h.type == '1') {
        dest.hardlink(rel, archiveTarget(h.link));
        links.emplace_back(rel, h.name);
      } else if (folder) {
        dest.directory(rel);
      } else if (h.type == '2') {
        std::string text = h.link;
        if (kind == "zip" && text.size() > zipLinkLimit) text.resize(zipLinkLimit);
        dest.symlink(rel, text, h.name);
        links.emplace_back(rel, h.name);
      } else if (h.type == '0' || h.type == '\0' || h.type == '7') {
        dest.file(rel, [&](HANDLE f, const std::string& path) { copyData(r, f, path, budget); });
      }
    }
  } catch (const kit::Error& e) {
    // A helper that failed says so in the kind's words, whatever its output looked like.
    if (std::string_view(e.what()) == "could not read this archive") {
      src.finish(failure);
      throw kit::Error(failure);
    }
    throw;
  }
  src.finish(failure);
  refuseEscapingLinks(
      links, [&](const std::string& rel) { return dest.staysInside(rel); }, [&](const std::string& rel) { dest.remove(rel); });
}

void extractStream(std::string_view kind, const std::string& archivePath, const Dest& dest, Budget& budget) {
  std::string rel = streamTarget(archivePath);
  // tar.exe reads archives only, and Windows has no gzip or bzip2 program of its own.
  if (kind != "xz") throw kit::Error("a single ." + std::string(kind) + " file cannot be unpacked on Windows");
  Source src(kind, archivePath);
  dest.file(rel, [&](HANDLE f, const std::string& path) {
    std::string buf(256 << 10, '\0');
    while (size_t n = src.read(buf.data(), buf.size())) {
      budget.take(n);
      writeAllTo(f, std::string_view(buf.data(), n), path);
    }
  });
  src.finish("could not read this archive");
}

}  // namespace

std::optional<std::string> lookupSevenZip() { return std::nullopt; }

// Windows reads a backslash as a separator and "C:" as a drive, so both count here.
std::string archiveTarget(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string c = kit::CleanPath(s);
  if (c == ".") throw kit::Error("archive entry has no name");
  bool drive = c.size() >= 2 && c[1] == ':';
  if (c.front() == '/' || drive || c == ".." || c.starts_with("../")) escapes(name);
  return c;
}

std::string compressArchive(const FsRequest& in) {
  CompressPlan plan = planCompress(in);
  const std::string& dest = plan.destination;
  // The archive goes only into a folder that is already there.
  if (kindAt(kit::Dir(dest)) != 'd') throw kit::SysError("open", dest, ENOENT);
  if (plan.format == "7z") sevenZip();
  auto out = kit::AtomicFile::Create(dest, {.mode = 0600, .tempPrefix = ".qorv-base-archive-"});
  // Compressing a folder into itself leaves out the archive being written and the one it
  // replaces.
  std::vector<std::string> skip = {kit::ToLowerASCII(out.TempPath()), kit::ToLowerASCII(dest)};
  auto walk = [&](TarWriter& w) {
    for (const auto& it : plan.items) writeTree(w, plan.base, it, skip);
    w.Finish();
  };
  if (plan.format == "tar") {
    TarWriter w([&](std::string_view d) { out.Write(d); });
    walk(w);
  } else {
    std::vector<std::string> args = {"-c", "-f", "-"};
    if (plan.format == "zip") {
      args.insert(args.end(), {"--format", "zip", "--options", "zip:compression=deflate,zip:hdrcharset=UTF-8"});
    } else {
      args.insert(args.end(), {"-z", "--format", "paxr"});
    }
    args.insert(args.end(), {"-P", "@-"});
    Child tar(tarRun(args, true));
    std::exception_ptr walkFailure, writeFailure;
    bool pipeFailed = false;
    tar.Feed([&](const auto& write) {
      try {
        TarWriter w([&](std::string_view d) {
          try {
            write(d);
          } catch (...) {
            pipeFailed = true;
            throw;
          }
        });
        walk(w);
      } catch (...) {
        walkFailure = std::current_exception();
      }
    });
    // tar.exe's output is the archive; after a failed write it is read to its end all the same,
    // so that tar.exe finishes.
    char chunk[64 << 10];
    while (size_t n = tar.Read(chunk, sizeof chunk)) {
      if (writeFailure) continue;
      try {
        out.Write(std::string_view(chunk, n));
      } catch (...) {
        writeFailure = std::current_exception();
      }
    }
    bool ok = tar.Finish();
    // The walk's own failure first; where tar.exe stopped reading, its words.
    if (walkFailure && !pipeFailed) std::rethrow_exception(walkFailure);
    if (writeFailure) std::rethrow_exception(writeFailure);
    if (!ok) throw kit::Error(tar.Errors().empty() ? "tar.exe could not write this archive" : tar.Errors());
    if (walkFailure) std::rethrow_exception(walkFailure);
  }
  if (in.overwrite) {
    kit::IgnoreFailure("the rename below reports what is in the way", [&] { removeTree(dest, "overwrite"); });
  }
  out.Commit();
  return dest;
}

std::string extractArchive(const FsRequest& in) {
  ExtractPlan plan = planExtract(in);
  const std::string &path = plan.path, &kind = plan.kind, &dest = plan.destination;
  if (kind == "7z" || kind == "rar") sevenZip();
  Dest d(dest);
  Budget budget(plan.size);
  try {
    if (kind == "gz" || kind == "bz2" || kind == "xz") extractStream(kind, path, d, budget);
    else extractEntries(kind, path, d, budget);
  } catch (const Budget::BoundError&) {
    d.undo();
    throw;
  }
  return dest;
}

void zipDirectory(const std::string& folder, const ArchiveSink& out) {
  std::string parent = kit::Dir(folder);
  std::string realFolder;
  if (kit::os::Realpath(folder, realFolder) != 0) realFolder = folder;
  std::string top = kit::Base(folder);
  Child tar(tarRun({"-c", "-f", "-", "--format", "zip", "--options", "zip:compression=deflate,zip:hdrcharset=UTF-8", "-P",
                    "@-"},
                   true));
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  tar.Feed([&](const auto& write) {
    try {
      TarWriter w(write);
      auto add = [&](const std::string& rel) {
        std::string path = kit::JoinPath(parent, rel);
        kit::os::FileStat st;
        // The folder itself may be reached through a link; nothing below it is.
        if ((rel == top ? kit::os::Stat(path, st) : kit::os::Lstat(path, st)) != 0)
          throw kit::SysError("lstat", path, errno);
        if (st.IsDir()) return true;
        if (st.IsLink()) {
          // Followed only while it leads to a file inside the folder being downloaded.
          std::string target;
          if (kit::os::Realpath(path, target) != 0) return false;
          if (!kit::ToLowerASCII(target).starts_with(kit::ToLowerASCII(realFolder) + "\\") &&
              !kit::ToLowerASCII(target).starts_with(kit::ToLowerASCII(realFolder) + "/"))
            return false;
          if (kit::os::Stat(target, st) != 0 || !st.IsRegular()) return false;
          path = target;
        } else if (!st.IsRegular()) {
          return false;
        }
        w.Header({rel, '0', 0644, st.size, 0, ""});
        kit::Fd fd = openPath(path, O_RDONLY);
        std::string data(256 << 10, '\0');
        for (ssize_t n; (n = kit::ReadSome(fd.get(), data.data(), data.size())) > 0;) w.Data(std::string_view(data.data(), size_t(n)));
        return false;
      };
      std::vector<std::string> todo{top};
      while (!todo.empty()) {
        std::string rel = std::move(todo.back());
        todo.pop_back();
        if (!add(rel)) continue;
        auto names = sortedNames(kit::JoinPath(parent, rel));
        for (auto n = names.rbegin(); n != names.rend(); ++n) todo.push_back(rel + "/" + *n);
      }
      w.Finish();
    } catch (...) {
      // Nothing more goes to tar.exe: the cut archive is seen as cut.
      failure = std::current_exception();
      failed = true;
    }
  });
  // After a failure nothing more goes out, not even the archive's end: an answer not yet begun
  // can still say what failed, and one begun is seen to be cut.
  bool sinkOpen = true;
  char chunk[64 << 10];
  while (size_t n = tar.Read(chunk, sizeof chunk)) {
    if (failed.load()) sinkOpen = false;
    if (sinkOpen && !out(std::string_view(chunk, n))) sinkOpen = false;
  }
  bool ok = tar.Finish();
  if (failure) std::rethrow_exception(failure);
  if (!ok) throw kit::Error(tar.Errors().empty() ? "tar.exe could not write this archive" : tar.Errors());
}

}  // namespace qorv::hostfs

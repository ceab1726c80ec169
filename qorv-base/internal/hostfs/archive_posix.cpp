#include "qorv-base/internal/hostfs/archive.h"
#include "qorv-base/internal/hostfs/archive_plan.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fmt/format.h>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/paths.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace qorv::hostfs {

namespace {

constexpr size_t zipLinkLimit = 4096;

using kit::Fd;

// base/rel for a walk; a path longer than the system can name is refused in words.
std::string walkPath(const std::string& base, const std::string& rel) {
  std::string path = kit::JoinPath(base, rel);
  if (path.size() >= PATH_MAX)
    throw StatusError(400, fmt::format("the folder is nested too deeply: a path below it is longer than {} bytes",
                                       PATH_MAX - 1));
  return path;
}

std::vector<std::string> sortedNames(const std::string& dir) {
  auto names = readNames(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string readLink(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) throw kit::SysError("readlink", path, errno);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// ---- writing ----

// A libarchive writer that hands its bytes to a sink and turns its failures into errors.
class Writer {
 public:
  Writer(std::string_view format, ArchiveSink sink) : sink_(std::move(sink)), a_(archive_write_new()) {
    if (format == "zip") {
      archive_write_set_format_zip(a_);
      archive_write_set_options(a_, "zip:compression=deflate,zip:hdrcharset=UTF-8");
      archive_write_set_bytes_per_block(a_, 0);
    } else {
      archive_write_set_format_pax_restricted(a_);
      if (format == "tar.gz") archive_write_add_filter_gzip(a_);
    }
    archive_write_set_bytes_in_last_block(a_, 1);
    if (archive_write_open2(a_, this, nullptr, &Writer::write, nullptr, nullptr) != ARCHIVE_OK) fail("open archive");
  }
  ~Writer() { archive_write_free(a_); }

  // Writes one entry's header; content follows through data().
  void header(archive_entry* e) {
    if (archive_write_header(a_, e) < ARCHIVE_OK) fail("write archive entry");
  }
  void data(std::string_view d) {
    while (!d.empty()) {
      la_ssize_t n = archive_write_data(a_, d.data(), d.size());
      if (n < 0) fail("write archive");
      if (n == 0) return;  // the entry is full: the file grew while it was read
      d.remove_prefix(static_cast<size_t>(n));
    }
  }
  void copyFile(const std::string& path) {
    Fd in = openFile(path, O_RDONLY | O_CLOEXEC);
    std::string buf(256 << 10, '\0');
    for (;;) {
      ssize_t n = kit::ReadSome(in.get(), buf.data(), buf.size());
      if (n < 0) throw kit::SysError("read", path, errno);
      if (n == 0) return;
      data(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
  }
  void close() {
    if (archive_write_close(a_) != ARCHIVE_OK) fail("close archive");
  }

 private:
  static la_ssize_t write(archive*, void* self, const void* buf, size_t n) {
    auto* w = static_cast<Writer*>(self);
    if (!w->sink_(std::string_view(static_cast<const char*>(buf), n))) return -1;
    return static_cast<la_ssize_t>(n);
  }
  [[noreturn]] void fail(const char* what) {
    const char* s = archive_error_string(a_);
    throw kit::Error(fmt::format("{}: {}", what, s ? s : "failed"));
  }
  ArchiveSink sink_;
  archive* a_;
};

struct Entry {
  archive_entry* e = archive_entry_new();
  ~Entry() { archive_entry_free(e); }
};

// Walks base/rel lexically without following links and writes every folder, file and link.
// Iterative, so that the depth of a tree costs heap, not stack.
// Files in skip (device and inode: the archive being written) are left out.
void writeTree(Writer& w, std::string_view format, const std::string& base, const std::string& top,
               const std::vector<std::pair<dev_t, ino_t>>& skip) {
  std::vector<std::string> todo{top};
  while (!todo.empty()) {
    std::string rel = std::move(todo.back());
    todo.pop_back();
    std::string path = walkPath(base, rel);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) throw kit::SysError("lstat", path, errno);
    if (std::find(skip.begin(), skip.end(), std::pair{st.st_dev, st.st_ino}) != skip.end()) continue;
    bool dir = S_ISDIR(st.st_mode), link = S_ISLNK(st.st_mode);
    if (!dir && !link && !S_ISREG(st.st_mode)) continue;
    Entry e;
    archive_entry_copy_stat(e.e, &st);
    archive_entry_set_uname(e.e, "");
    archive_entry_set_gname(e.e, "");
    archive_entry_update_pathname_utf8(e.e, dir ? (rel + "/").c_str() : rel.c_str());
    if (link) {
      std::string text = readLink(path);
      archive_entry_update_symlink_utf8(e.e, text.c_str());
      if (format == "zip") archive_entry_set_size(e.e, static_cast<la_int64_t>(text.size()));
      else archive_entry_set_size(e.e, 0);
    }
    if (dir) archive_entry_set_size(e.e, 0);
    w.header(e.e);
    if (S_ISREG(st.st_mode)) w.copyFile(path);
    if (dir) {
      auto names = sortedNames(path);
      for (auto n = names.rbegin(); n != names.rend(); ++n) todo.push_back(rel + "/" + *n);
    }
  }
}

struct ProgramRun {
  kit::proc::ExitStatus status;
  std::string stderrText;
};

// Runs a program with its standard output discarded and its standard error kept.
ProgramRun runKeepingStderr(const std::string& program, std::vector<std::string> args, const std::string& dir) {
  kit::proc::Options o;
  o.program = program;
  o.args = std::move(args);
  o.dir = dir;
  o.pipeStdin = false;
  auto p = kit::proc::Process::Start(o);
  p->Stdin().Close();
  ProgramRun r;
  {
    auto drain = kit::Go(kit::Context::Background(), [&](kit::Context) {
      char buf[16384];
      while (p->Stdout().Read(buf, sizeof buf) > 0) {
      }
    });
    char buf[16384];
    size_t n;
    while ((n = p->Stderr().Read(buf, sizeof buf)) > 0)
      if (r.stderrText.size() < (64 << 10)) r.stderrText.append(buf, n);
  }
  r.status = p->Wait(kit::Context::Background());
  return r;
}

// ---- extracting ----

// The destination folder, held open, with every write below it made through descriptors that
// never follow a link.
class Dest {
 public:
  explicit Dest(const std::string& path) : path_(path) {
    root_ = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_) throw kit::SysError("open", path, errno);
  }
  const std::string& path() const { return path_; }

  // Opens the folder that holds rel's last element, making missing folders on the way.
  Fd parents(const std::string& rel, std::string& last, bool create = true) const {
    auto elems = splitPath(rel);
    last = elems.back();
    elems.pop_back();
    Fd cur(::dup(root_.get()));
    std::string sofar;
    for (const auto& el : elems) {
      sofar += (sofar.empty() ? "" : "/") + el;
      struct stat st;
      if (::fstatat(cur.get(), el.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !create) throw kit::SysError("lstat", kit::JoinPath(path_, el), errno);
        if (::mkdirat(cur.get(), el.c_str(), 0755) == 0) {
          made_.push_back(sofar);
        } else if (errno != EEXIST) {
          throw kit::SysError("mkdir", kit::JoinPath(path_, el), errno);
        }
      }
      int next = ::openat(cur.get(), el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        int err = errno;
        struct stat again;
        if (::fstatat(cur.get(), el.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(again.st_mode))
            throw kit::Error(fmt::format("archive entry writes through a symlink: {}", el));
          if (!S_ISDIR(again.st_mode)) throw kit::Error(fmt::format("archive entry is not a directory: {}", el));
        }
        throw kit::SysError("open", kit::JoinPath(path_, el), err);
      }
      cur = Fd(next);
    }
    return cur;
  }

  // Creates the file afresh (never writing through a link or into another name's inode) and
  // hands its descriptor to fill.
  void file(const std::string& rel, mode_t perm, const std::function<void(int fd, const std::string& path)>& fill) const {
    std::string last;
    Fd dir = parents(rel, last);
    std::string full = kit::JoinPath(path_, rel);
    struct stat st;
    if (::fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      ::unlinkat(dir.get(), last.c_str(), 0);
    int fd = ::openat(dir.get(), last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (perm & 0777) | 0600);
    if (fd < 0) throw kit::SysError("open", full, errno);
    made_.push_back(rel);
    Fd out(fd);
    fill(out.get(), full);
    if (int err = out.Close()) throw kit::SysError("close", full, err);
  }

  void directory(const std::string& rel, mode_t perm) const {
    std::string last;
    Fd dir = parents(rel, last);
    if (::mkdirat(dir.get(), last.c_str(), (perm & 0777) | 0700) == 0) {
      made_.push_back(rel);
    } else if (errno != EEXIST) {
      throw kit::SysError("mkdir", kit::JoinPath(path_, rel), errno);
    }
  }

  void symlink(const std::string& rel, const std::string& text, std::string_view raw) const {
    // Only links that lead to a place inside the destination.
    std::string to;
    if (!text.empty() && text.front() == '/') {
      to = kit::CleanPath(text);
      if (to != path_ && !to.starts_with(path_ == "/" ? path_ : path_ + "/"))
        throw kit::Error(fmt::format("archive entry links outside the destination: {}", raw));
    } else {
      to = kit::CleanPath(kit::Dir(rel) + "/" + text);
      if (text.empty() || to == ".." || to.starts_with("../"))
        throw kit::Error(fmt::format("archive entry links outside the destination: {}", raw));
    }
    std::string last;
    Fd dir = parents(rel, last);
    if (::unlinkat(dir.get(), last.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dir.get(), last.c_str(), AT_REMOVEDIR);
    if (::symlinkat(text.c_str(), dir.get(), last.c_str()) != 0) {
      // A link text can be thousands of bytes; the message shows its start.
      std::string shown = text.size() > 80 ? text.substr(0, 80) + "…" : text;
      throw kit::SysError("symlink", shown + " " + kit::JoinPath(path_, rel), errno);
    }
    made_.push_back(rel);
  }

  void remove(const std::string& rel) const { ::unlinkat(root_.get(), rel.c_str(), 0); }

  // Follows the link at rel, and every link it meets inside the destination, as the system
  // would; false when that leaves the destination (or goes round in circles).
  bool staysInside(const std::string& rel) const {
    return linkStaysInside(
        rel, [this](const std::string& sub, std::string& text) { return readLinkAt(sub, text); },
        [](const std::string& text) { return !text.empty() && text.front() == '/'; },
        [this](const std::string& text) -> std::optional<std::string> {
          std::string to = kit::CleanPath(text);
          if (to != path_ && !to.starts_with(path_ == "/" ? path_ : path_ + "/")) return std::nullopt;
          return to.substr(path_.size());
        });
  }

  void hardlink(const std::string& rel, const std::string& sourceRel) const {
    std::string srcLast, last;
    Fd srcDir = parents(sourceRel, srcLast, false);
    Fd dir = parents(rel, last);
    if (::unlinkat(dir.get(), last.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dir.get(), last.c_str(), AT_REMOVEDIR);
    if (::linkat(srcDir.get(), srcLast.c_str(), dir.get(), last.c_str(), 0) != 0)
      throw kit::SysError("link", kit::JoinPath(path_, sourceRel) + " " + kit::JoinPath(path_, rel), errno);
    made_.push_back(rel);
  }

  // Removes what this extraction made, the latest first (a folder only once it is empty).
  void undo() const {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (::unlinkat(root_.get(), it->c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(root_.get(), it->c_str(), AT_REMOVEDIR);
    }
    made_.clear();
  }

 private:
  // The link text at rel (every folder above it a real folder); false when it is no link.
  bool readLinkAt(const std::string& rel, std::string& text) const {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(root_.get(), rel.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    text.assign(buf.data(), static_cast<size_t>(n));
    return true;
  }

  std::string path_;
  Fd root_;
  mutable std::vector<std::string> made_;
};

// Where the compressed bytes of an archive come from: the file, or the output of `xz -dc`.
class Source {
 public:
  Source(const std::string& path, bool viaXZ) : path_(path) {
    file_ = openFile(path, O_RDONLY | O_CLOEXEC);
    if (!viaXZ) return;
    std::string xz;
    try {
      xz = kit::proc::LookPath("xz");
    } catch (const std::exception&) {
      throw kit::Error("xz is not installed on this machine");
    }
    kit::proc::Options o;
    o.program = xz;
    o.args = {"-dc"};
    o.pipeStderr = true;
    proc_ = kit::proc::Process::Start(o);
    tasks_.Go("feed xz", [this](kit::Context) {
      std::string buf(256 << 10, '\0');
      kit::IgnoreFailure("xz stopped reading; its exit status tells why", [&] {
        for (;;) {
          ssize_t n = kit::ReadSome(file_.get(), buf.data(), buf.size());
          if (n <= 0) break;
          proc_->Stdin().Write(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
      });
      proc_->Stdin().Close();
    });
    tasks_.Go("drain xz's errors", [this](kit::Context) {
      char buf[4096];
      while (proc_->Stderr().Read(buf, sizeof buf) > 0) {
      }
    });
  }
  // After a failure xz is stopped rather than read to its end.
  ~Source() {
    if (!proc_ || finished_) return;
    kit::IgnoreFailure("the failure already on its way out of the extraction wins",
                       [&] { proc_->StopTree(kit::Context::Background(), std::chrono::seconds(1)); });
  }

  la_ssize_t read(const void** out) {
    *out = buf_.data();
    return proc_ ? static_cast<la_ssize_t>(proc_->Stdout().Read(buf_.data(), buf_.size()))
                 : kit::ReadSome(file_.get(), buf_.data(), buf_.size());
  }

  // Reads what xz still has, waits for it and reports a failed run.
  void finish() {
    if (!proc_ || finished_) return;
    finished_ = true;
    while (proc_->Stdout().Read(buf_.data(), buf_.size()) > 0) {
    }
    auto st = proc_->Wait(kit::Context::Background());
    tasks_.Wait();
    if (!st.Success()) throw kit::Error("could not read this archive");
  }

 private:
  std::string path_;
  Fd file_;
  std::unique_ptr<kit::proc::Process> proc_;
  bool finished_ = false;
  std::string buf_ = std::string(256 << 10, '\0');
  // Last, so the feeder and the drain have ended before the pipes and the file they use go.
  kit::TaskGroup tasks_;
};

la_ssize_t sourceRead(archive*, void* self, const void** buf) { return static_cast<Source*>(self)->read(buf); }

class Reader {
 public:
  explicit Reader(std::string_view kind) : a_(archive_read_new()), kind_(kind) {
    if (kind == "zip") archive_read_support_format_zip_seekable(a_);
    else if (kind == "7z") archive_read_support_format_7zip(a_);
    else if (kind == "rar") {
      archive_read_support_format_rar(a_);
      archive_read_support_format_rar5(a_);
    } else if (kind == "gz" || kind == "bz2" || kind == "xz") archive_read_support_format_raw(a_);
    else archive_read_support_format_tar(a_);
    if (kind == "gz" || kind == "tar.gz") archive_read_append_filter(a_, ARCHIVE_FILTER_GZIP);
    if (kind == "bz2" || kind == "tar.bz2") archive_read_append_filter(a_, ARCHIVE_FILTER_BZIP2);
  }
  ~Reader() { archive_read_free(a_); }
  archive* get() { return a_; }

  // Opens the archive: zip, 7z and rar by path (they seek), the others as a stream.
  void open(const std::string& path, Source* src, const std::string& failure) {
    int r = src ? archive_read_open(a_, src, nullptr, sourceRead, nullptr)
                : archive_read_open_filename(a_, path.c_str(), 256 << 10);
    if (r != ARCHIVE_OK) throw kit::Error(failure);
  }

  // The next entry, or nullptr at the end.
  archive_entry* next(const std::string& failure) {
    archive_entry* e;
    int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) return nullptr;
    if (r < ARCHIVE_WARN) throw kit::Error(failure);
    return e;
  }

  // Copies the entry's data to fd, taking what it writes from budget.
  void copyData(int fd, const std::string& path, const std::string& failure, Budget& budget) {
    const void* buf;
    size_t size;
    la_int64_t off;
    for (;;) {
      int r = archive_read_data_block(a_, &buf, &size, &off);
      if (r == ARCHIVE_EOF) return;
      if (r < ARCHIVE_WARN) throw kit::Error(failure);
      budget.take(size);
      if (::lseek(fd, 0, SEEK_CUR) < off && ::lseek(fd, off, SEEK_SET) < 0) throw kit::SysError("seek", path, errno);
      kit::WriteAll(fd, std::string_view(static_cast<const char*>(buf), size), path);
    }
  }

  std::string readAll(size_t limit, const std::string& failure) {
    std::string out;
    char buf[4096];
    for (;;) {
      la_ssize_t n = archive_read_data(a_, buf, sizeof buf);
      if (n < 0) throw kit::Error(failure);
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() >= limit) {
        out.resize(limit);
        return out;
      }
    }
  }

 private:
  archive* a_;
  std::string kind_;
};

std::string entryName(archive_entry* e) {
  const char* n = archive_entry_pathname_utf8(e);
  if (!n) n = archive_entry_pathname(e);
  return n ? n : "";
}

std::string linkText(archive_entry* e, bool hard) {
  const char* n = hard ? archive_entry_hardlink_utf8(e) : archive_entry_symlink_utf8(e);
  if (!n) n = hard ? archive_entry_hardlink(e) : archive_entry_symlink(e);
  return n ? n : "";
}

void extractEntries(std::string_view kind, const std::string& archivePath, const Dest& dest, Budget& budget) {
  bool xz = kind == "tar.xz";
  std::string failure = kind == "zip"                  ? "could not read this zip archive"
                        : kind == "7z" || kind == "rar" ? "7z could not read this archive"
                                                        : "could not read this archive";
  std::optional<Source> src;
  if (kind.starts_with("tar")) src.emplace(archivePath, xz);
  Reader r(kind);
  r.open(archivePath, src ? &*src : nullptr, failure);
  // Every link, and every hard link (which may name a link), with its raw name.
  std::vector<std::pair<std::string, std::string>> links;
  while (auto* e = r.next(failure)) {
    std::string raw = entryName(e);
    std::string rel = archiveTarget(raw);
    auto type = archive_entry_filetype(e);
    const char* hard = archive_entry_hardlink(e);
    mode_t perm = archive_entry_perm(e);
    if (hard && *hard) {
      std::string srcRel = archiveTarget(linkText(e, true));
      dest.hardlink(rel, srcRel);
      links.emplace_back(rel, raw);
    } else if (type == AE_IFDIR) {
      dest.directory(rel, perm);
    } else if (type == AE_IFLNK) {
      std::string text = linkText(e, false);
      if (kind == "zip" && text.size() > zipLinkLimit) text.resize(zipLinkLimit);
      dest.symlink(rel, text, raw);
      links.emplace_back(rel, raw);
    } else if (type == AE_IFREG || type == 0) {
      dest.file(rel, perm, [&](int fd, const std::string& path) { r.copyData(fd, path, failure, budget); });
    }
  }
  if (src) src->finish();
  refuseEscapingLinks(
      links, [&](const std::string& rel) { return dest.staysInside(rel); }, [&](const std::string& rel) { dest.remove(rel); });
}

void extractStream(std::string_view kind, const std::string& archivePath, const Dest& dest, Budget& budget) {
  std::string rel = streamTarget(archivePath);
  std::string failure = "could not read this archive";
  std::optional<Source> src;
  src.emplace(archivePath, kind == "xz");
  Reader r(kind);
  r.open(archivePath, &*src, failure);
  if (!r.next(failure)) throw kit::Error(failure);
  dest.file(rel, 0644, [&](int fd, const std::string& path) { r.copyData(fd, path, failure, budget); });
  src->finish();
}

}  // namespace

std::optional<std::string> lookupSevenZip() {
  for (const char* dir : {"/usr/bin", "/bin"})
    for (const char* name : {"7z", "7zz", "7za"}) {
      std::string p = std::string(dir) + "/" + name;
      struct stat st;
      if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return p;
    }
  return std::nullopt;
}

std::string archiveTarget(std::string_view name) {
  std::string c = kit::CleanPath(name);
  if (c == ".") throw kit::Error("archive entry has no name");
  if (c.front() == '/' || c == ".." || c.starts_with("../")) escapes(name);
  return c;
}

std::string compressArchive(const FsRequest& in) {
  CompressPlan plan = planCompress(in);
  const std::string& dest = plan.destination;
  const std::string& base = plan.base;
  const std::vector<std::string>& items = plan.items;

  // The archive goes only into a folder that is already there.
  struct stat folder;
  if (::stat(kit::Dir(dest).c_str(), &folder) != 0) throw kit::SysError("open", dest, errno);
  if (!S_ISDIR(folder.st_mode)) throw kit::SysError("open", dest, ENOTDIR);
  auto out = kit::AtomicFile::Create(dest, {.mode = 0600, .tempPrefix = ".qorv-base-archive-"});
  const std::string tmp = out.TempPath();
  if (plan.format == "7z") {
    // 7z makes a file of its own at the temporary name; the commit puts that one in place.
    ::unlink(tmp.c_str());
    std::vector<std::string> args = {"a", "-t7z", "-y", "-bd", "--", tmp};
    for (const auto& it : items) args.push_back("./" + it);
    auto run = runKeepingStderr(sevenZip(), std::move(args), base);
    if (!run.status.Success()) {
      std::string msg(kit::TrimSpace(run.stderrText));
      throw kit::Error(msg.empty() ? "7z could not write this archive" : msg);
    }
  } else {
    Writer w(plan.format, [&](std::string_view d) {
      out.Write(d);
      return true;
    });
    // Compressing a folder into itself leaves out the archive being written and the one it
    // replaces.
    std::vector<std::pair<dev_t, ino_t>> skip;
    struct stat self;
    if (::fstat(out.Descriptor(), &self) == 0) skip.emplace_back(self.st_dev, self.st_ino);
    if (::stat(dest.c_str(), &self) == 0) skip.emplace_back(self.st_dev, self.st_ino);
    for (const auto& it : items) writeTree(w, plan.format, base, it, skip);
    w.close();
  }
  if (::chmod(tmp.c_str(), 0644) != 0) throw kit::SysError("chmod", tmp, errno);
  if (in.overwrite) {
    kit::IgnoreFailure("the rename below reports what is in the way", [&] { removeTree(dest, "overwrite"); });
  }
  out.Commit();
  return dest;
}

std::string extractArchive(const FsRequest& in) {
  ExtractPlan plan = planExtract(in);
  const std::string &path = plan.path, &kind = plan.kind, &dest = plan.destination;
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
  // After a failure nothing more goes out, not even the archive's end: an answer not yet begun
  // can still say what failed, and one begun is seen to be cut.
  bool failed = false;
  Writer w("zip", [&](std::string_view d) { return failed || out(d); });
  std::string parent = kit::Dir(folder);
  char buf[PATH_MAX];
  std::string realFolder = ::realpath(folder.c_str(), buf) ? buf : folder;
  std::exception_ptr failure;
  std::string top = kit::Base(folder);
  auto add = [&](const std::string& rel) {
    std::string path = walkPath(parent, rel);
    struct stat st;
    // The folder itself may be reached through a link; nothing below it is.
    if ((rel == top ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
      throw kit::SysError("lstat", path, errno);
    if (S_ISDIR(st.st_mode)) return true;
    if (S_ISLNK(st.st_mode)) {
      // Followed only while it leads to a file inside the folder being downloaded.
      char to[PATH_MAX];
      if (!::realpath(path.c_str(), to)) return false;
      std::string target = to;
      if (!target.starts_with(realFolder + "/")) return false;
      if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      path = target;
    } else if (!S_ISREG(st.st_mode)) {
      return false;
    }
    Entry e;
    archive_entry_update_pathname_utf8(e.e, rel.c_str());
    archive_entry_set_filetype(e.e, AE_IFREG);
    archive_entry_set_perm(e.e, 0644);
    archive_entry_set_size(e.e, st.st_size);
    w.header(e.e);
    w.copyFile(path);
    return false;
  };
  // Iterative, so that the depth of a tree costs heap, not stack.
  auto walk = [&](const std::string& from) {
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
      std::string rel = std::move(todo.back());
      todo.pop_back();
      if (!add(rel)) continue;
      auto names = sortedNames(walkPath(parent, rel));
      for (auto n = names.rbegin(); n != names.rend(); ++n) todo.push_back(rel + "/" + *n);
    }
  };
  try {
    walk(top);
  } catch (...) {
    failure = std::current_exception();
    failed = true;
  }
  w.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qorv::hostfs

#include "qorv-base/internal/hostfs/archive_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <fmt/format.h>

#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/hostfs/archive.h"

namespace qorv::hostfs {

namespace {

struct Format {
  std::string_view name, extension;
};
constexpr Format formats[] = {{"zip", ".zip"}, {"tar", ".tar"}, {"tar.gz", ".tar.gz"}, {"7z", ".7z"}};

struct Kind {
  std::string_view suffix, kind;
};
constexpr Kind kinds[] = {
    {".tar.gz", "tar.gz"}, {".tgz", "tar.gz"}, {".tar.bz2", "tar.bz2"}, {".tbz", "tar.bz2"},
    {".tbz2", "tar.bz2"},  {".tar.xz", "tar.xz"}, {".txz", "tar.xz"},   {".tar", "tar"},
    {".zip", "zip"},       {".7z", "7z"},         {".rar", "rar"},      {".gz", "gz"},
    {".bz2", "bz2"},       {".xz", "xz"},
};

}  // namespace

int64_t extractionFloor = int64_t(1) << 30;

std::string archiveKind(std::string_view name) {
  std::string base = kit::ToLowerASCII(kit::Base(std::string(name)));
  for (const auto& k : kinds)
    if (base.size() > k.suffix.size() && base.ends_with(k.suffix)) return std::string(k.kind);
  return "";
}

void escapes(std::string_view raw) {
  throw kit::Error(fmt::format("archive entry escapes the destination: {}", raw));
}

CompressPlan planCompress(const FsRequest& in) {
  const Format* format = nullptr;
  for (const auto& f : formats)
    if (f.name == in.format) format = &f;
  if (!format) throw kit::Error("unsupported archive format");
  if (in.sources.empty()) throw kit::Error("nothing to compress");
  CompressPlan plan{std::string(format->name), "", {}, ""};
  for (size_t i = 0; i < in.sources.size(); i++) {
    std::string s = cleanPath(in.sources[i]);
    if (isTop(s)) throw kit::Error("cannot compress the root directory");
    std::string parent = parentOf(s);
    if (i == 0) plan.base = parent;
    else if (parent != plan.base) throw kit::Error("select items from a single folder");
    kit::os::FileStat st;
    if (kit::os::Lstat(s, st) != 0) throw kit::SysError("lstat", s, errno);
    plan.items.push_back(kit::Base(s));
  }
  plan.destination = cleanPath(in.destination);
  if (!kit::ToLowerASCII(plan.destination).ends_with(format->extension)) plan.destination += format->extension;
  kit::os::FileStat st;
  if (!in.overwrite && kit::os::Lstat(plan.destination, st) == 0)
    throw kit::Error("destination already exists", kit::ErrorKind::AlreadyExists);
  if (in.overwrite) refuseRemoval(plan.destination, "overwrite");
  return plan;
}

ExtractPlan planExtract(const FsRequest& in) {
  ExtractPlan plan;
  plan.path = cleanPath(in.path);
  plan.kind = archiveKind(plan.path);
  if (plan.kind.empty()) throw kit::Error("not an archive qorv-base can extract");
  kit::os::FileStat st;
  if (kit::os::Stat(plan.path, st) != 0) throw kit::SysError("stat", plan.path, errno);
  if (!st.IsRegular()) throw kit::Error("not a regular file");
  plan.size = st.size;
  plan.destination = cleanPath(in.destination);
  if (plan.destination == "/") throw kit::Error("destination is required");
  kit::MkdirAll(plan.destination, 0755);
  return plan;
}

Budget::Budget(int64_t archiveSize)
    : limit(std::max<int64_t>(archiveSize > INT64_MAX / 100 ? INT64_MAX : archiveSize * 100, extractionFloor)),
      left(limit) {}

void Budget::take(size_t n) {
  if (static_cast<int64_t>(n) > left)
    throw BoundError(fmt::format("the archive expands to more than {} bytes (100 times its size, and at least {}); "
                                 "nothing of it was kept",
                                 limit, extractionFloor));
  left -= static_cast<int64_t>(n);
}

std::vector<std::string> splitPath(const std::string& rel) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    if (j > i) out.push_back(rel.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void refuseEscapingLinks(const std::vector<std::pair<std::string, std::string>>& links,
                         const std::function<bool(const std::string&)>& staysInside,
                         const std::function<void(const std::string&)>& remove) {
  std::vector<std::pair<std::string, std::string>> escaping;
  for (const auto& link : links) {
    if (!staysInside(link.first)) escaping.push_back(link);
  }
  for (const auto& [rel, raw] : escaping) remove(rel);
  if (!escaping.empty())
    throw kit::Error(fmt::format("archive entry links outside the destination: {}", escaping.front().second));
}

std::string streamTarget(const std::string& archivePath) {
  std::string name = kit::Base(archivePath);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.empty()) throw kit::Error("archive entry has no name");
  return archiveTarget(name);
}

bool linkStaysInside(const std::string& rel, const LinkAt& linkAt, const std::function<bool(const std::string&)>& isAbsolute,
                     const InsideOf& insideOf) {
  std::string parent = kit::Dir(rel);
  std::vector<std::string> at = parent == "." ? std::vector<std::string>{} : splitPath(parent);
  std::deque<std::string> todo;
  int hops = 0;
  auto follow = [&](const std::string& text) {
    if (isAbsolute(text)) {
      auto below = insideOf(text);
      if (!below) return false;
      at.clear();
      auto elems = splitPath(*below);
      todo.insert(todo.begin(), elems.begin(), elems.end());
    } else {
      auto elems = splitPath(text);
      todo.insert(todo.begin(), elems.begin(), elems.end());
    }
    return ++hops <= 40;
  };
  std::string text;
  // A later entry may have put a file or a folder in its place.
  if (!linkAt(rel, text)) return true;
  if (!follow(text)) return false;
  while (!todo.empty()) {
    std::string el = std::move(todo.front());
    todo.pop_front();
    if (el == ".") continue;
    if (el == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(el);
    std::string sub;
    for (const auto& a : at) sub += (sub.empty() ? "" : "/") + a;
    if (linkAt(sub, text)) {
      at.pop_back();
      if (!follow(text)) return false;
    }
  }
  return true;
}

std::string sevenZip() {
  auto p = lookupSevenZip();
  if (!p) throw kit::Error("7z is not installed on this machine");
  return *p;
}

}  // namespace qorv::hostfs

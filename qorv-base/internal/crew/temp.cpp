// Each bot's private temporary folder, outside its working folder, swept at every instance
// creation.
#include <algorithm>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/os/system.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

std::string DefaultTempRoot() {
  std::string cache = kit::os::UserCacheDir();
  if (cache.empty()) return "";
  return kit::JoinPath(kit::JoinPath(cache, "qorv"), "bot-tmp");
}

std::string tempFolderName(const std::string& bots, const std::string& crew, const std::string& bot) {
  std::string head = bot.substr(0, 12);
  while (!head.empty() && (head.back() == '-' || head.back() == '_' || head.back() == '.' || head.back() == ' ')) {
    head.pop_back();
  }
  std::string seed = bots;
  seed.push_back('\0');
  seed += crew;
  seed.push_back('\0');
  seed += bot;
  return head + "-" + kit::HexEncode(kit::SHA256(seed).substr(0, 3));
}

std::string Core::tempDir(const std::string& crew, const std::string& bot) const {
  if (temp.empty()) return "";
  return kit::JoinPath(temp, tempFolderName(bots, crew, bot));
}

void prepareTempDir(const std::string& dir) {
  kit::MkdirAll(dir, 0700);
  auto fi = kit::Lstat(dir);
  if (!fi.isDir || fi.isLink) throw kit::Error(dir + " is not a directory");
  kit::Chmod(dir, 0700);
}

std::map<std::string, std::string> tempEnvironment(const std::string& dir) {
  return {{"TMPDIR", dir}, {"TMP", dir}, {"TEMP", dir}, {"CLAUDE_CODE_TMPDIR", dir},
          {"GOCACHE", kit::JoinPath(dir, "go-build")}};
}

tempEntry measureTempEntry(const kit::Root& root, const std::string& name) {
  auto fi = root.Lstat(name);
  tempEntry e{.name = name, .bytes = 0, .latest = fi.modTime};
  if (!fi.isDir) {
    e.bytes = fi.size;
    return e;
  }
  root.Walk(name, [&](const std::string&, const kit::FileInfo& f) {
    if (!f.isDir) e.bytes += f.size;
    if (f.modTime > e.latest) e.latest = f.modTime;
  });
  return e;
}

void removeTempEntry(const kit::Root& root, const std::string& name) {
  auto fi = root.Lstat(name);
  if (fi.isDir) {
    // A read-only tree (a module cache, say) could not be emptied otherwise.
    root.Walk(name, [&](const std::string& rel, const kit::FileInfo& f) {
      if (f.isDir) kit::IgnoreFailure("removal reports what stays", [&] { root.Chmod(rel, 0700); });
    });
  }
  root.RemoveAll(name);
}

void sweepTempDir(const std::string& dir, Time now, uint64_t limit) {
  auto fi = kit::Lstat(dir);
  if (!fi.isDir || fi.isLink) throw kit::Error(dir + " is not a directory");
  auto root = kit::Root::Open(dir);
  std::vector<tempEntry> kept;
  int64_t total = 0;
  for (auto& top : root.ReadDir()) {
    tempEntry e;
    try {
      e = measureTempEntry(root, top.name);
    } catch (const std::exception&) {
      continue;
    }
    auto age = now - e.latest;
    bool vnc = e.name.rfind("qorv-linux-vnc-", 0) == 0;
    if (age > kTempMaxAge || (vnc && age > kTempRecent)) {
      if (kit::IgnoreFailure("a kept entry is counted below", [&] { removeTempEntry(root, e.name); })) continue;
    }
    total += e.bytes;
    kept.push_back(std::move(e));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const tempEntry& a, const tempEntry& b) { return a.latest < b.latest; });
  for (auto& e : kept) {
    if (total <= static_cast<int64_t>(limit) || now - e.latest <= kTempRecent) break;
    if (kit::IgnoreFailure("the sweep reports no removal failures", [&] { removeTempEntry(root, e.name); })) {
      total -= e.bytes;
    }
  }
}

void purgeTempDir(const std::string& dir) {
  std::optional<kit::Root> root;
  try {
    root.emplace(kit::Root::Open(kit::Dir(dir)));
  } catch (const kit::Error& e) {
    if (kit::Is(e, kit::ErrorKind::NotFound)) return;
    throw;
  }
  try {
    removeTempEntry(*root, kit::Base(dir));
  } catch (const kit::Error& e) {
    if (!kit::Is(e, kit::ErrorKind::NotFound)) throw;
  }
}

}  // namespace qorv::crew

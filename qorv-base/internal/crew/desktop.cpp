#include "qorv-base/internal/crew/desktop.h"

#include <algorithm>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/vantrel/identity.h"

namespace qorv::crew {

namespace {

constexpr int64_t kMaxViewer = 4096;
constexpr int64_t kMaxAlerts = 1 << 20;

std::string desktopRoot() {
  auto home = desktopHome();
  if (home.empty()) throw kit::Error("no home directory");
  return kit::JoinPath(kit::JoinPath(home, ".qorv"), "desktop");
}

bool ownerOnly(const kit::FileInfo& fi) { return (fi.mode & 077) == 0; }

// The file's content when it is a regular file (no link) of at most max bytes.
std::optional<std::string> readSmall(const std::string& path, int64_t max, bool needOwnerOnly) {
  try {
    auto fi = kit::Lstat(path);
    if (!fi.isRegular || fi.size > max || (needOwnerOnly && !ownerOnly(fi))) return std::nullopt;
    auto text = kit::ReadFile(path);
    // It may have grown between the look and the read.
    if (static_cast<int64_t>(text.size()) > max) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct alertLine {
  std::string at{};
  std::string text{};
  static constexpr auto jsonFields = std::tuple{kit::Field("at", &alertLine::at), kit::Field("text", &alertLine::text)};
};

}  // namespace

std::function<std::string()> desktopHome = [] { return vantrel::CurrentIdentity().home; };

std::string DesktopShareDir(const std::string& instance) { return kit::JoinPath(desktopRoot(), instance); }

std::optional<DesktopViewer> DesktopViewerFor(const std::string& instance) {
  // The base never offers a bot desktop viewer on Windows.
  if (kit::os::System() == "windows") return std::nullopt;
  try {
    auto dir = DesktopShareDir(instance);
    auto fi = kit::Lstat(dir);
    if (!fi.isDir || !ownerOnly(fi)) return std::nullopt;
    auto text = readSmall(kit::JoinPath(dir, "viewer.json"), kMaxViewer, true);
    if (!text) return std::nullopt;
    auto v = kit::FromJSON<DesktopViewer>(*text);
    if (v.port < 1 || v.port > 65535 || v.password.empty() || v.pid <= 0) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<DesktopViewer> DesktopViewerOf(const std::string& crew, const std::string& bot) {
  try {
    validateName(crew);
    validateName(bot);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return DesktopViewerFor(InstanceName(crew, bot));
}

std::vector<DesktopAlert> DesktopAlerts(int limit) {
  std::vector<DesktopAlert> out;
  std::vector<kit::FileInfo> entries;
  std::string root;
  try {
    root = desktopRoot();
    entries = kit::Root::Open(root).ReadDir();
  } catch (const std::exception&) {
    return out;
  }
  std::sort(entries.begin(), entries.end(), [](const kit::FileInfo& a, const kit::FileInfo& b) { return a.name < b.name; });
  for (auto& e : entries) {
    if (!e.isDir) continue;
    auto text = readSmall(kit::JoinPath(kit::JoinPath(root, e.name), "alerts.jsonl"), kMaxAlerts, false);
    if (!text) continue;
    std::vector<std::string_view> lines;
    std::string_view t = kit::TrimSpace(*text);
    for (size_t start = 0;;) {
      auto nl = t.find('\n', start);
      lines.push_back(t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    size_t from = limit > 0 && lines.size() > static_cast<size_t>(limit) ? lines.size() - static_cast<size_t>(limit) : 0;
    for (size_t i = from; i < lines.size(); i++) {
      try {
        auto a = kit::FromJSON<alertLine>(lines[i]);
        if (a.text.empty()) continue;
        out.push_back(DesktopAlert{.instance = e.name, .at = a.at, .text = a.text});
      } catch (const std::exception&) {
        // A line that is not an alert is skipped.
      }
    }
  }
  return out;
}

}  // namespace qorv::crew

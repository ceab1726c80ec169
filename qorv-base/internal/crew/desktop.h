#pragma once
// A bot's desktop files: the share folder a desktop helper keeps per runner instance, its viewer
// record and its alert log. Read only; a missing, foreign or malformed file means nothing there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/json.h"

namespace qorv::crew {

struct DesktopViewer {
  int64_t port = 0;
  std::string password{};
  int64_t pid = 0;
  int64_t width = 0;
  int64_t height = 0;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("port", &DesktopViewer::port),         kit::Field("password", &DesktopViewer::password),
      kit::Field("pid", &DesktopViewer::pid),           kit::Field("width", &DesktopViewer::width),
      kit::Field("height", &DesktopViewer::height),
  };
};

struct DesktopAlert {
  std::string instance{};
  std::string at{};
  std::string text{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("instance", &DesktopAlert::instance),
      kit::Field("at", &DesktopAlert::at),
      kit::Field("text", &DesktopAlert::text),
  };
};

// The user's home folder as the share folders are found under it; replaceable for tests.
extern std::function<std::string()> desktopHome;

// The user's home folder, .qorv, desktop, the instance; throws "no home directory".
std::string DesktopShareDir(const std::string& instance);
std::optional<DesktopViewer> DesktopViewerFor(const std::string& instance);
// None unless both names pass the name rule.
std::optional<DesktopViewer> DesktopViewerOf(const std::string& crew, const std::string& bot);
// The last limit alerts of every share folder, folders in name order.
std::vector<DesktopAlert> DesktopAlerts(int limit);

}  // namespace qorv::crew

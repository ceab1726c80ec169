#pragma once
// The app window: finds the base through the page file, proves it, and keeps its page shown,
// with status pages while the base is away and a browser when no window can be made.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/log.h"
#include "qorv-win/window/window.h"

namespace qorvwin::app {

// The page path to open: the first argument that starts with "/" but not "//" and holds no
// blank or backslash; "/" otherwise.
std::string startPath(const std::vector<std::string>& args);
// The path the installer left in app-open-path (consumed whatever its age); empty unless it
// was at most 120 s old.
std::vector<std::string> takeOpenPath(const std::string& accountDir, std::chrono::system_clock::time_point now);
// The link as an outside address when it leaves the shown page's origin; "" when it stays.
std::string external(const std::string& shown, const std::string& link);
// The window's size and place in the work area, and its minimum size.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0, minWidth = 0, minHeight = 0;
};
Placement place(int dpi, const window::Area& area);

// Status pages.
std::string waitingPage(const std::string& lang, const std::string& title, const std::string& text);
std::string waiting(const std::string& lang, const std::string& titleKey, const std::string& textKey,
                    const std::vector<std::string>& pairs = {});
std::string notAnswering(const std::string& lang, const std::string& logPath, const std::string& error);

// The script that every document of the window runs first.
extern const std::string_view kDocumentScript;

// The per-account folder, the language, and the programs the app starts.
struct Env {
  std::string accountDir;
  std::string language();
  std::string systemRoot;  // Windows' folder (C:\Windows when SystemRoot is empty)
  std::vector<std::string> programFolders;  // ProgramFiles(x86), ProgramFiles, LOCALAPPDATA
};
Env environment();

// The address shown now, for the link bridge.
class Shown {
 public:
  void Set(std::string a) {
    std::lock_guard g(mu_);
    a_ = std::move(a);
  }
  std::string Get() {
    std::lock_guard g(mu_);
    return a_;
  }

 private:
  std::mutex mu_;
  std::string a_;  // guarded by mu_
};

// Keeps the window on the base's page until ctx ends.
void watch(const kit::Context& ctx, window::Window& win, Env& env, Shown& shown, kit::Logger& log,
           const std::string& start, std::chrono::milliseconds every = std::chrono::seconds(2));
// No window: tells the person, then opens the page in Edge's app mode or the browser.
void openElsewhere(Env& env, kit::Logger& log, const std::string& start, const std::string& reason);
void openInBrowser(Env& env, const std::string& address);

}  // namespace qorvwin::app

#pragma once
// The setup wizard on a web page: the program keeps every state and decision, the page asks for
// the whole state every 250 ms and reports its buttons through seven bound names.
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-win/engine.h"
#include "qorv-win/wizard.h"
#include "qorv-win/window/window.h"

namespace qorvwin {

// What the page sends with Install.
struct SetupChoices {
  std::string dir;
  bool atBoot = false;
  bool shortcut = false;
  bool desktop = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("dir", &SetupChoices::dir), kit::Field("atBoot", &SetupChoices::atBoot),
                 kit::Field("shortcut", &SetupChoices::shortcut), kit::Field("desktop", &SetupChoices::desktop)};
};

struct SetupDoneStep {
  std::string title;
  std::string text;
  static constexpr auto jsonFields = std::tuple{kit::Field("title", &SetupDoneStep::title), kit::Field("text", &SetupDoneStep::text)};
};

// The whole state the page draws.
struct SetupView {
  std::string page;
  std::string lang;
  std::string langChoice;
  std::string version;
  std::string installedVersion;
  std::string dir;
  int64_t dirPicks = 0;
  bool atBoot = false, shortcut = false, desktop = false, open = false;
  int64_t percent = 0;
  std::string status;
  std::string notice;
  bool failed = false;
  std::string doneTitle;
  std::optional<std::vector<SetupDoneStep>> doneSteps;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("page", &SetupView::page),           kit::Field("lang", &SetupView::lang),
      kit::Field("langChoice", &SetupView::langChoice), kit::Field("version", &SetupView::version),
      kit::Field("installedVersion", &SetupView::installedVersion), kit::Field("dir", &SetupView::dir),
      kit::Field("dirPicks", &SetupView::dirPicks),   kit::Field("atBoot", &SetupView::atBoot),
      kit::Field("shortcut", &SetupView::shortcut),   kit::Field("desktop", &SetupView::desktop),
      kit::Field("open", &SetupView::open),           kit::Field("percent", &SetupView::percent),
      kit::Field("status", &SetupView::status),       kit::Field("notice", &SetupView::notice),
      kit::Field("failed", &SetupView::failed),       kit::Field("doneTitle", &SetupView::doneTitle),
      kit::Field("doneSteps", &SetupView::doneSteps)};
};

class Setup {
 public:
  Setup(Installer& in, Wizard w, std::function<void()> closeWindow, std::function<void(bool)> setBusy);
  ~Setup();

  SetupView view();
  void show(const std::string& page);
  void begin(const SetupChoices& c);
  void cancel();
  void finish(bool open);
  // finish on a task of its own.
  void finishLater(bool open);
  std::string setLanguage(const std::string& tag);
  void picked(const std::string& folder);
  void beginDirect();
  // The folder dialog on a task of its own; a folder that comes back goes to picked.
  void browseFor(void* owner);
  // Whether the wizard ended on a failed install.
  bool failedAtEnd();
  // Waits for the install task.
  void waitWork();

 private:
  void run();  // with mu_ held

  Installer& in_;
  std::function<void()> closeWindow_;
  std::function<void(bool)> setBusy_;
  std::mutex mu_;
  Wizard w_;             // guarded by mu_
  int64_t dirPicks_ = 0;  // guarded by mu_
  int percent_ = 0;      // guarded by mu_
  std::string status_;   // guarded by mu_
  std::string notice_;   // guarded by mu_
  kit::Logger log_{"setup: "};
  kit::TaskGroup work_{kit::Context::Background(), &log_};
};

// A picked folder as the install folder: one not named Quorvel gets a Quorvel folder inside.
std::string quorvelFolder(const std::string& picked);
// The folder dialog, titled, with quorvelFolder applied.
std::string pickFolder(void* owner, const std::string& title);
// The payload's icon at 256 pixels for a window ("" without one).
std::string windowIconPNG(Installer& in);

// The page with the logo and the words put in.
std::string setupPage(Installer& in);
// The wizard in its web window; falls back to the plain wizard when no window can be made.
int runSetupView(Installer& in, const Options& opts);
// Starts this installer again with --native and the same options; 0 when it started.
int startPlainWizard(Installer& in, const Options& opts);
std::vector<std::string> plainWizardArgs(const Options& opts);

}  // namespace qorvwin

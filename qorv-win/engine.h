#pragma once
// The one place that installs, upgrades and removes Quorvel for the signed-in account. The
// console and the setup wizards only collect choices and call it; every operating-system action
// goes through System.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/error.h"
#include "qorv-win/system.h"

namespace qorvwin {

struct InstallResult {
  std::string Dir;
  bool AtBoot = false;
  bool Started = false;
  bool PageUp = false;
  bool SignInNeeded = false;
  std::string PageURL;
  std::string PageError;

  std::string page() const { return PageURL.empty() ? "http://127.0.0.1:3970" : PageURL; }
  std::string openURL() const { return SignInNeeded ? page() + "/settings/general" : page(); }
};

// The parsed command line.
struct Options {
  bool uninstall = false;
  std::string atBoot;  // "", "yes" or "no"
  bool quiet = false;
  bool noStart = false;
  std::string dir;
  bool noShortcut = false;
  bool noDesktop = false;
  bool noOpen = false;
  bool gui = false;
  bool native = false;
  std::string language;
};

// An administrator registered tasks that start at boot, and this process may not replace them.
// Callers tell it by its type.
class NeedsAdmin : public kit::Error {
 public:
  NeedsAdmin() : kit::Error("Quorvel is set to start with the computer, so changing it needs an administrator") {}
};

// The payload programs, in the order they are copied.
inline const std::vector<std::string> kPrograms = {"Quorvel-run.exe", "vantrel.exe", "qorv-base.exe",
                                                   "qorv-win-desktop.exe", "Quorvel.exe"};

// The payload file built into this installer; throws "this installer was built without NAME".
std::string payloadFile(const std::string& name);

struct Installer {
  System* sys = nullptr;
  std::function<void(std::string_view)> out;
  std::function<bool(const std::string&)> ask;
  std::string version;
  std::function<std::string(const std::string&)> files;
  std::string dir;
  std::function<void(int, const std::string&)> step;
  InstallResult result;
  // The pause after ending the running programs, so their files are let go.
  std::chrono::milliseconds settle{1000};
  // How long the install waits for the page.
  std::chrono::milliseconds pageWait{30000};

  void install(const std::vector<std::string>& extra, const Options& opts);
  void uninstall(const std::vector<std::string>& extra, const Options& opts);
  void stop(const std::string& account);
  void registerTask(const std::string& name, const std::string& description, const std::string& command,
                    const std::string& arguments, const std::string& workingDir, const std::string& account,
                    bool atBoot);
  void openPage(const std::string& address);
  void makeShortcut(const std::string& link, const std::string& target, const std::string& icon);
  bool isRemover();
  std::string file(const std::string& name);
  void progress(int percent, const std::string& status);

  template <class... A>
  void say(fmt::format_string<A...> f, A&&... args) {
    sayLine(fmt::format(f, std::forward<A>(args)...));
  }
  template <class... A>
  void note(fmt::format_string<A...> f, A&&... args) {
    noteLine(fmt::format(f, std::forward<A>(args)...));
  }
  void sayLine(const std::string& line);
  void noteLine(const std::string& message);

  std::string defaultDir();
  std::string installDir();
  std::string logDir();
  std::string stateDir();
  std::string pageFile();
  std::string shortcut();
  std::string oldShortcut();
  std::string desktopShortcut();

 private:
  // Runs schtasks; failures other than the ones the caller looks at are its business.
  std::string schtasks(const std::vector<std::string>& args);
  void schtasksQuiet(const std::vector<std::string>& args);
  void installSteps(const std::vector<std::string>& extra, const Options& opts);
};

// Replaces one file through PATH.new, keeping PATH.old only until the swap succeeded.
void place(const std::string& path, std::string_view data);
// Refuses a folder that holds other files than an earlier install.
void usableDir(const std::string& folder);
// Whether a tool's output says that access was denied, in English or Korean.
bool accessDenied(std::string_view output);
// An Internet shortcut file and the file: address of a Windows path.
void writeShortcut(const std::string& path, const std::string& address, const std::string& icon);
std::string fileURL(std::string_view windowsPath);
// The PowerShell script that makes a shell link.
std::string shortcutScript(const std::string& link, const std::string& target, const std::string& workDir,
                           const std::string& icon);

// The message of the error that e holds ("unknown error" for anything else).
std::string errorText(std::exception_ptr e);

}  // namespace qorvwin

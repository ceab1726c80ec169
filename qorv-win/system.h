#pragma once
// Every operating-system action of the installer goes through System: the registry, elevation,
// the Windows tools (schtasks, taskkill, PowerShell), starting programs and the page probe.
// Windows, Linux and in-memory implementations stand behind it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/error.h"

namespace qorvwin {

// The values of the Apps entry.
struct UninstallEntry {
  std::string DisplayName;
  std::string DisplayVersion;
  std::string Publisher;
  std::string InstallLocation;
  std::string UninstallString;
  std::string DisplayIcon;
  uint32_t EstimatedSizeKB = 0;
  bool AtBoot = false;
  bool operator==(const UninstallEntry&) const = default;
};

// What the Apps entry says of an existing install (empty texts and false without one).
struct Installed {
  std::string dir;
  std::string version;
  bool atBoot = false;
};

// A tool that could not be started or ended with a status other than 0; what it printed rides
// along.
class RunError : public kit::Error {
 public:
  RunError(const std::string& message, std::string output)
      : kit::Error(message), output_(std::move(output)) {}
  const std::string& output() const { return output_; }

 private:
  std::string output_;
};

class System {
 public:
  virtual ~System() = default;

  virtual std::string appData() = 0;
  // Throws when this Windows is too old.
  virtual void check() = 0;
  virtual std::string desktopDir() = 0;
  // Starts the running program again with administrator rights; does not wait.
  virtual void elevate(const std::vector<std::string>& args) = 0;
  virtual bool elevated() = 0;
  virtual std::string executable() = 0;
  virtual Installed installed() = 0;
  virtual std::string localAppData() = 0;
  virtual void open(const std::string& address) = 0;
  virtual std::string powershell() = 0;
  // The ids of this account's running processes whose program is image in folder.
  virtual std::vector<int64_t> processes(const std::string& folder, const std::string& image) = 0;
  virtual void removeLater(const std::string& folder) = 0;
  virtual void removeUninstallEntry() = 0;
  // Runs a tool hidden and waits: its standard output and error together, as text. Throws
  // RunError (with that output) on a failed start or a status other than 0.
  virtual std::string run(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual void saveLanguage(const std::string& tag) = 0;
  virtual std::string savedLanguage() = 0;
  virtual std::string schtasks() = 0;
  virtual void setUninstallEntry(const UninstallEntry& e) = 0;
  virtual bool signInNeeded(const std::string& page) = 0;
  virtual void start(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual void startAsUser(const std::string& program) = 0;
  virtual std::vector<std::string> systemLanguages() = 0;
  virtual std::string taskkill() = 0;
  virtual std::string user() = 0;
  // The page's address once the base behind pageFile answers; throws the last reason at the
  // limit.
  virtual std::string waitPage(const std::string& pageFile, std::chrono::milliseconds limit) = 0;
};

// The registry keys of the install, under the current user's hive.
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel";
inline constexpr std::string_view kSettingsKey = "Software\\Quorvel";

// A file of the Windows folder: %SystemRoot%\System32\name (C:\Windows when SystemRoot is empty).
std::string system32(std::string_view name);
// The Windows folder itself.
std::string systemRoot();
// A tool's output as text: UTF-8 as it is, else converted from the console's code page.
std::string consoleText(std::string_view raw);
// Whether a page's answer to /v1/session says that nobody signed in yet.
bool loginMissing(std::string_view body);

// The system this program runs on.
std::unique_ptr<System> NewSystem();

}  // namespace qorvwin

#pragma once
// A System kept in memory for tests: a registry of its own, canned answers, and a record of
// every program it was asked to run or start.
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "qorv-win/system.h"

namespace qorvwin {

class MemorySystem : public System {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
  };

  // Settings a test changes before it runs the engine.
  std::string appDataDir, localAppDataDir, desktop, exe = "C:\\Downloads\\Quorvel-x64.exe", account = "PC\\ada";
  bool isElevated = false;
  std::optional<std::string> checkError, userError, elevateError, waitError;
  kit::ErrorKind waitErrorKind = kit::ErrorKind::None;
  std::string pageAddress = "http://127.0.0.1:3970";
  bool needsSignIn = false;
  std::vector<std::string> languages;
  std::map<std::string, std::vector<int64_t>> running;  // image -> process ids
  // Answers run; the default succeeds with no output. Throw RunError to fail.
  std::function<std::string(const Call&)> onRun;
  std::function<void(const Call&)> onStart;
  std::optional<std::string> registryError;

  // What happened.
  std::vector<Call> runs, starts;
  std::vector<std::vector<std::string>> elevations;
  std::vector<std::string> opened, startedAsUser, removedLater;
  std::optional<UninstallEntry> entry;
  std::optional<std::string> language;

  std::string appData() override { return appDataDir; }
  void check() override;
  std::string desktopDir() override { return desktop; }
  void elevate(const std::vector<std::string>& args) override;
  bool elevated() override { return isElevated; }
  std::string executable() override { return exe; }
  Installed installed() override;
  std::string localAppData() override { return localAppDataDir; }
  void open(const std::string& address) override { opened.push_back(address); }
  std::string powershell() override { return "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"; }
  std::vector<int64_t> processes(const std::string& folder, const std::string& image) override;
  void removeLater(const std::string& folder) override { removedLater.push_back(folder); }
  void removeUninstallEntry() override;
  std::string run(const std::string& program, const std::vector<std::string>& args) override;
  void saveLanguage(const std::string& tag) override;
  std::string savedLanguage() override { return language.value_or(""); }
  std::string schtasks() override { return "C:\\Windows\\System32\\schtasks.exe"; }
  void setUninstallEntry(const UninstallEntry& e) override;
  bool signInNeeded(const std::string&) override { return needsSignIn; }
  void start(const std::string& program, const std::vector<std::string>& args) override;
  void startAsUser(const std::string& program) override { startedAsUser.push_back(program); }
  std::vector<std::string> systemLanguages() override { return languages; }
  std::string taskkill() override { return "C:\\Windows\\System32\\taskkill.exe"; }
  std::string user() override;
  std::string waitPage(const std::string& pageFile, std::chrono::milliseconds limit) override;

  // The schtasks runs only, each as its arguments.
  std::vector<std::vector<std::string>> schtasksRuns() const;
};

}  // namespace qorvwin

#pragma once
// The self-updater: compares each installed program with the hub's build for the channel,
// and on the operator's word downloads, verifies and swaps them and restarts what changed.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"

namespace qorv::updater {

using Time = std::chrono::system_clock::time_point;

struct Program {
  std::string path{};
  std::string version{};
  std::string latest{};
  bool update = false;
  bool install = false;
  std::string note{};
  std::string from{};
  std::string have{};  // the installed file's SHA-256, hex; not shown
  std::string want{};  // the hub build's SHA-256, hex; not shown

  static constexpr auto jsonFields = std::tuple{
      kit::Field("path", &Program::path, kit::OmitEmpty),
      kit::Field("version", &Program::version, kit::OmitEmpty),
      kit::Field("latest", &Program::latest, kit::OmitEmpty),
      kit::Field("update", &Program::update),
      kit::Field("install", &Program::install, kit::OmitEmpty),
      kit::Field("note", &Program::note, kit::OmitEmpty),
      kit::Field("from", &Program::from, kit::OmitEmpty),
  };
};

struct Status {
  bool supported = false;
  std::string hub{};
  std::string channel{};
  std::optional<Time> checkedAt{};
  std::string error{};
  bool available = false;
  bool applying = false;
  std::optional<std::map<std::string, Program>> programs{};
  std::optional<Time> desktopUpdated{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("supported", &Status::supported),
      kit::Field("hub", &Status::hub),
      kit::Field("channel", &Status::channel),
      kit::Field("checkedAt", &Status::checkedAt, kit::OmitEmpty),
      kit::Field("error", &Status::error, kit::OmitEmpty),
      kit::Field("available", &Status::available),
      kit::Field("applying", &Status::applying),
      kit::Field("programs", &Status::programs),
      kit::Field("desktopUpdated", &Status::desktopUpdated, kit::OmitEmpty),
  };
};

// The program keys in the order of a check.
extern const std::vector<std::string> kKeys;
// This system's key in the hub's manifest: "windows-amd64" on Windows.
extern const std::string kPlatform;
inline constexpr int64_t kDownloadLimit = int64_t(256) << 20;

// What the updater starts outside itself; tests and other systems give their own.
class System {
 public:
  virtual ~System() = default;
  // Runs the program to its end; gives its standard output (and error, when both) and throws
  // "%v %s" (the process's failure, the output trimmed) when it fails.
  virtual std::string Run(const kit::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                          bool withStderr) = 0;
};
std::shared_ptr<System> ProcessSystem();

class Updater {
 public:
  static std::shared_ptr<Updater> New(std::string hub, std::string version, const std::string& channel,
                                      std::shared_ptr<kit::Logger> log, std::function<void()> notify);

  void SetChannel(const std::string& channel);
  void Run(const kit::Context& ctx);
  Status CurrentStatus();
  Status Check(const kit::Context& ctx, std::exception_ptr& err);
  // The restart function is set only when the base itself was replaced.
  std::function<void()> Apply(const kit::Context& ctx);

  // The running executable (links not resolved); "" when unknown. Tests set their own.
  std::function<std::string()> executable;
  // The base's restart into exe (ends the process, or throws when it could not).
  std::function<void(const std::string& exe)> replace;
  std::shared_ptr<System> system = ProcessSystem();

  std::string hub;
  std::string version;
  std::shared_ptr<kit::Logger> log;
  std::shared_ptr<kit::http::Client> http;
  std::function<void()> notify;

 private:
  struct located {
    std::string path;
    bool offered = false;  // a missing program that an update installs
  };
  std::map<std::string, located> locate();
  void manifestCheck(const kit::Context& ctx, Status& st);
  std::string fetch(const kit::Context& ctx, const std::string& key, const Program& p);
  std::string probeRunner(const kit::Context& ctx, const std::string& path);
  void restartTask(const kit::Context& ctx, const std::string& task, std::chrono::seconds pause, bool required);
  void setUpWindowsApp(const kit::Context& ctx, const std::string& appPath);

  std::mutex mu;
  std::string channel;
  Status status;
  std::optional<Time> desktopUpdated;
};

// Removes the .old files that the last update left beside the running executable.
void CleanUp(const std::string& executable);

// The running executable as the system reports it; "" when unknown.
std::string SelfPath();

// A text as a PowerShell single-quoted string.
std::string powerShellQuote(const std::string& s);

// Swaps the downloaded file in over target, keeping the previous file as target + ".old" and
// putting it back when the swap fails.
void swapIn(const std::string& downloaded, const std::string& target);

}  // namespace qorv::updater

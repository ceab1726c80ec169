#pragma once
// The state file that brings the instances back after a restart of the daemon.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"

namespace vantrel::engine {

// A prompt turn waiting in an instance's queue as the file keeps it.
struct PersistedTurn {
  std::string id;
  std::string params;  // raw JSON object, exactly as enqueued
  std::chrono::system_clock::time_point createdAt;
  bool operator==(const PersistedTurn&) const = default;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &PersistedTurn::id), kit::Field("params", &PersistedTurn::params, kit::AsJSON),
                 kit::Field("createdAt", &PersistedTurn::createdAt)};
};

struct PersistedInstance {
  std::string name;
  std::string image;
  std::string sessionId;
  std::string cwd;
  long long pid = 0;  // written, never read back
  std::vector<PersistedTurn> queue;
  std::map<std::string, std::string> environment;
  std::vector<std::string> mcpServers;  // raw JSON values
  bool autoRemove = false;
  // Kept so that turns restored from the file are answered as before; omitted when false.
  bool autoApprove = false;
  bool operator==(const PersistedInstance&) const = default;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &PersistedInstance::name),
      kit::Field("image", &PersistedInstance::image),
      kit::Field("sessionId", &PersistedInstance::sessionId),
      kit::Field("cwd", &PersistedInstance::cwd),
      kit::Field("pid", &PersistedInstance::pid),
      kit::Field("queue", &PersistedInstance::queue, kit::OmitEmpty),
      kit::Field("environment", &PersistedInstance::environment, kit::OmitEmpty),
      kit::Field("mcpServers", &PersistedInstance::mcpServers, kit::OmitEmpty, kit::AsJSON),
      kit::Field("autoRemove", &PersistedInstance::autoRemove, kit::OmitEmpty),
      kit::Field("autoApprove", &PersistedInstance::autoApprove, kit::OmitEmpty)};
};

struct PersistedState {
  std::optional<std::vector<PersistedInstance>> instances;  // nullopt: written as null
  bool operator==(const PersistedState&) const = default;
  static constexpr auto jsonFields = std::tuple{kit::Field("instances", &PersistedState::instances)};
};

// The file's text: indented two spaces per level, no newline after the last brace.
std::string EncodeState(const PersistedState& state);
// Reads the file's text; members the records lack are ignored. Throws on text that does not decode.
PersistedState DecodeState(const std::string& text);

// Writes the file atomically: the folder (0700) is made when missing, the text goes to
// path + ".tmp" (0600) and is renamed over the file.
void WriteStateFile(const std::string& path, const PersistedState& state);
// The file's content, or nullopt when there is no file. Throws on any other read error.
std::optional<std::string> ReadStateFile(const std::string& path);

// Writes the state file off the engine's lock. Each change hands over the whole state; the
// writer writes the newest one it holds, so changes that come while a write is under way share
// the next write (one fsync for all of them). A change that leaves the state as the newest one
// handed over shares that one's number and wakes nobody: most steps of a turn on an idle
// instance change nothing the file keeps.
class StateWriter {
 public:
  explicit StateWriter(std::string path) : path_(std::move(path)) {}
  // Hands over the state after a change; gives the change's number (0: no file is kept).
  uint64_t Put(PersistedState st);
  // Returns once a write that holds change n has ended; throws that write's failure, or the
  // context's error when ctx ends first.
  void Wait(const kit::Context& ctx, uint64_t n);
  // Writes until ctx ends and nothing is left to write; later changes are written by Put itself.
  void Run(const kit::Context& ctx);

 private:
  // Writes the newest state held; mu_ held on entry and exit, released for the write.
  void writeOne(std::unique_lock<std::mutex>& lk);

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const PersistedState> next_;  // to be written
  std::shared_ptr<const PersistedState> last_;  // the newest handed over
  uint64_t put_ = 0, written_ = 0;
  std::exception_ptr failure_;  // of the write that ended as written_
  std::string lastText_;         // what the file holds after the last write that succeeded
  bool writing_ = false, running_ = false, stopped_ = false;
};

}  // namespace vantrel::engine

#pragma once
// The state file that brings the instances back after a restart of the daemon.
#include <chrono>
#include <functional>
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
#include "packages/kit/sync.h"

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
// writer task writes the newest one it holds, so changes that come while a write is under way
// share the next write (one fsync for all of them). A change that leaves the state as the newest
// one handed over shares that one's ticket and wakes nobody: most steps of a turn on an idle
// instance change nothing the file keeps.
class StateWriter {
 public:
  // One write that holds one or more changes; its outcome is set once it has ended.
  struct Batch {
    std::shared_ptr<const PersistedState> state;  // guarded by the writer's lock until taken
    kit::Promise<bool> written;
  };
  // nullptr: no file is kept, nothing to wait for.
  using Ticket = std::shared_ptr<Batch>;
  // Writes the text to the path as one whole file; throws on failure.
  using WriteFn = std::function<void(const std::string& path, const std::string& text)>;

  // write: how the file reaches the disk (the default writes it atomically beside the path).
  explicit StateWriter(std::string path, WriteFn write = nullptr);
  // Hands over the state after a change (the caller may hold the engine's lock: nothing here
  // waits for the disk).
  Ticket Put(PersistedState st);
  // Returns once a write that holds the ticket's change has ended; throws that write's
  // failure, or the context's error when ctx ends first. After the writer task has ended the
  // caller writes its change itself.
  void Wait(const kit::Context& ctx, const Ticket& t);
  // The writer task: writes until ctx ends and nothing handed over is left.
  void Run(const kit::Context& ctx);

 private:
  void write(const Ticket& b);

  std::string path_;
  WriteFn write_;
  kit::Queue<Ticket> ready_{1, kit::Overflow::Close};  // holds the one open batch, if any
  std::mutex mu_;            // guards the fields below
  Ticket open_;              // handed over, not yet taken by a write
  Ticket last_;              // the newest batch handed over
  bool lastFailed_ = false;  // the newest write that ended failed
  bool stopped_ = false;     // the writer task has ended
  std::mutex writing_;       // one write at a time; guards lastText_
  std::optional<std::string> lastText_;  // what the file holds after the last write that succeeded
};

}  // namespace vantrel::engine

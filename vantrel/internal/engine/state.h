#pragma once
// The state file that brings the instances back after a restart of the daemon.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::engine {

// A prompt turn waiting in an instance's queue as the file keeps it.
struct PersistedTurn {
  std::string id;
  std::string params;  // raw JSON object, exactly as enqueued
  std::chrono::system_clock::time_point createdAt;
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
};

struct PersistedState {
  std::optional<std::vector<PersistedInstance>> instances;  // nullopt: written as null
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

}  // namespace vantrel::engine

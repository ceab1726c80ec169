#pragma once
// The runner's records as the base sends and reads them.
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/error.h"

namespace qorv::vantrel {

// An answer of the runner with a status of 300 or more.
class Error : public kit::Error {
 public:
  Error(int status, std::string message);
  int Status;
  std::string Message;
};

// The status of the runner's answer behind e (its causes included), 0 when e is no such answer.
int StatusOf(const std::exception& e) noexcept;
int StatusOf(std::exception_ptr e) noexcept;

// Body of an instance creation.
struct CreateRequest {
  std::string name;
  std::string image;
  std::string cwd;
  std::map<std::string, std::string> environment;  // left out when empty
  std::vector<std::string> mcpServers;             // raw JSON objects, passed through unread
};
std::string EncodeCreateRequest(const CreateRequest& r);

struct Instance {
  std::string name;
  std::string image;
  std::string sessionId;
  std::string cwd;
  std::string state;  // running or stopping
  std::string turn;   // idle, running or cancelling
};

struct Snapshot {
  std::string name;
  std::string configOptions;  // raw JSON, kept unparsed ("" when absent)
  long long lastSequence = 0;
  std::string turn;
  std::string activeTurnId;        // the running turn, "" when none
  std::vector<std::string> queue;  // raw QueuedTurn values
  std::map<std::string, bool> promptCapabilities;
};

// Decoders of the runner's answers; "invalid vantrel response: ..." when the JSON does not fit.
Instance DecodeInstance(std::string_view body);
std::vector<Instance> DecodeInstances(std::string_view body);
Snapshot DecodeSnapshot(std::string_view body);

// The message of an error answer's body (already cut to 64 KiB): a JSON object's non-empty
// "message", else the body's trimmed text.
std::string ReadMessage(std::string_view body);

// A JSON string literal of s.
std::string Quote(std::string_view s);

}  // namespace qorv::vantrel

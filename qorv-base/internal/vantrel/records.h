#pragma once
// The runner's records as the base sends and reads them.
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/json.h"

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

  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &CreateRequest::name),
      kit::Field("image", &CreateRequest::image),
      kit::Field("cwd", &CreateRequest::cwd),
      kit::Field("environment", &CreateRequest::environment, kit::OmitEmpty),
      kit::Field("mcpServers", &CreateRequest::mcpServers, kit::OmitEmpty, kit::AsJSON),
  };
};
std::string EncodeCreateRequest(const CreateRequest& r);

struct Instance {
  std::string name;
  std::string image;
  std::string sessionId;
  std::string cwd;
  std::string state;  // running or stopping
  std::string turn;   // idle, running or cancelling

  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Instance::name),       kit::Field("image", &Instance::image),
      kit::Field("sessionId", &Instance::sessionId), kit::Field("cwd", &Instance::cwd),
      kit::Field("state", &Instance::state),     kit::Field("turn", &Instance::turn),
  };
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


}  // namespace qorv::vantrel

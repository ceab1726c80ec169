#pragma once
// What the runner itself writes: the params of its requests to agents and the params of the
// events it journals. Each is one declared record, so no message is put together by hand.
#include <string>
#include <tuple>
#include <vector>

#include "packages/kit/json.h"

namespace vantrel::engine::msg {

// session/new, session/load and session/resume. mcpServers is always a list, [] when empty.
struct SessionParams {
  std::string cwd;
  std::vector<std::string> mcpServers;  // raw JSON values as given
  std::string sessionId;                // for load and resume only
  static constexpr auto jsonFields = std::tuple{kit::Field("cwd", &SessionParams::cwd),
                                                kit::Field("mcpServers", &SessionParams::mcpServers, kit::AsJSON),
                                                kit::Field("sessionId", &SessionParams::sessionId, kit::OmitEmpty)};
};

struct SessionRef {
  std::string sessionId;
  static constexpr auto jsonFields = std::tuple{kit::Field("sessionId", &SessionRef::sessionId)};
};

struct ListParams {
  std::string cwd;
  static constexpr auto jsonFields = std::tuple{kit::Field("cwd", &ListParams::cwd)};
};

struct SetMode {
  std::string sessionId;
  std::string modeId;  // raw JSON
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sessionId", &SetMode::sessionId), kit::Field("modeId", &SetMode::modeId, kit::AsJSON)};
};

struct SetConfigOption {
  std::string sessionId;
  std::string configId;
  std::string value;  // raw JSON
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sessionId", &SetConfigOption::sessionId), kit::Field("configId", &SetConfigOption::configId),
                 kit::Field("value", &SetConfigOption::value, kit::AsJSON)};
};

// The answer that picks a permission option.
struct PermissionChoice {
  struct Outcome {
    std::string outcome = "selected";
    std::string optionId;
    static constexpr auto jsonFields =
        std::tuple{kit::Field("outcome", &Outcome::outcome), kit::Field("optionId", &Outcome::optionId)};
  };
  Outcome outcome;
  static constexpr auto jsonFields = std::tuple{kit::Field("outcome", &PermissionChoice::outcome)};
};

// vantrel/turn while a turn runs or is cancelled.
struct TurnState {
  std::string state;
  std::string turnId;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("state", &TurnState::state), kit::Field("turnId", &TurnState::turnId)};
};

// vantrel/turn at a turn's end.
struct TurnEnd {
  std::string state;
  std::string turnId;
  std::string message;
  std::string stopReason;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("state", &TurnEnd::state), kit::Field("turnId", &TurnEnd::turnId),
                 kit::Field("message", &TurnEnd::message), kit::Field("stopReason", &TurnEnd::stopReason, kit::OmitEmpty)};
};

struct QueueEvent {
  std::string action;
  std::string turnId;
  std::string params;  // raw JSON
  static constexpr auto jsonFields =
      std::tuple{kit::Field("action", &QueueEvent::action), kit::Field("turnId", &QueueEvent::turnId),
                 kit::Field("params", &QueueEvent::params, kit::AsJSON)};
};

// vantrel/request and vantrel/auto-approve about one agent request.
struct RequestEvent {
  std::string state;
  std::string id;
  std::string optionId;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("state", &RequestEvent::state), kit::Field("id", &RequestEvent::id),
                 kit::Field("optionId", &RequestEvent::optionId, kit::OmitEmpty)};
};

struct AutoApproveSetting {
  std::string state = "setting";
  bool enabled = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("state", &AutoApproveSetting::state), kit::Field("enabled", &AutoApproveSetting::enabled)};
};

struct ConfigEvent {
  std::string configId;
  std::string value;  // raw JSON
  static constexpr auto jsonFields =
      std::tuple{kit::Field("configId", &ConfigEvent::configId), kit::Field("value", &ConfigEvent::value, kit::AsJSON)};
};

struct AutoRemoveEvent {
  std::string reason;
  static constexpr auto jsonFields = std::tuple{kit::Field("reason", &AutoRemoveEvent::reason)};
};

}  // namespace vantrel::engine::msg

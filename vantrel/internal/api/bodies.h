#pragma once
// The bodies of the turn, cancel, config and auto-approve routes, as the client writes them and
// the server reads them. JSON values pass as their text.
#include <string>
#include <tuple>

#include "packages/kit/json.h"

namespace vantrel::api {

struct TurnsBody {
  std::string params;
  bool interrupt = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("params", &TurnsBody::params, kit::AsJSON),
                                                kit::Field("interrupt", &TurnsBody::interrupt, kit::OmitEmpty)};
};

struct CancelBody {
  bool clearQueue = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("clearQueue", &CancelBody::clearQueue)};
};

struct ConfigBody {
  std::string configId;
  std::string value;
  static constexpr auto jsonFields = std::tuple{kit::Field("configId", &ConfigBody::configId),
                                                kit::Field("value", &ConfigBody::value, kit::AsJSON)};
};

struct AutoApproveBody {
  bool enabled = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("enabled", &AutoApproveBody::enabled)};
};

}  // namespace vantrel::api

#pragma once
#include <string_view>

namespace qorv::cmd {

// The usage text, printed as it is stored.
extern const std::string_view kUsage;
// The hub's address when neither config.json nor QORV_HUB_URL names one. The usage text quotes
// it, so changing it means changing the usage text too.
extern const std::string_view kBuiltinHub;

}  // namespace qorv::cmd

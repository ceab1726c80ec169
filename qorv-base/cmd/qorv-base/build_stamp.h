#pragma once
#include <string_view>

namespace qorv::cmd {

// "YYMMDD-abcdef0": the date of the source revision and its first seven hex digits, fixed at
// build time (the daemon reports the same text to the updater as its version).
std::string_view BuildStamp();

}  // namespace qorv::cmd

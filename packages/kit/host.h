#pragma once
// What the machine calls itself.
#include <string>

namespace kit {

// The host name ("" when the system cannot say).
std::string HostName();

}  // namespace kit

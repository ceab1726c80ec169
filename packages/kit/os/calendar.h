#pragma once
// Broken-down times, the same on every system.
#include <ctime>

namespace kit::os {

// t in the local zone and in UTC.
std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// The seconds since 1970 of a broken-down UTC time (timegm); fields out of range carry over.
std::time_t UtcSeconds(std::tm tm);

}  // namespace kit::os

#include "packages/kit/os/calendar.h"

namespace kit::os {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::time_t UtcSeconds(std::tm tm) { return timegm(&tm); }

}  // namespace kit::os

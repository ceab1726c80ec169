#include "packages/kit/os/calendar.h"

namespace kit::os {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::time_t UtcSeconds(std::tm tm) { return _mkgmtime(&tm); }

}  // namespace kit::os

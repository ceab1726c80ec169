// Broken-down times as the header promises them, on Linux and under Wine.
#include "packages/kit/os/calendar.h"

#include <gtest/gtest.h>

#include <string>

namespace kit::os {
namespace {

std::string text(const std::tm& tm) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday);
  return buf;
}

TEST(Calendar, UtcBothWays) {
  struct Case {
    std::time_t t;
    std::string tm;
  } cases[] = {
      {0, "1970-01-01 00:00:00 wday 4 yday 0"},
      {951782400, "2000-02-29 00:00:00 wday 2 yday 59"},
      {1798761599, "2026-12-31 23:59:59 wday 4 yday 364"},
      {4102444800, "2100-01-01 00:00:00 wday 5 yday 0"},
  };
  for (const auto& c : cases) {
    std::tm tm = UtcTime(c.t);
    EXPECT_EQ(text(tm), c.tm) << c.t;
    EXPECT_EQ(UtcSeconds(tm), c.t) << c.tm;
  }
  // Fields out of range carry over, as timegm's do.
  std::tm over = UtcTime(951782400);
  over.tm_mday += 1;
  over.tm_hour = 25;
  over.tm_sec = 61;
  EXPECT_EQ(UtcSeconds(over), 951782400 + 86400 + 25 * 3600 + 61);
  std::tm back = UtcTime(0);
  back.tm_mon = 12;
  EXPECT_EQ(UtcSeconds(back), 365 * 86400);
}

TEST(Calendar, LocalTimeIsUtcShiftedByTheZone) {
  for (std::time_t t : {std::time_t(0) + 86400, std::time_t(1798761599)}) {
    long off = long(UtcSeconds(LocalTime(t)) - t);
    EXPECT_LE(off < 0 ? -off : off, 14 * 3600) << t;
    EXPECT_EQ(off % 900, 0) << t;
  }
}

}  // namespace
}  // namespace kit::os

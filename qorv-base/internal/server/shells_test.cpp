#include "qorv-base/internal/server/shells.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qorv::server {
namespace {

TEST(ShellNames, ValidityAndMaking) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"qorv_1a2b", true},   {"qorv_a", true},        {"qorv_", false},
      {"qorv_AB", false},    {"other_12", false},     {"qorv_a-b", false},
      {"qorv_" + std::string(35, 'a'), true}, {"qorv_" + std::string(36, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validShellName(c.name), c.ok) << c.name;
  auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(0x18a3f00000001));
  EXPECT_EQ(shellName(t), "qorv_18a3f00000001");
  EXPECT_TRUE(validShellName(shellName(std::chrono::system_clock::now())));
}

TEST(ShellEnvironment, LocaleAndRemovedVariables) {
  struct Case {
    std::vector<std::string> env;
    std::string locale;
  } cases[] = {
      {{"LANG=de_DE.UTF-8"}, "de_DE.UTF-8"},
      {{"LC_ALL=en_US.utf8", "LANG=de_DE.UTF-8"}, "en_US.utf8"},
      {{"LC_ALL= en_US.utf8", "LANG=de_DE.UTF-8"}, "de_DE.UTF-8"},
      {{"LC_ALL=POSIX", "LANG=fr_FR.UTF-8"}, "fr_FR.UTF-8"},
      {{"LANG=en US.UTF-8"}, "C.UTF-8"},
      {{"LANG=C"}, "C.UTF-8"},
      {{}, "C.UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellLocale(c.env), c.locale);

  auto env = shellEnvironment({"PATH=/bin", "TERM=dumb", "TMUX=/x,1,0", "TMUX_PANE=%1", "LC_ALL=C", "LANG=C",
                               "QORV_BASE_SECRETS_KEY=k", "QORV_BASE_HOME=/h", "GOOGLE_CLIENT_SECRET=s",
                               "QORV_HUB_TOKEN=t", "TERMINAL=keep"});
  std::vector<std::string> want{"PATH=/bin", "QORV_BASE_HOME=/h", "TERMINAL=keep", "TERM=xterm-256color",
                                "LANG=C.UTF-8"};
  EXPECT_EQ(env, want);
}

}  // namespace
}  // namespace qorv::server

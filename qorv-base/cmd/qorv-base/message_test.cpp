#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "qorv-base/cmd/qorv-base/commands.h"

namespace qorv::cmd {
namespace {

// The refusals that never reach a daemon (none runs at this endpoint).
TEST(MessageCommand, RefusesBeforeDialing) {
  ::setenv("QORV_BASE_HOST", "unix:///tmp/qorv-no-such-base.sock", 1);
  const std::string sendUsage = "qorv-base: usage: qorv-base message send <crew> --from <agent> --to <agent> <text>\n";
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"message"}, "qorv-base: message needs send or list\n"},
      {{"message", "Send"}, "qorv-base: unknown message command \"Send\"\n"},
      {{"message", "list"}, "qorv-base: usage: qorv-base message list <crew>\n"},
      {{"message", "list", "a", "b"}, "qorv-base: usage: qorv-base message list <crew>\n"},
      {{"message", "send", "main", "--from", "operator", "--to", "core"}, sendUsage},
      {{"message", "send", "main", "hi", "--to", "core"}, sendUsage},
      {{"message", "send", "main", "hi", "--from", "operator"}, sendUsage},
      {{"message", "send", "main", "--from", "operator", "--to", "core", "-x"},
       "qorv-base: flag provided but not defined: -x\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    int status = Main(c.args);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << testing::PrintToString(c.args);
    // A flag parser writes its usage first; the last line is the error.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), c.err.size())), c.err) << testing::PrintToString(c.args);
  }
  // A text word beginning with a dash stands behind "--"; then the daemon is dialed.
  testing::internal::CaptureStderr();
  Main({"message", "send", "main", "--from", "operator", "--to", "core", "--", "-v"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("qorv-base daemon is not running"), std::string::npos) << err;
  ::unsetenv("QORV_BASE_HOST");
}

}  // namespace
}  // namespace qorv::cmd

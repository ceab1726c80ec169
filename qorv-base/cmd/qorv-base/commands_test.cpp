#include "qorv-base/cmd/qorv-base/commands.h"

#include <gtest/gtest.h>

#include <string>

#include "qorv-base/cmd/qorv-base/texts.h"

namespace qorv::cmd {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome runMain(const Args& args) {
  CaptureStdout();
  CaptureStderr();
  int status = Main(args);
  return {status, GetCapturedStdout(), GetCapturedStderr()};
}

TEST(Main, HelpAndUnknownWords) {
  const std::string usage(kUsage);
  struct Case {
    Args args;
    Outcome want;
  };
  const Case cases[] = {
      {{}, {2, "", usage}},
      {{"-h"}, {2, "", usage}},
      {{"help", "extra"}, {2, "", usage}},
      {{"--help"}, {2, "", usage}},
      {{"-help"}, {1, "", usage + "qorv-base: unknown command \"-help\"\n"}},
      {{"Daemon"}, {1, "", usage + "qorv-base: unknown command \"Daemon\"\n"}},
      {{"bad\tword"}, {1, "", usage + "qorv-base: unknown command \"bad\\tword\"\n"}},
      {{""}, {1, "", usage + "qorv-base: unknown command \"\"\n"}},
      // Not a restart request: the hidden word is then just unknown.
      {{"__relaunch", "0", "--", "daemon"}, {1, "", usage + "qorv-base: unknown command \"__relaunch\"\n"}},
      {{"__relaunch", "12", "daemon"}, {1, "", usage + "qorv-base: unknown command \"__relaunch\"\n"}},
  };
  for (const auto& c : cases) {
    auto got = runMain(c.args);
    EXPECT_EQ(got.status, c.want.status) << testing::PrintToString(c.args);
    EXPECT_EQ(got.out, c.want.out);
    EXPECT_EQ(got.err, c.want.err);
  }
}

TEST(Main, CommandsNotBuiltYetFailWithTheirName) {
  for (const char* word : {"daemon", "status", "passwd", "connector", "hash-password", "login",
                           "crew", "agent", "message", "memory", "mcp"}) {
    ASSERT_NE(lookup(word), nullptr) << word;
  }
  // Once a command is built it no longer says so; until then the stub's text is what shows.
  auto got = runMain({"login"});
  if (got.err.find("not built yet") != std::string::npos) {
    EXPECT_EQ(got.err, "qorv-base: login is not built yet\n");
    EXPECT_EQ(got.status, 1);
  }
}

TEST(Main, VersionPrintsTheStampOnly) {
  for (const char* word : {"version", "--version"}) {
    auto got = runMain({word});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    ASSERT_EQ(got.out.size(), 15u) << got.out;
    for (size_t i = 0; i < 14; ++i) {
      if (i == 6) {
        EXPECT_EQ(got.out[i], '-');
      } else if (i < 6) {
        EXPECT_TRUE(isdigit(got.out[i])) << got.out;
      } else {
        EXPECT_TRUE(isdigit(got.out[i]) || (got.out[i] >= 'a' && got.out[i] <= 'f')) << got.out;
      }
    }
    EXPECT_EQ(got.out.back(), '\n');
  }
}

TEST(Main, RestartWithNothingBehindTheMarkerIsARunWithoutArguments) {
  // An id above any pid_max: an old process that has already ended.
  auto got = runMain({"__relaunch", "2147483647", "--"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, std::string(kUsage));
}

}  // namespace
}  // namespace qorv::cmd

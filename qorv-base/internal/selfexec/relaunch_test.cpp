#include "qorv-base/internal/selfexec/relaunch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace qorv::selfexec {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(ParseRelaunch, RecognisesOnlyTheExactForm) {
  struct Case {
    Args args;
    std::optional<Relaunch> want;
  };
  const Case cases[] = {
      {{"__relaunch", "12", "--", "daemon", "--log", "L"}, Relaunch{12, {"daemon", "--log", "L"}}},
      {{"__relaunch", "12", "--"}, Relaunch{12, {}}},
      {{"__relaunch", "12", "--", "--", "x"}, Relaunch{12, {"--", "x"}}},
      {{"__relaunch", "+7", "--", "version"}, Relaunch{7, {"version"}}},
      {{"__relaunch", "0", "--", "daemon"}, std::nullopt},
      {{"__relaunch", "-3", "--", "daemon"}, std::nullopt},
      {{"__relaunch", "12", "daemon"}, std::nullopt},
      {{"__relaunch", "12"}, std::nullopt},
      {{"__relaunch", "1x", "--"}, std::nullopt},
      {{"__relaunch", "", "--"}, std::nullopt},
      {{"__relaunch", "99999999999999999999", "--"}, std::nullopt},
      {{"__Relaunch", "12", "--"}, std::nullopt},
      {{"daemon", "12", "--"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseRelaunch(c.args);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.args[1];
    if (got) {
      EXPECT_EQ(got->pid, c.want->pid);
      EXPECT_EQ(got->args, c.want->args);
    }
  }
}

pid_t spawnSleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

TEST(WaitForExit, ReturnsOnceTheProcessHasEnded) {
  pid_t pid = spawnSleeper();
  ASSERT_GT(pid, 0);
  std::jthread killer([pid] {
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGTERM);
  });
  // The process is our child, so it stays a zombie until reaped: that still counts as ended.
  EXPECT_TRUE(WaitForExit(pid, 30s, kit::Context::Background()));
  ::waitpid(pid, nullptr, 0);
  // Gone and reaped: no wait at all.
  EXPECT_TRUE(WaitForExit(pid, 30s, kit::Context::Background()));
}

TEST(WaitForExit, GivesUpOnAProcessThatKeepsRunning) {
  pid_t pid = spawnSleeper();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(WaitForExit(pid, 150ms, kit::Context::Background()));
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  cancel();
  EXPECT_FALSE(WaitForExit(pid, 30s, ctx));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(AfterRelaunch, CarriesOnWithoutAScheduledTask) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(AfterRelaunch(pid, {"daemon"}));
}

}  // namespace
}  // namespace qorv::selfexec

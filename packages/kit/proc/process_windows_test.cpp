// The process layer on Windows, run under Wine: the standard-error choices and the words of a
// start that fails.
#include <gtest/gtest.h>

#include <string>

#include "packages/kit/error.h"
#include "packages/kit/testing.h"
#include "packages/kit/os/system.h"
#include "packages/kit/proc/process.h"

namespace kit::proc {
namespace {

std::string readAll(Pipe& p) {
  std::string out;
  char buf[512];
  while (size_t n = p.Read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

Options cmd(const std::string& script) {
  Options o;
  o.program = LookPath("cmd.exe");
  o.args = {"/d", "/c", script};
  return o;
}

TEST(WindowsProcess, StandardErrorJoinsOutputOrGoesNowhere) {
  auto o = cmd("echo out& echo err 1>&2");
  o.stderrToStdout = true;
  auto p = Process::Start(o);
  EXPECT_FALSE(p->Stderr().IsOpen());
  std::string both = readAll(p->Stdout());
  EXPECT_NE(both.find("out"), std::string::npos) << both;
  EXPECT_NE(both.find("err"), std::string::npos) << both;
  EXPECT_TRUE(p->Wait(Context::Background()).Success());

  o.stderrToStdout = false;
  o.pipeStderr = false;
  o.nullStderr = true;
  p = Process::Start(o);
  std::string out = readAll(p->Stdout());
  EXPECT_NE(out.find("out"), std::string::npos) << out;
  EXPECT_EQ(out.find("err"), std::string::npos) << out;
  EXPECT_TRUE(p->Wait(Context::Background()).Success());
}

TEST(WindowsProcess, StartFailuresNameTheReason) {
  Options missing;
  missing.program = "C:\\no-such-folder\\program.exe";
  EXPECT_EQ(testing::ErrorOf([&] { Process::Start(missing); }), "fork/exec C:\\no-such-folder\\program.exe: no such file or directory");
  auto o = cmd("exit 0");
  o.dir = "C:\\no-such-folder";
  EXPECT_EQ(testing::ErrorOf([&] { Process::Start(o); }), "chdir C:\\no-such-folder: no such file or directory");
  o.terminal = TerminalSize{80, 24};
  EXPECT_NE(testing::ErrorOf([&] { Process::Start(o); }).find("no pseudo-terminal facility"), std::string::npos);
}

TEST(WindowsProcess, KillEndsTheChildAndSaysSo) {
  auto p = Process::Start(cmd("ping -n 30 127.0.0.1 >NUL"));
  p->Kill();
  auto st = p->Wait(Context::Background());
  EXPECT_FALSE(st.Success());
}

}  // namespace
}  // namespace kit::proc

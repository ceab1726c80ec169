#include "packages/kit/proc/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/proc/lookup.h"
#include "packages/kit/proc/start.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readAll(kit::proc::Pipe& p) {
  std::string out;
  char buf[512];
  while (size_t n = p.Read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

kit::proc::Options shell(const std::string& script) {
  kit::proc::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

TEST(Process, PipesEnvironmentFolderAndExitStatus) {
  auto dir = fs::temp_directory_path() / ("proc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto o = shell("read line; echo \"got $line in $(pwd) with $ONLY\"; echo oops >&2; exit 3");
  o.dir = dir.string();
  o.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  auto p = kit::proc::Process::Start(o);
  EXPECT_GT(p->Pid(), 0);
  p->Stdin().Write("hello\n");
  p->Stdin().Close();
  EXPECT_EQ(readAll(p->Stdout()), "got hello in " + fs::canonical(dir).string() + " with this\n");
  EXPECT_EQ(readAll(p->Stderr()), "oops\n");
  auto st = p->Wait(kit::Context::Background());
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 3);
  EXPECT_EQ(st.String(), "exit status 3");
  EXPECT_EQ(p->Wait(kit::Context::Background()).code, 3);  // a second wait gets the same
  fs::remove_all(dir);
}

TEST(Process, StreamPlanFollowsTheOptions) {
  using kit::proc::detail::Streams;
  struct Case {
    const char* name;
    void (*set)(kit::proc::Options&);
    Streams want;
  };
  auto same = [](const Streams& a, const Streams& b) {
    return a.terminal == b.terminal && a.in == b.in && a.out == b.out && a.err == b.err && a.joined == b.joined &&
           a.nullErr == b.nullErr;
  };
  const Case cases[] = {
      {"default", [](kit::proc::Options&) {}, {false, true, true, true, false, false}},
      {"joined", [](kit::proc::Options& o) { o.stderrToStdout = true; }, {false, true, true, false, true, false}},
      {"joined without stdout", [](kit::proc::Options& o) { o.stderrToStdout = true; o.pipeStdout = false; },
       {false, true, false, true, false, false}},
      {"null", [](kit::proc::Options& o) { o.pipeStderr = false; o.nullStderr = true; },
       {false, true, true, false, false, true}},
      {"null needs no pipe", [](kit::proc::Options& o) { o.nullStderr = true; }, {false, true, true, true, false, false}},
      {"joined wins over null", [](kit::proc::Options& o) { o.stderrToStdout = true; o.nullStderr = true; },
       {false, true, true, false, true, false}},
      {"terminal", [](kit::proc::Options& o) { o.terminal = kit::proc::TerminalSize{80, 24}; o.nullStderr = true; },
       {true, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    kit::proc::Options o;
    c.set(o);
    EXPECT_TRUE(same(kit::proc::detail::StreamsOf(o), c.want)) << c.name;
  }
}

TEST(Process, JoinedAndSilencedStandardError) {
  auto o = shell("echo out; echo err >&2");
  o.stderrToStdout = true;
  auto p = kit::proc::Process::Start(o);
  EXPECT_EQ(readAll(p->Stdout()), "out\nerr\n");
  EXPECT_FALSE(p->Stderr().IsOpen());
  EXPECT_TRUE(p->Wait(kit::Context::Background()).Success());

  o.stderrToStdout = false;
  o.pipeStderr = false;
  o.nullStderr = true;
  p = kit::proc::Process::Start(o);
  EXPECT_EQ(readAll(p->Stdout()), "out\n");
  EXPECT_TRUE(p->Wait(kit::Context::Background()).Success());
}

TEST(Process, StartFailuresNameTheReason) {
  kit::proc::Options o;
  o.program = "/nonexistent/program";
  try {
    kit::proc::Process::Start(o);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "fork/exec /nonexistent/program: no such file or directory");
  }
  o.program = "/bin/true";
  o.dir = "/nonexistent/folder";
  try {
    kit::proc::Process::Start(o);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "chdir /nonexistent/folder: no such file or directory");
  }
}

TEST(Process, WaitEndsWithTheContextAndStopTreeEndsDescendants) {
  // The grandchild reports its pid, then both sleep; ending the tree must end both.
  auto p = kit::proc::Process::Start(shell("sleep 60 & echo $!; wait"));
  std::string line;
  char c;
  while (p->Stdout().Read(&c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  ASSERT_EQ(::kill(grandchild, 0), 0);

  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 50ms);
  try {
    p->Wait(ctx);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "context deadline exceeded");
  }
  p->StopTree(kit::Context::Background(), 2s);
  ASSERT_TRUE(p->Exited());
  EXPECT_FALSE(p->Exited()->exited);
  EXPECT_EQ(p->Exited()->String(), "signal: terminated");
  // The grandchild is gone (or a zombie of init's until reaped); poll briefly.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; i++) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s;
    std::getline(stat, s);
    gone = s.empty() || s.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(Process, CancelReadWakesABlockedReaderAndLookupsFollowTheirPath) {
  auto p = kit::proc::Process::Start(shell("sleep 60"));
  size_t got = 1;
  std::thread reader([&] {
    char buf[16];
    got = p->Stdout().Read(buf, sizeof buf);
  });
  std::this_thread::sleep_for(20ms);
  p->Stdout().CancelRead();
  reader.join();
  EXPECT_EQ(got, 0u);
  p->StopTree(kit::Context::Background(), 100ms);

  EXPECT_EQ(kit::proc::LookPath("sh").empty(), false);
  try {
    kit::proc::LookPath("no-such-program-here");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "exec: \"no-such-program-here\": executable file not found in $PATH");
  }
  EXPECT_EQ(kit::proc::FindInPath("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(kit::proc::FindInPath("sh", "/nonexistent"), "");
}

// Reads the terminal until want has appeared (with what came before it), or 10 s have passed.
std::string readUntil(kit::proc::Pipe& p, std::string& seen, const std::string& want) {
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 10s);
  auto stop = ctx.OnCancel([&] { p.CancelRead(); });
  char buf[512];
  while (seen.find(want) == std::string::npos) {
    size_t n = p.Read(buf, sizeof buf);
    if (n == 0) break;
    seen.append(buf, n);
  }
  auto at = seen.find(want);
  if (at == std::string::npos) return "";
  std::string upTo = seen.substr(0, at + want.size());
  seen.erase(0, at + want.size());
  return upTo;
}

TEST(Process, TerminalStartsAtItsSizeAndResizesReachTheChild) {
  struct Case {
    kit::proc::TerminalSize start;
    std::string startSize;
    std::vector<kit::proc::TerminalSize> resizes;
  } cases[] = {
      {{80, 24}, "24 80", {{120, 40}, {20, 5}, {1000, 500}}},
      {{0, 0}, "0 0", {{200, 50}}},
      {{1, 1}, "1 1", {{2, 1}, {65535, 2}}},
  };
  for (const auto& c : cases) {
    // The shell is the session leader on the terminal, so a resize reaches its trap as SIGWINCH.
    auto o = shell("trap 'echo \"winch $(stty size)\"' WINCH; echo \"start $(stty size) $(tty)\"; "
                   "while :; do sleep 0.02; done");
    o.terminal = c.start;
    auto p = kit::proc::Process::Start(o);
    std::string seen;
    auto first = readUntil(p->Terminal(), seen, "start " + c.startSize + " /dev/pts/");
    EXPECT_FALSE(first.empty()) << c.startSize << ": " << seen;
    for (auto size : c.resizes) {
      p->Resize(size);
      auto want = "winch " + std::to_string(size.rows) + " " + std::to_string(size.cols) + "\r\n";
      EXPECT_FALSE(readUntil(p->Terminal(), seen, want).empty()) << want << ": " << seen;
    }
    p->Signal(SIGKILL);
    p->Wait(kit::Context::Background());
  }

  // Typed text arrives as the terminal's input.
  auto typed = shell("read line; echo \"got $line\"");
  typed.terminal = kit::proc::TerminalSize{80, 24};
  auto p = kit::proc::Process::Start(typed);
  p->Terminal().Write("hello\n");
  std::string seen;
  EXPECT_FALSE(readUntil(p->Terminal(), seen, "got hello\r\n").empty()) << seen;
  EXPECT_EQ(p->Wait(kit::Context::Background()).code, 0);

  auto piped = kit::proc::Process::Start(shell("exit 0"));
  EXPECT_THROW(piped->Resize({80, 24}), kit::Error);
  piped->Wait(kit::Context::Background());
}

}  // namespace

// The search both systems share, with the Windows separators too: folders in order, an empty
// entry as the current folder, the finder's answer as it gives it.
TEST(Lookup, SearchListTriesEachFolderInOrder) {
  struct Case {
    std::string list;
    char listSep, dirSep;
    std::vector<std::string> tried;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/a:/b:/c", ':', '/', {"/a/x", "/b/x"}, "/b/x"},
      {"/a::/c", ':', '/', {"/a/x", "./x", "/c/x"}, ""},
      {"", ':', '/', {"./x"}, ""},
      {R"(C:\a;;D:\b)", ';', '\\', {R"(C:\a\x)", R"(.\x)", R"(D:\b\x)"}, R"(D:\b\x.EXE)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    auto got = kit::proc::detail::SearchList("x", c.list, c.listSep, c.dirSep, [&](const std::string& p) {
      tried.push_back(p);
      // The second folder of the first case holds x; the Windows case finds x.EXE in its last.
      if (p == "/b/x") return p;
      if (p == R"(D:\b\x)") return p + ".EXE";
      return std::string();
    });
    EXPECT_EQ(got, c.want) << c.list;
    EXPECT_EQ(tried, c.tried) << c.list;
  }
}

TEST(Lookup, LookPathTakesANameWithAFolderAsItIsAndSaysWhereItLooked) {
  auto none = [](const std::string&) { return std::string(); };
  auto echo = [](const std::string& p) { return p; };
  EXPECT_EQ(kit::proc::detail::LookPath(R"(C:\t\x)", true, echo, ';', '\\', none, "file does not exist", "%PATH%"),
            R"(C:\t\x)");
  try {
    kit::proc::detail::LookPath("nope", false, echo, ';', '\\', none, "file does not exist", "%PATH%");
    ADD_FAILURE() << "found";
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "exec: \"nope\": executable file not found in %PATH%");
    EXPECT_EQ(e.kind(), kit::ErrorKind::NotFound);
  }
  try {
    kit::proc::detail::LookPath("./gone", true, none, ':', '/', echo, "no such file or directory", "$PATH");
    ADD_FAILURE() << "found";
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "exec: \"./gone\": no such file or directory");
  }
}

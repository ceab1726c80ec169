#include "qorv-base/internal/server/shells_tmux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qorv::server {
namespace {

namespace fs = std::filesystem;

// A stand-in tmux first on the search path, running script with the arguments it was given.
struct FakeTmux {
  fs::path dir = fs::temp_directory_path() / ("tmux-" + std::to_string(::getpid()));
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit FakeTmux(const std::string& script) {
    fs::create_directories(dir);
    std::ofstream(dir / "tmux") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(dir / "tmux", fs::perms::owner_all);
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  }
  ~FakeTmux() {
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }
};

// Both pipes are read at once: a command that fills standard error before it writes its output
// neither stalls nor loses either; a failure carries how it ended and what it said.
TEST(Tmux, ReadsBothPipesAndThrowsOnFailure) {
  struct Case {
    const char* name;
    std::string script;
    bool joined;
    bool fails;
    std::string out;          // Run's answer, or the start of the failure's output
    std::string failureText;  // the failure's text, when it fails
  } cases[] = {
      {"a megabyte on standard error before the answer",
       "head -c 1048576 /dev/zero | tr '\\0' e >&2; echo \"$4 $5\"", false, false, "list-sessions -F\n", ""},
      {"a failure names its status and standard error",
       "echo 'no server running on x' >&2; echo ignored; exit 1", false, true, "no server running on x\n",
       "exit status 1: no server running on x"},
      {"joined output keeps both, in order", "echo one; echo two >&2; exit 3", true, true, "one\ntwo\n",
       "exit status 3: one\ntwo"},
      {"joined output of a success", "echo made; echo note >&2", true, false, "made\nnote\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTmux fake(c.script);
    auto run = [&] {
      return c.joined ? Tmux::RunJoined(kit::Context::Background(), {"list-sessions", "-F"})
                      : Tmux::Run(kit::Context::Background(), {"list-sessions", "-F"});
    };
    if (!c.fails) {
      EXPECT_EQ(run(), c.out);
      continue;
    }
    try {
      run();
      ADD_FAILURE() << "no failure";
    } catch (const TmuxFailed& f) {
      EXPECT_EQ(f.output.substr(0, c.out.size()), c.out);
      EXPECT_EQ(std::string(f.what()), c.failureText);
      EXPECT_TRUE(f.status.exited);
    }
  }
  for (auto [script, ok] : {std::pair{"exit 0", true}, std::pair{"exit 1", false}}) {
    FakeTmux fake(script);
    EXPECT_EQ(Tmux::Try(kit::Context::Background(), {"has-session"}), ok) << script;
  }
}

}  // namespace
}  // namespace qorv::server

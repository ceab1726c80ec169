#include "qorv-win/console.h"

#include <gtest/gtest.h>

#include <deque>

#include "packages/kit/testing.h"
#include "qorv-win/memory_system.h"

namespace qorvwin {
namespace {

TEST(Usage, Shape) {
  EXPECT_EQ(kUsage.size(), 966u);
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 16);
}

TEST(ParseOptions, Forms) {
  auto p = [](std::vector<std::string> a) { return parseOptions(a); };
  for (const char* q : {"--quiet", "-Quiet", "/QUIET", "//-quiet", "quiet", "q", "/y", "YES"}) EXPECT_TRUE(p({q}).quiet) << q;
  auto o = p({"--at-logon", "--at-boot", "--dir", "-x", "--language", "/ko", "/native", "--no-open", "--no-start",
              "--no-desktop", "--no-shortcut", "--uninstall"});
  EXPECT_EQ(o.atBoot, "yes");
  EXPECT_EQ(o.dir, "-x");
  EXPECT_EQ(o.language, "/ko");
  EXPECT_TRUE(o.native && o.gui && o.noOpen && o.noStart && o.noDesktop && o.noShortcut && o.uninstall);
  EXPECT_EQ(p({"--at-boot", "--at-logon"}).atBoot, "no");
  struct Case { std::vector<std::string> args; std::string err; };
  for (const auto& c : std::vector<Case>{{{"--dir"}, "--dir needs a folder"},
                                        {{"--dir", "   "}, "--dir needs a folder"},
                                        {{"--language"}, "--language needs a language, such as en or ko, or system"},
                                        {{"--Bogus"}, "unknown option --Bogus"},
                                        {{"--"}, "unknown option --"},
                                        {{"--quiet", "-h", "--Bogus"}, "help"},
                                        {{"/?"}, "help"},
                                        {{"help"}, "help"}}) {
    EXPECT_EQ(kit::testing::ErrorOf([&] { parseOptions(c.args); }), c.err);
  }
}

struct Face {
  MemorySystem sys;
  std::string out, err;
  std::deque<std::string> lines;
  bool attached = false, wizard = false;
  int code = -1;

  int operator()(std::vector<std::string> args) {
    Console c{.out = [this](std::string_view s) { out += s; },
              .err = [this](std::string_view s) { err += s; },
              .readLine = [this](std::string& l) {
                if (lines.empty()) return false;
                l = lines.front();
                lines.pop_front();
                return true;
              }};
    return code = runMain(args, sys, "v1", c, [this] { attached = true; }, [this](Installer&, const Options&) {
      wizard = true;
      return 7;
    });
  }
};

TEST(Console, Faces) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--native"}, {"--gui", "--uninstall"}}) {
    Face r;
    EXPECT_EQ(r(args), 7);
    EXPECT_TRUE(r.wizard);
    EXPECT_FALSE(r.attached);
  }
  Face help;
  EXPECT_EQ(help({"--quiet", "/?"}), 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_TRUE(help.attached);
  Face bad;
  EXPECT_EQ(bad({"--gui", "--Bogus"}), 1);
  EXPECT_FALSE(bad.wizard);
  EXPECT_EQ(bad.err, "Quorvel: unknown option --Bogus\n");
  EXPECT_EQ(bad.out, "\nPress Enter to close. ");
}

TEST(Console, RemoverAsksFirst) {
  Face r;
  r.sys.localAppDataDir = "/nowhere";
  r.sys.exe = "/nowhere/Programs/Quorvel/Quorvel-remove.exe";
  r.lines = {" N ", ""};
  EXPECT_EQ(r({"--no-start"}), 0);
  EXPECT_EQ(r.out, "Remove Quorvel from this computer? Your data stays. [y/N] Nothing was changed. To update, use the "
                   "Updates button on the page, or a new installer from the hub.\n\nPress Enter to close. ");
  EXPECT_TRUE(r.sys.runs.empty());
  EXPECT_TRUE(r.lines.empty());
  // Quiet removes without asking and without waiting for Enter.
  Face q;
  q.sys.localAppDataDir = "/nowhere";
  q.sys.exe = r.sys.exe;
  EXPECT_EQ(q({"--quiet"}), 0);
  EXPECT_EQ(q.out.find("[y/N]"), std::string::npos);
  EXPECT_TRUE(q.out.ends_with("Removed Quorvel. Your crew, bots, and sign-in stay in %USERPROFILE%\\.qorv.\n"));
  EXPECT_EQ(q.sys.removedLater.size(), 1u);
}

TEST(Console, EngineErrorAndEndOfInput) {
  Face r;
  r.sys.checkError = "too old";
  EXPECT_EQ(r({"--at-logon"}), 1);
  EXPECT_EQ(r.err, "Quorvel: too old\n");
  EXPECT_EQ(r.out, "\nPress Enter to close. ");
}

}  // namespace
}  // namespace qorvwin

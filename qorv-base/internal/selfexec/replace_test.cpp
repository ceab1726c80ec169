#include "qorv-base/internal/selfexec/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "packages/kit/error.h"

namespace fs = std::filesystem;

namespace {

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child is this program started again: it must find the parent's folder.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string var = "SELFEXEC_TEST_DIR_" + name;
    if (const char* d = std::getenv(var.c_str())) {
      dir = d;
    } else {
      dir = fs::temp_directory_path() / ("selfexec-" + std::to_string(::getpid()) + "-" + name);
      ::setenv(var.c_str(), dir.c_str(), 1);
      owner = true;
    }
    fs::create_directories(dir);
    ::unsetenv("QORV_LAUNCHER");
  }
  void TearDown() override {
    ::unsetenv("QORV_LAUNCHER");
    if (owner) fs::remove_all(dir);
  }
  fs::path dir;
  bool owner = false;
};

// Reads a file that another process writes, once it is complete.
std::string awaitFile(const fs::path& p) {
  for (int i = 0; i < 1000; i++) {
    if (fs::exists(p.string() + ".done")) {
      std::ifstream in(p);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST_F(ReplaceTest, UnderTheLauncherEndsWith75AndStartsNothing) {
  ::setenv("QORV_LAUNCHER", "1", 1);
  // A copy that cannot be started would throw instead of ending the process.
  EXPECT_EXIT(qorv::selfexec::Replace((dir / "missing").string(), {"qorv-base", "daemon"}),
              ::testing::ExitedWithCode(75), "");
}

TEST_F(ReplaceTest, StartsADetachedCopyWithTheRelaunchWordsAndEndsWith0) {
  auto script = dir / "copy.sh";
  auto out = dir / "args";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
      << "for a in \"$@\"; do echo \"$a\"; done > " << out << "\n"
      << "readlink /proc/self/fd/0 >> " << out << "\n"
      << "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo own-session >> " << out << "\n"
      << "touch " << out << ".done\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EXIT(qorv::selfexec::Replace(script.string(), {"/usr/bin/qorv-base", "daemon", "--log", "L"}),
              ::testing::ExitedWithCode(0), "");
  std::istringstream lines(awaitFile(out));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], "__relaunch");
  EXPECT_GT(std::stol(got[1]), 0);
  EXPECT_NE(std::stol(got[1]), ::getpid());  // the death test's child, not this process
  EXPECT_EQ(got[2], "--");
  EXPECT_EQ(got[3], "daemon");
  EXPECT_EQ(got[4], "--log");
  EXPECT_EQ(got[5], "L");
  EXPECT_EQ(got[6], "/dev/null");
  EXPECT_EQ(got[7], "own-session");
}

TEST_F(ReplaceTest, ACopyThatCannotStartIsAnError) {
  EXPECT_THROW(qorv::selfexec::Replace((dir / "missing").string(), {"qorv-base", "daemon"}), kit::Error);
}

}  // namespace

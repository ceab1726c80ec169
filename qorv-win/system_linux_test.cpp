#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "packages/kit/files.h"
#include "packages/kit/testing.h"
#include "qorv-win/files.h"
#include "qorv-win/system.h"

namespace qorvwin {
namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* v = getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    set(name, "");
    unsetenv(name);
  }
  ~Env() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LinuxSystem, RegistryRoundTrip) {
  kit::testing::TempDir tmp("qs");
  Env env;
  env.set("APPDATA", tmp.path());
  auto sys = NewSystem();
  EXPECT_EQ(sys->installed().dir, "");
  EXPECT_FALSE(sys->installed().atBoot);
  EXPECT_EQ(sys->savedLanguage(), "");
  sys->saveLanguage("");
  sys->removeUninstallEntry();
  sys->setUninstallEntry({"Quorvel", "v1", "Talvenor AI", "/opt/Q", "x --uninstall", "/opt/Q/Quorvel.ico", 77, true});
  sys->saveLanguage("ko");
  auto in = sys->installed();
  EXPECT_EQ(in.dir, "/opt/Q");
  EXPECT_EQ(in.version, "v1");
  EXPECT_TRUE(in.atBoot);
  EXPECT_EQ(sys->savedLanguage(), "ko");
  EXPECT_EQ(readFile(tmp.path() + "/qorv-win/registry.json"),
            R"({"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel":{)"
            R"("DisplayName":{"type":"REG_SZ","value":"Quorvel"},"DisplayVersion":{"type":"REG_SZ","value":"v1"},)"
            R"("Publisher":{"type":"REG_SZ","value":"Talvenor AI"},"InstallLocation":{"type":"REG_SZ","value":"/opt/Q"},)"
            R"("UninstallString":{"type":"REG_SZ","value":"x --uninstall"},)"
            R"("DisplayIcon":{"type":"REG_SZ","value":"/opt/Q/Quorvel.ico"},"NoModify":{"type":"REG_DWORD","value":1},)"
            R"("NoRepair":{"type":"REG_DWORD","value":1},"EstimatedSize":{"type":"REG_DWORD","value":77},)"
            R"("QuorvelAtBoot":{"type":"REG_DWORD","value":1}},"HKEY_CURRENT_USER\\Software\\Quorvel":{)"
            R"("Language":{"type":"REG_SZ","value":"ko"}}})");
  sys->setUninstallEntry({"Quorvel", "v2", "", "/opt/Q", "", "", 0, false});
  EXPECT_FALSE(sys->installed().atBoot);
  sys->removeUninstallEntry();
  EXPECT_EQ(sys->installed().version, "");
  EXPECT_EQ(sys->savedLanguage(), "");
}

TEST(LinuxSystem, RegistryFileKeepsOtherValuesAndRefusesWrongTypes) {
  constexpr const char* settings = R"("HKEY_CURRENT_USER\\Software\\Quorvel")";
  constexpr const char* uninstall = R"("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel")";
  struct {
    std::string file;      // as found
    std::string language;  // then saved
    std::string want;      // the file after
    std::string read;      // savedLanguage of the file as found
  } cases[] = {
      {"", "", std::string("{") + settings + ":{}}", ""},
      {std::string("{\"Other\":{\"x\":1},") + settings + R"(:{"Language":{"type":"REG_SZ","value":"de"},"Theme":2}})", "fr",
       std::string("{\"Other\":{\"x\":1},") + settings + R"(:{"Language":{"type":"REG_SZ","value":"fr"},"Theme":2}})",
       "de"},
      {std::string("{") + settings + R"(:{"Theme":2,"Language":{"type":"REG_DWORD","value":1}}})", "",
       std::string("{") + settings + R"(:{"Theme":2}})", ""},
      {std::string("{") + settings + R"(:{"Language":{"type":"REG_SZ","value":7}}})", "ko",
       std::string("{") + settings + R"(:{"Language":{"type":"REG_SZ","value":"ko"}}})", ""},
      {std::string("{") + settings + ":[]}", "ko", std::string("{") + settings + R"(:{"Language":{"type":"REG_SZ","value":"ko"}}})",
       ""},
  };
  for (auto& c : cases) {
    kit::testing::TempDir tmp("qs");
    Env env;
    env.set("APPDATA", tmp.path());
    auto file = tmp.path() + "/qorv-win/registry.json";
    if (!c.file.empty()) {
      std::filesystem::create_directories(tmp.path() + "/qorv-win");
      kit::WriteFileAtomic(file, c.file);
    }
    auto sys = NewSystem();
    EXPECT_EQ(sys->savedLanguage(), c.read) << c.file;
    sys->saveLanguage(c.language);
    EXPECT_EQ(readFile(file), c.want) << c.file;
  }
  // A boot flag other than the whole number 1 is off; a version that is not text is none.
  kit::testing::TempDir tmp("qs");
  Env env;
  env.set("APPDATA", tmp.path());
  std::filesystem::create_directories(tmp.path() + "/qorv-win");
  kit::WriteFileAtomic(tmp.path() + "/qorv-win/registry.json",
                       std::string("{") + uninstall +
                           R"(:{"QuorvelAtBoot":{"type":"REG_DWORD","value":1.0},"DisplayVersion":{"type":"REG_SZ","value":2},)"
                           R"("InstallLocation":{"type":"REG_SZ","value":"/opt/Q"}}})");
  auto in = NewSystem()->installed();
  EXPECT_FALSE(in.atBoot);
  EXPECT_EQ(in.version, "");
  EXPECT_EQ(in.dir, "/opt/Q");
}

TEST(LinuxSystem, RunGivesOutputAndStatus) {
  auto sys = NewSystem();
  EXPECT_EQ(sys->run("/bin/sh", {"-c", "echo out; echo err >&2"}), "out\nerr\n");
  try {
    sys->run("/bin/sh", {"-c", "echo ERROR: Access is denied.; exit 3"});
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "exit status 3");
    EXPECT_EQ(e.output(), "ERROR: Access is denied.\n");
  }
  EXPECT_EQ(kit::testing::ErrorOf([&] { sys->run("/no/such/schtasks.exe", {}); }),
            "fork/exec /no/such/schtasks.exe: no such file or directory");
}

TEST(LinuxSystem, ConsoleText) {
  Env env;
  env.unset("LANGUAGE");
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  env.set("LANG", "ko_KR.UTF-8");
  EXPECT_EQ(consoleText("\xBE\xD7\xBC\xBC\xBD\xBA\xB0\xA1 \xB0\xC5\xBA\xCE"), "액세스가 거부");
  EXPECT_EQ(consoleText("이미 UTF-8"), "이미 UTF-8");
  EXPECT_EQ(consoleText(""), "");
}

TEST(LinuxSystem, Languages) {
  Env env;
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  env.set("LANG", "ko_KR.UTF-8");
  env.set("LANGUAGE", "fr_FR:de");
  EXPECT_EQ(NewSystem()->systemLanguages(), (std::vector<std::string>{"fr-FR", "de", "ko-KR"}));
  env.unset("LANGUAGE");
  env.set("LANG", "C.UTF-8");
  EXPECT_TRUE(NewSystem()->systemLanguages().empty());
}

TEST(LinuxSystem, ProcessesOfThisFolderOnly) {
  kit::testing::TempDir tmp("qs");
  for (const char* d : {"/a", "/b"}) {
    makeDirs(tmp.path() + d);
    std::filesystem::copy_file("/bin/sleep", tmp.path() + d + "/vantrel.exe");
  }
  auto sys = NewSystem();
  auto start = [&](const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
      execl((dir + "/vantrel.exe").c_str(), "vantrel.exe", "30", nullptr);
      _exit(127);
    }
    return pid;
  };
  pid_t a = start(tmp.path() + "/a"), b = start(tmp.path() + "/b");
  std::vector<int64_t> found;
  for (int i = 0; i < 200 && found.empty(); i++) {
    found = sys->processes(tmp.path() + "/a", "vantrel.exe");
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(found, std::vector<int64_t>{a});
  kill(a, SIGKILL);
  kill(b, SIGKILL);
  waitpid(a, nullptr, 0);
  waitpid(b, nullptr, 0);
}

TEST(LinuxSystem, WaitPageAndSignIn) {
  kit::testing::TempDir tmp("qs");
  auto sys = NewSystem();
  auto err = kit::testing::ErrorOf([&] { sys->waitPage(tmp.path() + "/page.json", std::chrono::milliseconds(300)); });
  EXPECT_EQ(err, "open " + tmp.path() + "/page.json: no such file or directory");
  writeFile(tmp.path() + "/page.json", R"({"error":"the page's address is taken","pid":1,"at":"2026-01-01T00:00:00Z"})", 0600);
  err = kit::testing::ErrorOf([&] { sys->waitPage(tmp.path() + "/page.json", std::chrono::milliseconds(300)); });
  EXPECT_EQ(err, "the page's address is taken");
  EXPECT_FALSE(sys->signInNeeded("http://127.0.0.1:1"));
  EXPECT_TRUE(loginMissing(R"({"user":"","login":false})"));
  EXPECT_FALSE(loginMissing(R"({"login": false})"));
}

}  // namespace
}  // namespace qorvwin

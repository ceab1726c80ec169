#include "qorv-base/internal/paths/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace qorv::paths {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

const char* const kVars[] = {
    "HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "QORV_BASE_HOST",
    "QORV_BASE_HOME", "QORV_BASE_DB", "QORV_BASE_CONFIG", "QORV_BASE_GOOGLE_CLIENT",
    "QORV_BASE_SECRETS", "QORV_BASE_SECRETS_KEY",
};

// Gives each case exactly the variables it names and puts the old environment back after.
class Env {
 public:
  explicit Env(const std::map<std::string, std::string>& vars) {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      ::unsetenv(v);
    }
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~Env() {
    for (const char* v : kVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

std::string cwd() { return fs::current_path().string(); }

TEST(Paths, AnswersFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::function<std::string()> fn;
    std::string want;
  };
  const Case cases[] = {
      // The per-account folder: LOCALAPPDATA, else the cache folder.
      {{{"HOME", "/h"}}, ListenEndpoint, "unix:///h/.cache/qorv/qorv-base.sock"},
      {{{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}}, ListenEndpoint, "unix:///c/qorv/qorv-base.sock"},
      {{{"HOME", "/h"}, {"LOCALAPPDATA", "/l"}}, ListenEndpoint, "unix:///l/qorv/qorv-base.sock"},
      {{{"HOME", "/h"}, {"LOCALAPPDATA", ""}}, ListenEndpoint, "unix:///h/.cache/qorv/qorv-base.sock"},
      {{{"QORV_BASE_HOST", "tcp://127.0.0.1:9"}, {"LOCALAPPDATA", "/l"}}, ListenEndpoint,
       "tcp://127.0.0.1:9"},
      // No home at all: the answers turn relative rather than fail.
      {{}, ListenEndpoint, "unix://qorv/qorv-base.sock"},
      {{}, Home, ".qorv"},
      {{{"HOME", "/h"}}, Home, "/h/.qorv"},
      {{{"HOME", "/h"}, {"QORV_BASE_HOME", "/b//x/../y/"}}, Home, "/b/y"},
      {{{"HOME", "/h"}, {"QORV_BASE_HOME", "rel/home"}}, Home, cwd() + "/rel/home"},
      {{{"HOME", "/h"}}, Database, "/h/.qorv/db/qorv-base.db"},
      {{{"QORV_BASE_HOME", "/b"}}, Database, "/b/db/qorv-base.db"},
      {{{"QORV_BASE_HOME", "/b"}, {"QORV_BASE_DB", "my.db"}}, Database, cwd() + "/my.db"},
      {{{"QORV_BASE_HOME", "/b"}}, BotsDir, "/b/bots"},
      // Given files stay as given, relative or not.
      {{{"QORV_BASE_CONFIG", "rel/c.json"}}, ConfigFile, "rel/c.json"},
      {{{"QORV_BASE_GOOGLE_CLIENT", "g.json"}}, GoogleClientFile, "g.json"},
      {{{"QORV_BASE_HOME", "/b"}}, SecretsFile, "/b/secrets/secrets.json"},
      {{{"QORV_BASE_SECRETS", "s.json"}}, SecretsFile, "s.json"},
      // The key lives under the config home, apart from the vault.
      {{{"HOME", "/h"}, {"QORV_BASE_HOME", "/b"}}, SecretsKeyFile, "/h/.config/qorv-base/secrets.key"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, SecretsKeyFile, "/x/qorv-base/secrets.key"},
      {{{"QORV_BASE_SECRETS_KEY", "k"}}, SecretsKeyFile, "k"},
      // XDG_CONFIG_HOME moves the key and the config candidates, never the home.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, Home, "/h/.qorv"},
  };
  for (const auto& c : cases) {
    Env e(c.env);
    EXPECT_EQ(c.fn(), c.want);
  }
}

TEST(Paths, PageFileSitsBesideTheSocketOrInHome) {
  Env e(Vars{{"QORV_BASE_HOME", "/b"}});
  const std::pair<std::string, std::string> cases[] = {
      {"unix:///run/x/qorv-base.sock", "/run/x/page.json"},
      {"unix://rel/s.sock", "rel/page.json"},
      {"unix://s.sock", "page.json"},
      {"unix:///s.sock", "/page.json"},
      {"tcp://127.0.0.1:7000", "/b/page.json"},
      {"npipe:////./pipe/qorv", "/b/page.json"},
      {"UNIX:///run/x/s.sock", "/b/page.json"},
  };
  for (const auto& [endpoint, want] : cases) EXPECT_EQ(PageFile(endpoint), want) << endpoint;
}

TEST(Paths, PreferredCandidateIsTheOneThatExists) {
  auto root = fs::temp_directory_path() / ("paths-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto home = root / "home";
  auto xdg = root / "xdg";
  fs::create_directories(home);
  fs::create_directories(xdg / "qorv-base");
  Env e(Vars{{"QORV_BASE_HOME", home.string()}, {"XDG_CONFIG_HOME", xdg.string()}});
  auto inHome = (home / "config.json").string();
  auto inXdg = (xdg / "qorv-base" / "config.json").string();
  auto touch = [](const std::string& p) { std::ofstream(p) << "{}"; };

  EXPECT_EQ(ConfigFile(), inHome) << "neither exists";
  touch(inXdg);
  EXPECT_EQ(ConfigFile(), inXdg) << "only the config-home one exists";
  touch(inHome);
  EXPECT_EQ(ConfigFile(), inHome) << "both exist";

  touch((xdg / "qorv-base" / "google-oauth.json").string());
  EXPECT_EQ(GoogleClientFile(), (xdg / "qorv-base" / "google-oauth.json").string());
  fs::remove_all(root);
}

TEST(Paths, CleanAndJoinAreLexical) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."}, {"a/b/", "a/b"}, {"a//b", "a/b"}, {"./a/./b", "a/b"}, {"a/../..", ".."},
      {"/../a", "/a"}, {"/", "/"}, {"a/b/../../c", "c"}, {"../../x", "../../x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
  EXPECT_EQ(Join({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Dir("/x/y.sock"), "/x");
  EXPECT_EQ(Dir("y.sock"), ".");
}

}  // namespace
}  // namespace qorv::paths

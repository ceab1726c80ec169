#include "qorv-base/internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "packages/kit/error.h"
#include "qorv-base/internal/auth/bcrypt.h"
#include "packages/kit/testing.h"

namespace qorv::config {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("config-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& text) {
    auto p = (dir_ / "config.json").string();
    std::ofstream(p) << text;
    return p;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

std::string hash() {
  static const std::string h = auth::HashPasswordAt("secret", 4);
  return h;
}

TEST_F(ConfigTest, MissingFileIsEmptyUnlessRequired) {
  auto p = (dir_ / "nope.json").string();
  EXPECT_EQ(Load(p, false), File{});
  auto err = kit::testing::ErrorOf([&] { Load(p, true); });
  EXPECT_TRUE(err.starts_with("read config: ")) << err;
  EXPECT_NE(err.find("nope.json"), std::string::npos) << err;
  // Not a file at all: a read failure even when not required.
  err = kit::testing::ErrorOf([&] { Load(dir_.string(), false); });
  EXPECT_TRUE(err.starts_with("read config: ")) << err;
}

TEST_F(ConfigTest, BadJSONNamesThePath) {
  for (const char* text : {"{", "not json", "{\"username\": 5, \"passwordHash\": 1}", "[1]",
                           "{\"trustedProxies\": \"10.0.0.1\"}", "{\"hub\": {\"deviceId\": 1.5}}",
                           "{\"shellOverHub\": \"yes\"}"}) {
    auto p = write(text);
    auto err = kit::testing::ErrorOf([&] { Load(p, false); });
    EXPECT_TRUE(err.starts_with("parse " + p + ": ")) << text << " -> " << err;
  }
}

TEST_F(ConfigTest, ChecksInTheirOrder) {
  const std::string h = hash();
  struct Case {
    File file;
    std::string want;
  };
  auto with = [](auto fn) {
    File f;
    fn(f);
    return f;
  };
  const Case cases[] = {
      {with([](File& f) { f.username = "me"; }), "config needs both username and passwordHash, or neither"},
      {with([&](File& f) { f.passwordHash = h; }), "config needs both username and passwordHash, or neither"},
      // Rule 1 wins over everything else that is wrong too.
      {with([](File& f) { f.username = "me"; f.updateChannel = "beta"; f.publicURL = "ftp://x"; }),
       "config needs both username and passwordHash, or neither"},
      {with([&](File& f) { f.username = "a\nb"; f.passwordHash = h; }), "username is empty or too long"},
      {with([&](File& f) { f.username = "a\rb"; f.passwordHash = h; }), "username is empty or too long"},
      {with([&](File& f) { f.username = std::string(65, 'u'); f.passwordHash = h; }), "username is empty or too long"},
      {with([](File& f) { f.username = "me"; f.passwordHash = "plain"; f.publicURL = "ftp://x"; }),
       "passwordHash is not a bcrypt hash: crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {with([](File& f) { f.publicURL = "ftp://base.example"; f.google.clientType = "tv"; }),
       "publicURL must start with https:// or http://"},
      {with([](File& f) { f.publicURL = "https://base.example/x"; }),
       "publicURL is an origin with no path, such as https://base.example.com"},
      {with([](File& f) { f.publicURL = "https://"; }),
       "publicURL is an origin with no path, such as https://base.example.com"},
      {with([](File& f) { f.publicURL = "https://base.example//"; }),
       "publicURL is an origin with no path, such as https://base.example.com"},
      {with([](File& f) { f.publicURL = "https://base example"; }), "publicURL must be an http or https origin"},
      {with([](File& f) { f.publicURL = "https://base.example\n"; }), "publicURL must be an http or https origin"},
      {with([](File& f) { f.google.clientType = "Web"; f.updateChannel = "beta"; }),
       "google.clientType \"Web\" is not desktop or web"},
      {with([](File& f) { f.hub = Hub{.url = "hub.example", .username = "", .key = ""}; }),
       "hub.url: publicURL must start with https:// or http://"},
      {with([](File& f) { f.hub = Hub{.url = "https://hub.example", .username = "u", .key = ""}; }),
       "hub needs username and key; run qorv-base login"},
      {with([](File& f) { f.hub = Hub{.url = "http://hub.example", .username = "u", .key = "k"}; }),
       "hub.url: the hub address \"http://hub.example\" must use https (plain http only on a loopback address)"},
      {with([](File& f) { f.hub = Hub{.url = "https://hub.example", .username = "", .key = "k"}; }),
       "hub needs username and key; run qorv-base login"},
      {with([](File& f) { f.updateChannel = "beta"; f.trustedProxies = {"proxy"}; }),
       "updateChannel \"beta\" is not stable or nightly"},
      {with([](File& f) { f.trustedProxies = {"10.0.0.0/8", "::1", "proxy", "bad2"}; }),
       "trusted proxy \"proxy\" is not an IP or CIDR"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::testing::ErrorOf([&] { c.file.Validate(); }), c.want);
}

TEST(HubURL, PlainHTTPOnlyOnLoopback) {
  for (auto ok : {"https://hub.example", "http://127.0.0.1:8080", "http://localhost:1", "http://[::1]:9"})
    EXPECT_EQ(kit::testing::ErrorOf([&] { CheckHubURL(ok); }), "") << ok;
  for (auto bad : {"http://hub.example", "http://127.0.0.1.example", "http://localhost.evil:80", "ws://127.0.0.1"})
    EXPECT_NE(kit::testing::ErrorOf([&] { CheckHubURL(bad); }), "") << bad;
}

TEST_F(ConfigTest, AcceptsWhatTheRulesAllow) {
  File f;
  f.username = std::string(64, 'u');
  f.passwordHash = hash();
  f.publicURL = "https://base.example/";
  f.trustedProxies = {"10.0.0.0/8", "::1", "192.168.1.7"};
  f.google.clientType = "web";
  f.hub = Hub{.url = "https://hub.example:8080", .username = "u", .key = "k", .deviceId = 7};
  f.updateChannel = "nightly";
  EXPECT_EQ(kit::testing::ErrorOf([&] { f.Validate(); }), "");
  f.publicURL = "https://base.example:8443";
  EXPECT_EQ(kit::testing::ErrorOf([&] { f.Validate(); }), "");
}

TEST_F(ConfigTest, ReadsKeysWithoutRegardToCase) {
  auto p = write(R"({"USERNAME":"me","PasswordHash":")" + hash() + R"(",
    "publicurl":"https://x.example","TrustedProxies":["::1"],
    "GOOGLE":{"ClientType":"desktop","clientfile":"/g.json"},"GitHub":{"CLIENTID":"cid"},
    "Hub":{"URL":"https://hub.example","UserName":"hu","KEY":"k","deviceid":42},
    "shelloverhub":false,"SecretsOverHub":true,"UpdateChannel":"nightly","other":{"x":1}})");
  File f = Load(p, true);
  EXPECT_EQ(f.username, "me");
  EXPECT_EQ(f.publicURL, "https://x.example");
  EXPECT_EQ(f.trustedProxies, std::vector<std::string>{"::1"});
  EXPECT_EQ(f.google, (Google{"desktop", "/g.json"}));
  EXPECT_EQ(f.github.clientId, "cid");
  ASSERT_TRUE(f.hub);
  EXPECT_EQ(*f.hub, (Hub{"https://hub.example", "hu", "k", 42}));
  EXPECT_EQ(f.shellOverHub, false);
  EXPECT_EQ(f.secretsOverHub, true);
  EXPECT_EQ(f.Channel(), "nightly");
  EXPECT_TRUE(f.LocalLogin());
  EXPECT_TRUE(f.LoginEnabled());
}

TEST_F(ConfigTest, DerivedAnswers) {
  File f;
  EXPECT_FALSE(f.LocalLogin());
  EXPECT_FALSE(f.LoginEnabled());
  EXPECT_EQ(f.Channel(), "stable");
  f.hub = Hub{};
  EXPECT_TRUE(f.LoginEnabled());
  EXPECT_FALSE(f.LocalLogin());
}

TEST_F(ConfigTest, InvalidFileOnDiskFailsTheLoad) {
  auto p = write(R"({"username":"only"})");
  EXPECT_EQ(kit::testing::ErrorOf([&] { Load(p, false); }), "config needs both username and passwordHash, or neither");
}

TEST_F(ConfigTest, WrittenForm) {
  auto p = (dir_ / "sub" / "deeper" / "config.json").string();
  Save(p, File{});
  EXPECT_EQ(read(p), "{\n  \"google\": {},\n  \"github\": {}\n}\n");

  File f;
  f.username = "me<&>";
  f.passwordHash = hash();
  f.trustedProxies = {"10.0.0.0/8", "::1"};
  f.google.clientFile = "C:\\g \"x\".json";
  f.hub = Hub{.url = "https://hub.example", .username = "hu", .key = "k"};
  f.secretsOverHub = false;
  f.updateChannel = "stable";
  Save(p, f);
  EXPECT_EQ(read(p),
            "{\n"
            "  \"username\": \"me\\u003c\\u0026\\u003e\",\n"
            "  \"passwordHash\": \"" + hash() + "\",\n"
            "  \"trustedProxies\": [\n"
            "    \"10.0.0.0/8\",\n"
            "    \"::1\"\n"
            "  ],\n"
            "  \"google\": {\n"
            "    \"clientFile\": \"C:\\\\g \\\"x\\\".json\"\n"
            "  },\n"
            "  \"github\": {},\n"
            "  \"hub\": {\n"
            "    \"url\": \"https://hub.example\",\n"
            "    \"username\": \"hu\",\n"
            "    \"key\": \"k\"\n"
            "  },\n"
            "  \"secretsOverHub\": false,\n"
            "  \"updateChannel\": \"stable\"\n"
            "}\n");
  EXPECT_EQ(Load(p, true), f);
}

TEST_F(ConfigTest, SaveIsOwnerOnlyAndWhole) {
  auto sub = dir_ / "fresh";
  auto p = (sub / "config.json").string();
  File f;
  f.publicURL = "https://base.example";
  f.hub = Hub{.url = "https://hub.example", .username = "hu", .key = "k", .deviceId = -3};
  f.shellOverHub = true;
  Save(p, f);
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Load(p, true), f);

  // An invalid record writes nothing: the old file stays as it was, with nothing beside it.
  auto before = read(p);
  File bad = f;
  bad.updateChannel = "beta";
  EXPECT_EQ(kit::testing::ErrorOf([&] { Save(p, bad); }), "updateChannel \"beta\" is not stable or nightly");
  EXPECT_EQ(read(p), before);
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(sub)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, SaveFailureLeavesNoTemporaryFile) {
  // The target is a folder: the rename fails, and the temporary file must go.
  auto target = dir_ / "taken";
  fs::create_directories(target / "inside");
  // The error names the temporary file, which lies beside the target.
  EXPECT_TRUE(kit::testing::ErrorOf([&] { Save(target.string(), File{}); })
                  .starts_with("rename " + (dir_ / ".config-").string()));
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, NullAndRepeatedMembers) {
  // The last spelling of a member wins; null leaves a text alone and clears a section.
  auto p = write(R"({"updateChannel":"nightly","UPDATECHANNEL":"stable","username":null,
    "hub":{"url":"https://h.example","username":"u","key":"k"},"hub":null,"google":{"clientType":"web"},
    "Google":{"clientFile":"f"}})");
  File f = Load(p, true);
  EXPECT_EQ(f.updateChannel, "stable");
  EXPECT_FALSE(f.hub);
  EXPECT_EQ(f.google, (Google{"web", "f"}));
}

}  // namespace
}  // namespace qorv::config

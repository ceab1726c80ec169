#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "qorv-base/internal/secrets/desk.h"
#include "qorv-base/internal/secrets/fill.h"
#include "qorv-base/internal/secrets/vault.h"

namespace qorv::secrets {
namespace {

std::string failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/qsec-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Origin, NormalisesOrRefuses) {
  struct {
    const char* in;
    const char* want;
    const char* error;
  } cases[] = {
      {"Example.COM/login?x#y", "https://example.com", nullptr},
      {"HTTPS://Example.com:443", "https://example.com", nullptr},
      {"https://example.com:8443/a", "https://example.com:8443", nullptr},
      {"http://localhost:80", "http://localhost", nullptr},
      {"http://[::1]:3000/x", "http://[::1]:3000", nullptr},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", nullptr},
      {"  ", nullptr, "give the site, such as https://accounts.example.com"},
      {"http://example.com", nullptr, "http://example.com is plain http; a password goes only to an https site (or this computer's own http://localhost)"},
      {"ftp://example.com", nullptr, "\"ftp://example.com\" is not an https site"},
      {"https://user@example.com", nullptr, "\"https://user@example.com\" is not a site address"},
      {"https://", nullptr, "\"https://\" is not a site address"},
  };
  for (auto& c : cases) {
    if (c.want) EXPECT_EQ(Origin(c.in), c.want) << c.in;
    else EXPECT_EQ(failure([&] { Origin(c.in); }), c.error) << c.in;
  }
}

TEST(SetFields, ChecksEveryFieldAndChangesNothingOnARefusal) {
  Entry e;
  setFields(e, "", {"a.example", "https://A.example/x", "b.example"}, "ana", {" main/core ", "main/core"});
  EXPECT_EQ(e.name, "a.example");
  EXPECT_EQ(e.origins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(e.bots, (std::vector<std::string>{"main/core"}));
  std::vector<std::string> nine;
  for (int i = 0; i < 9; i++) nine.push_back("s" + std::to_string(i) + ".example");
  auto eight = nine;
  eight[8] = "S0.example";
  EXPECT_NO_THROW({ Entry x; setFields(x, "n", eight, "", {}); });
  struct {
    std::string name;
    std::vector<std::string> sites;
    std::string user;
    std::vector<std::string> bots;
    std::string want;
  } refused[] = {
      {"n", nine, "", {}, "a login is for at most 8 sites"},
      {"n", {}, "", {}, "a login needs the site it is for"},
      {std::string(81, 'x'), {"a.example"}, "", {}, "a login's name is one line of at most 80 characters"},
      {"a\nb", {"a.example"}, "", {}, "a login's name is one line of at most 80 characters"},
      {"n", {"a.example"}, std::string(257, 'u'), {}, "a username is one line of at most 256 bytes"},
      {"n", {"a.example"}, "", {"core"}, "a bot is named crew/bot, not \"core\""},
      {"n", {"a.example"}, "", {"main/co re"}, "a bot is named crew/bot, not \"main/co re\""},
  };
  for (auto& c : refused) {
    Entry before = e;
    EXPECT_EQ(failure([&] { setFields(e, c.name, c.sites, c.user, c.bots); }), c.want);
    EXPECT_EQ(e.name, before.name);
    EXPECT_EQ(e.origins, before.origins);
  }
  std::string eighty;
  for (int i = 0; i < 80; i++) eighty += "é";
  EXPECT_NO_THROW(setFields(e, eighty, {"a.example"}, "", {}));
}

TEST(Matches, EveryWordSomewhere) {
  Info i{.id = "sec_1", .name = "Work Mail", .origins = {"https://mail.example"}, .username = "Ana"};
  EXPECT_TRUE(Matches("", i));
  EXPECT_TRUE(Matches("  work ANA ", i));
  EXPECT_TRUE(Matches("mail.example", i));
  EXPECT_FALSE(Matches("work bob", i));
}

TEST(Vault, KeepsOpensAndRefusesDamage) {
  TempDir d;
  auto data = d.path + "/data/secrets.json", keyFile = d.path + "/key/secrets.key";
  Vault v(data, keyFile, nullptr);
  EXPECT_TRUE(v.List().empty());
  EXPECT_FALSE(kit::Exists(keyFile));
  std::string pw = "p\"w";
  auto info = v.Add("", {"example.com"}, "ana", pw, {"main/core"});
  EXPECT_EQ(pw, std::string(3, '\0')) << "wiped";
  EXPECT_EQ(kit::Lstat(keyFile).size, 32);
  EXPECT_EQ(kit::Lstat(keyFile).mode, 0600u);
  EXPECT_EQ(kit::ReadFile(data).find("p\\\"w"), std::string::npos);
  EXPECT_EQ(v.OpenFor(info.id, "main", "core").password, "p\"w");
  EXPECT_EQ(failure([&] { v.OpenFor(info.id, "main", "w1"); }),
            "login \"" + info.id + "\" is not for you; the operator chooses which bots use it in Settings > Logins");
  auto changed = v.Update(info.id, Change{.name = "Work"});
  EXPECT_EQ(changed.name, "Work");
  EXPECT_EQ(v.OpenFor(info.id, "main", "core").password, "p\"w");

  // A second vault over edited files: the username is part of what opens the password.
  auto text = kit::ReadFile(data);
  text.replace(text.find("\"ana\""), 5, "\"bob\"");
  kit::WriteFileAtomic(data, text);
  Vault edited(data, keyFile, nullptr);
  EXPECT_EQ(failure([&] { edited.OpenFor(info.id, "main", "core"); }),
            "login \"" + info.id + "\" does not open with this key (the file was changed, or the key is another one)");

  std::filesystem::resize_file(keyFile, 31);
  EXPECT_EQ(failure([&] { Vault(data, keyFile, nullptr).List(); }), keyFile + " is not a 32-byte key");
  std::filesystem::remove(keyFile);
  EXPECT_EQ(failure([&] { Vault(data, keyFile, nullptr).List(); }), data + " holds logins but their key " + keyFile + " is missing");
  kit::WriteFileAtomic(data, R"({"version":2,"entries":[]})");
  EXPECT_EQ(failure([&] { Vault(data, keyFile, nullptr).List(); }), data + ": version 2 is not one this qorv-base reads");
}

// Seals a form as the page does, with a fresh one-time key.
Sealed sealFor(const Request& card, const std::string& json, const std::string& id = "") {
  auto one = kit::P256Key::Generate();
  auto secret = one.ECDH(kit::Base64RawURLDecode(card.publicKey));
  auto cardID = id.empty() ? card.id : id;
  auto key = kit::HKDFSHA256(secret, cardID, sealLabel, 32);
  auto nonce = kit::RandomBytes(12);
  return {kit::Base64RawURLEncode(one.PublicRaw()), kit::Base64URLEncode(nonce),
          kit::Base64RawURLEncode(kit::AESGCMSeal(key, nonce, json, cardID))};
}

TEST(Desk, SealedAnswersAndTheirRefusals) {
  TempDir d;
  Vault v(d.path + "/s.json", d.path + "/s.key", nullptr);
  Desk desk;
  auto card = desk.Ask("main", "core", "example.com", "sign in", "", "");
  EXPECT_EQ(card.publicKey.size(), 87u);
  auto other = desk.Ask("main", "core", "example.com", "sign in", "", "");
  struct {
    Sealed s;
    std::string want;
  } refused[] = {
      {sealFor(other, R"({"password":"x"})"), "the sealed form does not open: it was not sealed for this card"},
      {sealFor(card, R"({"password":12})"), "the sealed form is not readable"},
      {sealFor(card, R"({"password":"x")"), "the sealed form is not readable"},
      {sealFor(card, R"({"password":null})"), "the password is empty"},
      {Sealed{"!!", "", ""}, "the sealed form's key is not readable"},
      {Sealed{kit::Base64RawURLEncode(std::string(65, '\4')), "", ""}, "the sealed form's key is not a P-256 key"},
  };
  for (auto& c : refused) {
    Answer a{.sealed = c.s};
    EXPECT_EQ(failure([&] { desk.Take(card.id, v, "", a); }), c.want);
    EXPECT_EQ(desk.Get(card.id)->state, "pending");
  }
  Answer plainToo{.sealed = sealFor(card, R"({"username":"ana","password":"s3cret"})"), .plain = Form{"x", "plain"}};
  auto taken = desk.Take(card.id, v, "never plain here", plainToo);
  EXPECT_EQ(taken.card.state, "submitted");
  EXPECT_EQ(taken.card.publicKey, "");
  EXPECT_EQ(taken.username, "ana");
  auto [opened, release] = desk.OpenHeld(taken.holdID, "main", "core");
  EXPECT_EQ(opened.password, "s3cret");
  EXPECT_EQ(failure([&] { desk.OpenHeld(taken.holdID, "main", "w1"); }), "login \"" + taken.holdID + "\" was given to another bot");
  release();
  EXPECT_NE(failure([&] { desk.OpenHeld(taken.holdID, "main", "core"); }).find("is not held any more"), std::string::npos);
  Answer again{.cancel = true};
  EXPECT_EQ(failure([&] { desk.Take(card.id, v, "", again); }), "this login card is already submitted");
  Answer plain{.plain = Form{"", "pw"}};
  EXPECT_EQ(failure([&] { desk.Take(other.id, v, "seal it", plain); }), "seal it");
  EXPECT_EQ(plain.plain->password, "pw") << "a refused form is left to its caller";
}

TEST(Desk, SweepsWithItsClock) {
  TempDir d;
  Vault v(d.path + "/s.json", d.path + "/s.key", nullptr);
  Desk desk;
  auto t = std::chrono::system_clock::now();
  desk.now = [&] { return t; };
  auto old = desk.Ask("main", "core", "example.com", "r", "", "");
  for (size_t i = 1; i < maxPendingCards; i++) desk.Ask("main", "core", "example.com", "r", "", "");
  EXPECT_EQ(failure([&] { desk.Ask("main", "core", "example.com", "r", "", ""); }),
            "too many login cards are waiting; let the operator answer those first");
  t += std::chrono::minutes(31);
  EXPECT_EQ(desk.Get(old.id)->state, "expired");
  EXPECT_EQ(desk.Get(old.id)->publicKey, "");
  auto fresh = desk.Ask("main", "core", "example.com", "r", "", "");
  Answer plain{.plain = Form{"", "pw"}};
  EXPECT_EQ(failure([&] { desk.Take(old.id, v, "", plain); }), "this login card is already expired");
  auto held = desk.Take(fresh.id, v, "", plain);
  t += std::chrono::minutes(16);
  EXPECT_NE(failure([&] { desk.OpenHeld(held.holdID, "main", "core"); }).find("is not held any more"), std::string::npos);
  t += std::chrono::hours(24);
  EXPECT_FALSE(desk.Get(old.id));
}

TEST(Fill, RefusedSystemsAndTheRequestLine) {
  EXPECT_EQ(fillRefusal("linux"), std::nullopt);
  for (auto [system, shown] : {std::pair{"windows", "Windows"}, std::pair{"darwin", "macOS"}}) {
    auto r = fillRefusal(system);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind(std::string("filling a login is not available on ") + shown + " yet: ", 0), 0u);
  }
  EXPECT_TRUE(fillRefusal("plan9", {{"plan9", "Plan 9"}}));
  std::string out;
  appendJSONString(out, "q\"b\\t\tü\x7f\x01");
  EXPECT_EQ(out, "\"q\\\"b\\\\t\\u0009ü\x7f\\u0001\"");
  EXPECT_EQ(fillMessage(true, {"https://a.example"}, "ana<", "p"),
            "{\"op\":\"fill\",\"origins\":[\"https://a.example\"],\"username\":\"ana\\u003c\",\"password\":\"p\",\"submit\":true}\n");
  // The password's bytes go over exactly (no U+FFFD for a stray byte, no HTML escapes); the rest
  // is standard JSON.
  struct {
    bool submit;
    std::vector<std::string> sites;
    std::string username, password, want;
  } lines[] = {
      {false, {}, "", "", R"({"op":"fill","origins":[],"username":"","password":"","submit":false})"},
      {false, {"https://a.example", "https://b.example:8443"}, "x@y", "  <&> \xff\x80 ",
       "{\"op\":\"fill\",\"origins\":[\"https://a.example\",\"https://b.example:8443\"],\"username\":\"x@y\","
       "\"password\":\"  <&> \xff\x80 \",\"submit\":false}"},
      {true, {"https://a.example/&"}, "\xff", std::string("a\"\\\n\0z", 6),
       R"({"op":"fill","origins":["https://a.example/\u0026"],"username":"\ufffd","password":"a\"\\\u000a\u0000z","submit":true})"},
  };
  for (auto& c : lines) {
    EXPECT_EQ(fillMessage(c.submit, c.sites, c.username, c.password), c.want + "\n") << c.password;
  }
  EXPECT_EQ(Describe({}, "https://a.example/login", "", false),
            "Filled nothing on https://a.example/login. Sign in with the page's button, or take a screenshot first. The password is not shown to you and is not in this answer.");
  EXPECT_EQ(Describe({"username", "password"}, "p", "A note.", true),
            "Filled username and password on p. Pressed Enter to sign in; take a screenshot to see how it went. A note. The password is not shown to you and is not in this answer.");
}

}  // namespace
}  // namespace qorv::secrets

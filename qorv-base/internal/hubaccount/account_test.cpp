#include "qorv-base/internal/hubaccount/account.h"

#include <gtest/gtest.h>

#include <mutex>

#include "packages/kit/http/running_test.h"
#include "packages/kit/testing.h"

namespace qorv::hubaccount {
namespace {

TEST(Names, SuggestBasename) {
  struct {
    const char* host;
    const char* want;
  } cases[] = {
      {"Dev-Box.local", "devbox"}, {"", "base"},       {"..--", "base"},
      {".local", "local"},         {"My-PC.home", "mypc"}, {"  Straße-1 ", "strae1"},
      {"\xe2\x84\xaa" "ey", "key"},  // KELVIN SIGN lowers to k
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123"},
  };
  for (auto& c : cases) EXPECT_EQ(SuggestBasename(c.host), c.want) << c.host;
}

TEST(Names, FreeName) {
  std::string thirty(30, 'a');
  EXPECT_EQ(FreeName("x", {}), "x");
  EXPECT_EQ(FreeName("x", {"x", "x2", "x3"}), "x4");
  EXPECT_EQ(FreeName(thirty, {thirty}), std::string(29, 'a') + "2");
  std::vector<std::string> many = {"mypc"};
  for (int i = 2; i <= 10; i++) many.push_back("mypc" + std::to_string(i));
  EXPECT_EQ(FreeName("mypc", many), "mypc11");
}

// A hub that answers every request with one fixed answer and keeps what it was sent.
struct FakeHub {
  int status = 200;
  std::string body = "{}";
  std::mutex mu;
  std::vector<kit::http::Request> seen;
  std::vector<std::string> bodies;
  kit::http::Running srv{[this](kit::http::Request& r, kit::http::Response& w) {
    std::lock_guard g(mu);
    bodies.push_back(r.ReadBody());
    seen.push_back(r);
    w.WriteHeader(status);
    w.Write(body);
  }};
  Account account() {
    Account a;
    a.hub = config::Hub{.url = srv.base() + "//", .username = "me", .key = "k1"};
    return a;
  }
};

TEST(Account, CallsWithTheDeviceKeyAndKeepsTheHubAddress) {
  FakeHub h;
  h.body = R"({"username":"me","deviceId":5,"basename":"lab","main":true,"hubURL":"https://other"})";
  auto a = h.account();
  auto info = a.call({}, "GET", "/api/v1/me");
  EXPECT_EQ(info.basename, "lab");
  EXPECT_EQ(info.hubURL, h.srv.base() + "//");
  ASSERT_EQ(h.seen.size(), 1u);
  EXPECT_EQ(h.seen[0].path, "/api/v1/me");
  EXPECT_EQ(h.seen[0].headers.Get("Authorization"), "Bearer k1");
  EXPECT_EQ(h.seen[0].headers.Get("Content-Type"), "application/json");
}

TEST(Account, RefusalsCarryTheHubsStatusAndMessage) {
  FakeHub h;
  auto a = h.account();
  h.status = 404;
  h.body = "";
  try {
    a.Bases({});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Status, 404);
    EXPECT_STREQ(e.what(), "the hub answered HTTP 404");
  }
  h.status = 409;
  h.body = R"({"message":"base lab is not connected"})";
  EXPECT_EQ(kit::testing::ErrorOf([&] { a.SendToBase({}, "lab", "core", "hi", {}); }), "base lab is not connected");
  EXPECT_EQ(h.bodies.back(), R"({"to":"lab","from":"core","body":"hi"})");
  h.status = 200;
  h.body = "not json";
  EXPECT_NE(kit::testing::ErrorOf([&] { a.MailList({}, "", 0, 0); }), "");
}

TEST(Account, MailRequests) {
  FakeHub h;
  auto a = h.account();
  a.MailList({}, "", 0, 0);
  a.MailList({}, "spam", 0, 20);
  a.SentList({}, 7, 0);
  a.MailMark({}, 3, true, std::nullopt);
  a.MailMark({}, 3, false, true);
  MailSend m;
  m.to = {"a@b.test"};
  m.text = "hi";
  a.SendMail({}, m);
  a.MailSettings({}, std::nullopt);
  a.MailSettings({}, false);
  std::vector<std::string> targets;
  for (auto& r : h.seen) targets.push_back(r.method + " " + r.target);
  std::vector<std::string> want = {"GET /api/v1/me/mail?",          "GET /api/v1/me/mail?folder=spam&limit=20",
                                   "GET /api/v1/me/sent?before=7",  "POST /api/v1/me/mail/3/read",
                                   "POST /api/v1/me/mail/3/read",   "POST /api/v1/me/mail/send",
                                   "GET /api/v1/me/mail/settings",  "POST /api/v1/me/mail/settings"};
  EXPECT_EQ(targets, want);
  EXPECT_EQ(h.bodies[3], R"({"read":true})");
  EXPECT_EQ(h.bodies[4], R"({"read":false,"spam":true})");
  EXPECT_EQ(h.bodies[5], R"({"to":["a@b.test"],"text":"hi"})");
  EXPECT_EQ(h.bodies[7], R"({"takeMail":false})");
}

TEST(Account, AttachmentLimit) {
  FakeHub h;
  auto a = h.account();
  h.body = std::string(1024, 'x');
  EXPECT_EQ(a.MailAttachmentData({}, 1, 0, 1024).size(), 1024u);
  h.body += "y";
  EXPECT_EQ(kit::testing::ErrorOf([&] { a.MailAttachmentData({}, 1, 2, 1024); }), "file 2 is over 0 MB");
  h.status = 404;
  EXPECT_EQ(kit::testing::ErrorOf([&] { a.MailAttachmentData({}, 1, 2, 1024); }), "the hub answered HTTP 404 for file 2");
}

TEST(Register, StatusesForTheCaller) {
  FakeHub h;
  h.body = R"({"username":"me","taken":[]})";
  auto r = Register({}, h.srv.base(), "me", "pw", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(h.bodies.back(), R"({"login":"me","password":"pw","basename":""})");
  EXPECT_EQ(h.seen.back().headers.Get("Authorization"), "");
  h.status = 409;
  h.body = R"({"message":"taken","taken":["lab"]})";
  r = Register({}, h.srv.base(), "me", "pw", "lab");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.reg.message, "taken");
  h.status = 401;
  h.body = R"({"message":"wrong username or password"})";
  EXPECT_EQ(kit::testing::ErrorOf([&] { Register({}, h.srv.base(), "me", "x", ""); }), "wrong username or password");
  h.status = 500;
  h.body = "";
  EXPECT_EQ(kit::testing::ErrorOf([&] { Register({}, h.srv.base(), "me", "x", ""); }), "the hub answered HTTP 500");
}

TEST(Register, NeverSendsAPasswordOverPlainHTTPOffLoopback) {
  EXPECT_EQ(kit::testing::ErrorOf([] { Register({}, "http://hub.example", "me", "pw", ""); }),
            "the hub address \"http://hub.example\" must use https (plain http only on a loopback address)");
}

}  // namespace
}  // namespace qorv::hubaccount

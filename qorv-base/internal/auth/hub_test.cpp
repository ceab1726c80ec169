#include "qorv-base/internal/auth/hub.h"

#include <gtest/gtest.h>

#include <thread>

#include "packages/kit/http/server.h"
#include "packages/kit/net/socket.h"

namespace qorv::auth {
namespace {

// A stand-in hub on loopback that answers /api/v1/verify as told.
struct FakeHub {
  int status = 200;
  std::string body;
  std::string seenAuth, seenBody, seenPath;
  std::unique_ptr<kit::net::Listener> l = kit::net::ListenTCP("127.0.0.1:0");
  kit::WithCancelResult run = kit::WithCancel(kit::Context::Background());
  std::thread t;
  FakeHub() {
    t = std::thread([this, ctx = run.ctx] {
      kit::http::Serve(ctx, *l, [this](kit::http::Request& r, kit::http::Response& w) {
        seenPath = r.method + " " + r.path;
        seenAuth = r.headers.Get("Authorization");
        seenBody = r.ReadBody();
        w.WriteHeader(status);
        w.Write(body);
      });
    });
  }
  ~FakeHub() {
    run.cancel();
    t.join();
  }
  std::string url() { return "http://" + l->Address() + "/"; }
};

TEST(HubCheck, AnswersOfTheHub) {
  FakeHub hub;
  HubAccount acct{hub.url(), "hubuser", "device-key-1"};
  struct Case {
    int status;
    std::string body;
    HubVerdict::Kind kind;
    std::string error;
  } cases[] = {
      {200, "{}", HubVerdict::accepted, ""},
      {401, R"({"message":"wrong password"})", HubVerdict::wrongCredentials, "wrong username or password"},
      {429, "not json", HubVerdict::wrongCredentials, "wrong username or password"},
      {401, R"({"message":"unknown device key"})", HubVerdict::failed,
       "the hub no longer knows this base's device key; run qorv-base login"},
      {500, "", HubVerdict::failed, "the hub answered HTTP 500"},
  };
  for (const auto& c : cases) {
    hub.status = c.status;
    hub.body = c.body;
    auto v = VerifyWithHub(kit::Context::Background(), acct, "me@example.com", "p\"w");
    EXPECT_EQ(v.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(v.error, c.error) << c.status << " " << c.body;
  }
  EXPECT_EQ(hub.seenPath, "POST /api/v1/verify");
  EXPECT_EQ(hub.seenAuth, "Bearer device-key-1");
  EXPECT_EQ(hub.seenBody, R"({"login":"me@example.com","password":"p\"w"})");
}

TEST(HubCheck, UnreachableHub) {
  std::string url;
  {
    auto l = kit::net::ListenTCP("127.0.0.1:0");
    url = "http://" + l->Address();
  }
  auto v = VerifyWithHub(kit::Context::Background(), HubAccount{url, "u", "k"}, "a", "b");
  EXPECT_EQ(v.kind, HubVerdict::failed);
  EXPECT_EQ(v.error.rfind("the hub is unreachable: ", 0), 0u) << v.error;
}

}  // namespace
}  // namespace qorv::auth

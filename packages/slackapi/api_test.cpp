#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "packages/kit/http/running_test.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/testing.h"
#include "packages/slackapi/slackapi.h"

namespace slackapi {
namespace {

using kit::testing::ErrorOf;
namespace http = kit::http;

TEST(API, BaseAddress) {
  EXPECT_EQ(NewAPI("").Base, "https://slack.com/api");
  EXPECT_EQ(NewAPI("http://127.0.0.1:9/api///").Base, "http://127.0.0.1:9/api");
}

// Each case answers one call with a status, a body and maybe Retry-After.
TEST(API, CallTexts) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // the error, "" for none
  } cases[] = {
      {200, R"({"ok":true})", ""},
      {200, R"({"ok":false,"error":"not_authed","needed":"chat:write"})",
       "slack chat.postMessage: not_authed (the app needs the chat:write scope)"},
      {200, R"({"ok":false,"error":"channel_not_found"})", "slack chat.postMessage: channel_not_found"},
      {500, R"({"ok":true})", "slack chat.postMessage: HTTP 500"},
      {302, "", "slack chat.postMessage: HTTP 302"},
      {200, "<html>", "slack chat.postMessage: invalid character '<' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    std::string gotPath, gotAuth, gotBody, gotType;
    http::Running srv([&](http::Request& r, http::Response& w) {
      gotPath = r.target;
      gotAuth = r.headers.Get("Authorization");
      gotType = r.headers.Get("Content-Type");
      gotBody = r.ReadBody();
      if (c.status == 302) w.Header().Set("Location", "http://elsewhere.test/");
      w.WriteHeader(c.status);
      w.Write(c.body);
    });
    auto api = NewAPI(srv.base() + "/api/");
    EXPECT_EQ(ErrorOf([&] { api.Call({}, "xoxb-1", "chat.postMessage", {{"text", "a b"}, {"channel", "C1"}}); }),
              c.want)
        << c.body;
    EXPECT_EQ(gotPath, "/api/chat.postMessage");
    EXPECT_EQ(gotAuth, "Bearer xoxb-1");
    EXPECT_EQ(gotType, "application/x-www-form-urlencoded");
    EXPECT_EQ(gotBody, "channel=C1&text=a+b");
  }
}

TEST(API, NoTokenNoAuthorization) {
  bool had = true;
  http::Running srv([&](http::Request& r, http::Response& w) {
    had = r.headers.Has("Authorization");
    w.Write(R"({"ok":true,"url":""})");
  });
  EXPECT_EQ(ErrorOf([&] { NewAPI(srv.base()).OpenConnection({}, ""); }), "slack gave no socket URL");
  EXPECT_FALSE(had);
}

TEST(API, RetryAfterRule) {
  struct Case {
    std::string header;
    int want;
  } cases[] = {{"7", 7}, {"1", 1}, {"30", 30}, {"45", 1}, {"0", 1}, {"-3", 1}, {"", 1}, {"2.5", 1},
               {"Wed, 21 Oct 2015 07:28:00 GMT", 1}, {"abc", 1}};
  for (const auto& c : cases) EXPECT_EQ(RetryAfterSeconds(c.header), c.want) << c.header;
}

TEST(API, OneWaitAfterRateLimit) {
  std::atomic<int> calls = 0;
  int limited = 1;
  http::Running srv([&](http::Request&, http::Response& w) {
    if (calls++ < limited) {
      w.Header().Set("Retry-After", "1");
      w.WriteHeader(429);
      return;
    }
    w.Write(R"({"ok":true})");
  });
  auto api = NewAPI(srv.base());
  EXPECT_EQ(ErrorOf([&] { api.Call({}, "t", "auth.test"); }), "");
  EXPECT_EQ(calls, 2);
  calls = 0;
  limited = 5;
  EXPECT_EQ(ErrorOf([&] { api.Call({}, "t", "auth.test"); }), "slack auth.test: HTTP 429");
  EXPECT_EQ(calls, 2);
  // The wait ends with the caller's context.
  calls = 0;
  auto [ctx, cancel] = kit::WithTimeout({}, std::chrono::milliseconds(100));
  EXPECT_EQ(ErrorOf([&] { api.Call(ctx, "t", "auth.test"); }), "context deadline exceeded");
}

TEST(Challenge, RFC7636Vector) {
  EXPECT_EQ(Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto c = Challenge(std::string(64, 'a'));
  EXPECT_EQ(c.size(), 43u);
  EXPECT_EQ(c.find('='), std::string::npos);
}

TEST(Keep, BackOff) {
  using namespace std::chrono;
  steady_clock::time_point t{};
  std::vector<seconds> waits;
  auto [ctx, cancel] = kit::WithCancel({});
  KeepClock clock{
      .now = [&] { return t; },
      .sleep =
          [&](const kit::Context&, steady_clock::duration d) {
            waits.push_back(duration_cast<seconds>(d));
            t += d;
            if (waits.size() == 10) cancel();
            return waits.size() < 10;
          },
  };
  int ends = 0;
  int run = 0;
  Keep(
      ctx,
      [&](const kit::Context&) {
        // The ninth session runs long, so the wait after it starts again at 1 s.
        if (++run == 9) t += seconds(121);
        throw kit::Error("refused");
      },
      [&](std::exception_ptr e) {
        ends++;
        EXPECT_TRUE(e);
      },
      clock);
  std::vector<seconds> want = {seconds(1),  seconds(2),  seconds(4),  seconds(8), seconds(16),
                               seconds(32), seconds(64), seconds(64), seconds(1), seconds(2)};
  EXPECT_EQ(waits, want);
  EXPECT_EQ(ends, 10);
}

TEST(Keep, NoEndCallAfterCancel) {
  auto [ctx, cancel] = kit::WithCancel({});
  int ends = 0;
  Keep(ctx, [&](const kit::Context&) { cancel(); }, [&](std::exception_ptr) { ends++; });
  EXPECT_EQ(ends, 0);
}

// A Socket Mode server: the open call gives a ws address on itself; the socket sends what the
// test scripted and records acks.
struct SocketServer {
  std::vector<std::string> script;
  std::mutex mu;
  std::vector<std::string> acks;
  int closeCode = 0;
  std::unique_ptr<http::Running> srv;
  SocketServer(std::vector<std::string> s) : script(std::move(s)) {
    srv = std::make_unique<http::Running>([this](http::Request& r, http::Response& w) {
      if (r.target == "/apps.connections.open") {
        w.Write(R"({"ok":true,"url":")" + srv->base("ws") + R"(/socket"})");
        return;
      }
      auto ws = http::WebSocket::Accept(r, w);
      for (auto& m : script) ws.WriteText(m);
      try {
        for (;;) {
          auto m = ws.Read();
          std::lock_guard g(mu);
          acks.push_back(m.data);
        }
      } catch (const std::exception&) {
        std::lock_guard g(mu);
        closeCode = ws.CloseCode();
      }
    });
  }
};

TEST(Socket, AcksBeforeHandlingAndEndsOnDisconnect) {
  SocketServer s({R"({"type":"hello"})", "not json", R"({"type":"events_api","envelope_id":"e1","payload":{"a":1}})",
                  R"({"type":"disconnect","envelope_id":"e2"})"});
  auto api = NewAPI(s.srv->base());
  int hellos = 0;
  std::vector<std::string> events;
  Socket({}, api, "xapp-1", [&] { hellos++; },
         [&](const std::string& type, const std::string& payload, const std::string&) {
           events.push_back(type + " " + payload);
           // The ack of this envelope was written before it came here.
           for (int i = 0; i < 100; i++) {
             {
               std::lock_guard g(s.mu);
               if (!s.acks.empty()) break;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
           }
           std::lock_guard g(s.mu);
           EXPECT_EQ(s.acks, std::vector<std::string>{R"({"envelope_id":"e1"})"});
         });
  EXPECT_EQ(hellos, 1);
  EXPECT_EQ(events, std::vector<std::string>{R"(events_api {"a":1})"});
  s.srv.reset();
  EXPECT_EQ(s.acks, (std::vector<std::string>{R"({"envelope_id":"e1"})", R"({"envelope_id":"e2"})"}));
  EXPECT_EQ(s.closeCode, 1000);
}

}  // namespace
}  // namespace slackapi

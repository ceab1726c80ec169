#include "packages/tunnel/tunnel.h"

#include <gtest/gtest.h>

#include <deque>

namespace tunnel {
namespace {

using namespace std::chrono_literals;

TEST(Tunnel, WebSocketURL) {
  struct {
    const char* hub;
    const char* want;
  } cases[] = {
      {"https://hub.example/", "wss://hub.example/api/v1/tunnel"},
      {"https://hub.example//", "wss://hub.example/api/v1/tunnel"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/v1/tunnel"},
      {"hub.example", "hub.example/api/v1/tunnel"},
  };
  for (auto& c : cases) EXPECT_EQ(WebSocketURL(c.hub), c.want) << c.hub;
}

TEST(Tunnel, FatalErrorText) {
  EXPECT_STREQ(FatalError(4401, "the hub does not know this device key").what(),
               "hub refused the tunnel (4401): the hub does not know this device key");
}

// One session outcome: how long it lasted and how it ended (nullptr: the context ends).
struct Outcome {
  std::chrono::seconds lasted;
  std::exception_ptr err;
};

struct Script {
  std::deque<Outcome> outcomes;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> lines;
  std::chrono::steady_clock::time_point clock{};
  kit::WithCancelResult ctx = kit::WithCancel(kit::Context::Background());
  kit::Logger log;

  Script() {
    log.SetSink([this](std::string_view l) {
      auto s = std::string(l);
      // Drop the date the logger puts in front.
      lines.push_back(s.substr(20, s.size() - 21));
    });
  }

  void run() {
    KeepWith(
        ctx.ctx, "http://hub",
        [&](std::function<void()> onUp) {
          auto o = outcomes.front();
          outcomes.pop_front();
          onUp();
          clock += o.lasted;
          if (!o.err) {
            ctx.cancel();
            throw kit::Error("context canceled");
          }
          std::rethrow_exception(o.err);
        },
        [&](std::chrono::milliseconds d) {
          waits.push_back(d);
          clock += d;
          return !outcomes.empty();
        },
        [&] { return clock; }, log);
  }
};

std::exception_ptr dropped() { return std::make_exception_ptr(kit::Error("the tunnel closed")); }
std::exception_ptr fatal(int code) { return std::make_exception_ptr(FatalError(code, "go away")); }

TEST(Keep, BacksOffDoublingToThirtyTwoSeconds) {
  Script s;
  for (int i = 0; i < 8; i++) s.outcomes.push_back({0s, dropped()});
  s.run();
  std::vector<std::chrono::milliseconds> want = {1s, 2s, 4s, 8s, 16s, 32s, 32s, 32s};
  EXPECT_EQ(s.waits, want);
  EXPECT_EQ(s.lines.front(), "tunnel: connected to http://hub");
  EXPECT_EQ(s.lines[1], "tunnel: the tunnel closed");
}

TEST(Keep, LongSessionResetsTheWait) {
  Script s;
  s.outcomes = {{0s, dropped()}, {0s, dropped()}, {61s, dropped()}, {59s, dropped()}};
  s.run();
  std::vector<std::chrono::milliseconds> want = {1s, 2s, 1s, 2s};
  EXPECT_EQ(s.waits, want);
}

TEST(Keep, ConflictWaitsAMinuteAndKeepsThatWait) {
  Script s;
  for (int i = 0; i < 5; i++) s.outcomes.push_back({0s, fatal(4409)});
  s.outcomes.push_back({0s, dropped()});
  s.outcomes.push_back({61s, dropped()});
  s.run();
  std::vector<std::chrono::milliseconds> want = {60s, 60s, 60s, 60s, 60s, 60s, 1s};
  EXPECT_EQ(s.waits, want);
  EXPECT_EQ(s.lines[1], "tunnel: hub refused the tunnel (4409): go away");
}

TEST(Keep, RefusedDeviceStopsForGood) {
  for (int code : {4401, 4426}) {
    Script s;
    s.outcomes = {{0s, fatal(code)}, {0s, dropped()}};
    s.run();
    EXPECT_TRUE(s.waits.empty());
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[1], "tunnel: hub refused the tunnel (" + std::to_string(code) + "): go away; not reconnecting");
  }
}

TEST(Keep, EndOfContextLogsNothingMore) {
  Script s;
  s.outcomes = {{0s, dropped()}, {0s, nullptr}};
  s.run();
  EXPECT_EQ(s.lines.size(), 3u);  // connected, closed, connected
}

}  // namespace
}  // namespace tunnel

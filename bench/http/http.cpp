// The cost of one local API call as the command line makes it (a new connection each time) and
// over a kept connection, and how fast a follower reads an NDJSON stream. The ratio compared with
// the baseline is one-shot over kept-alive: what a connection of its own costs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/kit/http/client.h"
#include "packages/kit/json.h"
#include "packages/kit/http/router.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

struct crew {
  std::string name, cwd;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &crew::name), kit::Field("cwd", &crew::cwd)};
};

struct event {
  uint64_t sequence = 0;
  std::string instance;
  kit::RawJSON payload;
  static constexpr auto jsonFields = std::tuple{kit::Field("sequence", &event::sequence),
                                                kit::Field("instance", &event::instance), kit::Field("payload", &event::payload)};
};

double medianMicros(int n, const std::function<void()>& fn) {
  for (int i = 0; i < 20; i++) fn();
  std::vector<double> t;
  for (int i = 0; i < n; i++) {
    auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double baseline() {
  std::ifstream in(BASELINE_FILE);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ratio ", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

}  // namespace

int main() {
  kit::testing::TempDir dir("bh");
  std::string sock = (dir / "b.sock").string();
  const int lines = 20000;
  kit::http::Router r;
  r.Handle("GET /v1/crews", [](kit::http::Request&, kit::http::Response& w) {
    w.Header().Set("Content-Type", "application/json");
    w.Write(kit::ToJSON(std::vector<crew>{{"main", "/home/op"}}) + "\n");
  });
  r.Handle("GET /v1/events", [&](kit::http::Request&, kit::http::Response& w) {
    w.Header().Set("Content-Type", "application/x-ndjson");
    for (int i = 1; i <= lines; i++) {
      w.Write(kit::ToJSON(event{uint64_t(i), "qorv_main_core", kit::RawJSON("{}")}) + "\n");
      w.Flush();
    }
  });
  auto l = kit::net::ListenUnix(sock);
  kit::http::Server srv(r);
  kit::TaskGroup serving;
  serving.Go("serve the benchmark's API", [&](kit::Context) { srv.Serve(*l); });

  auto clientWith = [&](bool keep) {
    kit::http::ClientOptions o;
    o.keepAlive = keep;
    o.dial = [sock](const kit::Context& ctx, const kit::http::URL&) { return kit::net::DialUnix(ctx, sock); };
    return kit::http::Client(o);
  };
  auto oneShot = clientWith(false), kept = clientWith(true);
  auto call = [](const kit::http::Client& c) {
    return [&c] { c.Get(kit::Context(), "http://qorv-base/v1/crews").ReadAll(); };
  };
  double fresh = medianMicros(2000, call(oneShot));
  double reuse = medianMicros(2000, call(kept));

  auto start = Clock::now();
  auto a = kept.Get(kit::Context(), "http://qorv-base/v1/events");
  std::string line;
  int got = 0;
  while (a.ReadLine(line)) got++;
  double secs = std::chrono::duration<double>(Clock::now() - start).count();

  srv.Shutdown(std::chrono::seconds(5));
  serving.Wait();

  double ratio = fresh / reuse;
  std::printf("one-shot request over a unix socket: %.1f us (median)\n", fresh);
  std::printf("kept-alive request over a unix socket: %.1f us (median)\n", reuse);
  std::printf("NDJSON follower: %d lines in %.3f s (%.0f lines/s, one flush per line)\n", got, secs, got / secs);
  std::printf("ratio one-shot/kept-alive: %.2f (baseline %.2f, %.2fx of it)\n", ratio, baseline(), ratio / baseline());
  return got == lines ? 0 : 1;
}

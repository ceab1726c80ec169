// The cost of the sign-in gate: a session lookup, and a signed-in request through the page
// listener's chain compared with the same request on the local socket's bare table. The ratio
// printed against the baseline is gated over bare: what the gate adds to every page request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/server/server.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianNanos(int rounds, int perRound, const std::function<void()>& fn) {
  for (int i = 0; i < 1000; i++) fn();
  std::vector<double> t;
  for (int r = 0; r < rounds; r++) {
    auto start = Clock::now();
    for (int i = 0; i < perRound; i++) fn();
    t.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / perRound);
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

void get(const kit::http::Handler& h, const std::string& cookie) {
  kit::http::Request r;
  r.method = "GET";
  r.target = r.path = "/v1/health";
  r.host = "127.0.0.1:3970";
  r.remoteAddr = "127.0.0.1:50000";
  r.network = "tcp";
  if (!cookie.empty()) r.headers.Set("Cookie", cookie);
  kit::http::ResponseRecorder rec;
  h(r, rec.w);
  rec.w.Finish();
  if (rec.status != 200) std::fprintf(stderr, "bench: status %d\n", rec.status), std::exit(1);
}

}  // namespace

int main() {
  auto server = qorv::server::New(nullptr, nullptr, nullptr);
  qorv::auth::Settings s;
  s.username = "ops";
  s.passwordHash = qorv::auth::HashPasswordAt("pw", 4);
  auto gate = qorv::auth::New(s);
  server->UseGate(gate);
  // Many signed-in browsers, as a long-running base collects them.
  std::string token;
  for (int i = 0; i < 1000; i++) token = gate->Login("ops", "pw", "127.0.0.1").token;
  const std::string cookie = "qorv_base_session=" + token;

  double lookup = medianNanos(21, 20000, [&] { gate->Lookup(token); });
  auto page = server->pageHandler();
  auto bare = server->Handler();
  double gated = medianNanos(21, 5000, [&] { get(page, cookie); });
  double plain = medianNanos(21, 5000, [&] { get(bare, ""); });
  double ratio = gated / plain;
  double base = baseline();
  std::printf("session lookup: %.0f ns\n", lookup);
  std::printf("signed-in GET /v1/health through the gate: %.0f ns; on the bare table: %.0f ns\n", gated, plain);
  std::printf("gate ratio %.2f (baseline %.2f, %.2fx)\n", ratio, base, base > 0 ? ratio / base : 0);
}

// The engine with the fake agent: turns per second through one instance and through eight at
// once, journal events per second from an agent that streams 100,000 chunks, and the runner's own
// latency per turn (enqueue to the final vantrel/turn event, minus the agent's own round trip).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/lib/baseline.h"
#include "packages/kit/json.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"
#include "vantrel/internal/engine/images.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/manager.h"
#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/startup.h"

using namespace vantrel::engine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string prompt(const std::string& text) {
  return R"({"prompt":[{"type":"text","text":)" + kit::ToJSON(text) + "}]}";
}

bool isEnd(const std::string& payload, const std::string& turnId) {
  return payload.find("\"vantrel/turn\"") != std::string::npos && payload.find(kit::ToJSON(turnId)) != std::string::npos &&
         (payload.find("\"completed\"") != std::string::npos || payload.find("\"failed\"") != std::string::npos);
}

// Waits on a live follower for the end of turnId; counts the events seen.
uint64_t waitEnd(EventsResult& follow, const std::string& turnId) {
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 300s);
  uint64_t n = 0;
  while (auto e = follow.queue->Pop(ctx)) {
    n++;
    if (isEnd(*e->payload, turnId)) return n;
  }
  std::fprintf(stderr, "bench: turn %s did not end\n", turnId.c_str());
  std::exit(1);
}

CreateRequest request(const std::string& name, const std::string& cwd) {
  CreateRequest r;
  r.name = name;
  r.image = "claude";
  r.cwd = cwd;
  return r;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Turns through one instance, one after the other; returns turns/s.
double turnsThroughOne(Manager& m, const std::string& name, int turns) {
  auto follow = m.Events(name, m.Snapshot(name).lastSequence);
  auto start = Clock::now();
  for (int i = 0; i < turns; i++) waitEnd(follow, m.Enqueue(kit::Context::Background(), name, prompt("@say ok"), false).activeTurnId);
  double rate = turns / seconds(Clock::now() - start);
  follow.cancel();
  return rate;
}

// The runner's own share of a turn: turns through the engine interleaved with the same prompt
// sent straight to a second agent process, the median of each. Returns (added, agent) in µs.
std::pair<double, double> addedLatency(Manager& m, const std::string& name, const std::string& cwd, int turns) {
  kit::Context bg;
  auto started = startInitialized(bg, bg, cwd, {}, ResolveImage("claude"));
  auto p = started.process;
  auto reply = p->call(bg, "session/new", kit::ToJSON(msg::SessionParams{cwd, {}, ""}));
  auto sid = *StringValue(*RawMember(*RawMember(reply, "result"), "sessionId"));
  auto params = SetMember(prompt("@say ok"), "sessionId", kit::ToJSON(sid));
  auto follow = m.Events(name, m.Snapshot(name).lastSequence);
  std::vector<double> engine, direct;
  for (int i = 0; i < turns + 20; i++) {
    auto t0 = Clock::now();
    waitEnd(follow, m.Enqueue(kit::Context::Background(), name, prompt("@say ok"), false).activeTurnId);
    auto t1 = Clock::now();
    p->call(bg, "session/prompt", params);
    auto t2 = Clock::now();
    if (i < 20) continue;  // warm-up
    engine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    direct.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  follow.cancel();
  stopProcess(p);
  double agent = median(direct);
  return {median(engine) - agent, agent};
}

void report(const std::map<std::string, double>& base, const std::string& key, const char* label, double v,
            const char* unit, bool higherIsBetter) {
  auto it = base.find(key);
  if (it == base.end() || it->second == 0) {
    std::printf("%-44s %12.1f %s\n", label, v, unit);
    return;
  }
  double ratio = higherIsBetter ? v / it->second : it->second / v;
  std::printf("%-44s %12.1f %s (baseline %.1f, ratio %.2f)\n", label, v, unit, it->second, ratio);
}

}  // namespace

int main() {
  ::setenv("VANTREL_IMAGE_CLAUDE_COMMAND", kit::ToJSON(std::vector<std::string>{"node", FAKE_AGENT}).c_str(), 1);
  kit::testing::TempDir tmp("bench-engine");
  const std::string& dir = tmp.path();
  ::setenv("FAKE_ACP_STATE_DIR", (dir + "/agent-state").c_str(), 1);
  auto base = bench::ReadBaseline(BASELINE_FILE);
  kit::Context bg;
  {
    auto m = Manager::NewManager("");

    // One instance.
    m->Create(bg, "run", request("one", dir));
    turnsThroughOne(*m, "one", 20);  // warm-up
    double rate1 = turnsThroughOne(*m, "one", 300);
    auto [added, agent] = addedLatency(*m, "one", dir, 300);
    report(base, "turns_per_s_one", "turns per second, one instance", rate1, "turns/s", true);
    report(base, "added_latency_us", "runner's added latency per turn (median)", added, "us", false);
    std::printf("%-44s %12.1f us\n", "agent's own round trip (median)", agent);

    // Eight instances at once, each with its turns queued back to back.
    const int perInstance = 150;
    std::vector<std::string> names;
    for (int i = 0; i < 8; i++) {
      names.push_back("many" + std::to_string(i));
      m->Create(bg, "run", request(names.back(), dir));
    }
    auto start = Clock::now();
    {
      kit::TaskGroup drivers(bg);
      for (auto& n : names) {
        drivers.Go("drive " + n, [&m, n](kit::Context) {
          auto follow = m->Events(n, m->Snapshot(n).lastSequence);
          std::string last;
          for (int i = 0; i < perInstance; i++) {
            auto snap = m->Enqueue(kit::Context::Background(), n, prompt("@say ok"), false);
            last = snap.queue.empty() ? snap.activeTurnId : snap.queue.back().id;
          }
          waitEnd(follow, last);
          follow.cancel();
        });
      }
      drivers.Wait();
    }
    double rate8 = 8.0 * perInstance / seconds(Clock::now() - start);
    report(base, "turns_per_s_eight", "turns per second, eight instances", rate8, "turns/s", true);

    // One agent streaming 100,000 chunks into the journal.
    auto follow = m->Events("one", m->Snapshot("one").lastSequence);
    start = Clock::now();
    auto id = m->Enqueue(kit::Context::Background(), "one", prompt("@repeat 100000 x"), false).activeTurnId;
    uint64_t events = waitEnd(follow, id);
    double evRate = events / seconds(Clock::now() - start);
    follow.cancel();
    report(base, "journal_events_per_s", "journal events per second (100,000 chunks)", evRate, "events/s", true);
  }
  return 0;
}

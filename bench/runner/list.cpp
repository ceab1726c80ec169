// GET /v1/instances over the runner's real API while other instances are being created, once
// with a quick disk and once with a slow one (every state write takes 200 ms): the list must not
// wait for those writes. Prints the median and 99th percentile of the list's latency in both runs,
// and the ratio of the medians.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packages/kit/files.h"
#include "packages/kit/json.h"
#include "packages/kit/task.h"
#include "bench/lib/baseline.h"
#include "packages/kit/testing.h"
#include "vantrel/internal/api/client.h"
#include "vantrel/internal/api/server.h"
#include "vantrel/internal/engine/manager.h"

using namespace vantrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

engine::CreateRequest request(const std::string& name, const std::string& cwd) {
  engine::CreateRequest r;
  r.name = name;
  r.image = "claude";
  r.cwd = cwd;
  return r;
}

struct Figures {
  double median, p99;
};

// Lists again and again for the given time.
Figures listLatency(api::Client& c, Clock::duration d) {
  std::vector<double> ms;
  for (auto end = Clock::now() + d; Clock::now() < end;) {
    auto t = Clock::now();
    c.List(kit::Context::Background());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

void report(const std::map<std::string, double>& base, const std::string& key, double v, const char* unit) {
  auto it = base.find(key);
  if (it == base.end() || it->second == 0) {
    std::printf("%-40s %10.3f %s\n", key.c_str(), v, unit);
  } else {
    std::printf("%-40s %10.3f %s (baseline %.3f, ratio %.2f)\n", key.c_str(), v, unit, it->second, it->second / v);
  }
}

}  // namespace

int main() {
  ::setenv("VANTREL_IMAGE_CLAUDE_COMMAND", kit::ToJSON(std::vector<std::string>{"node", FAKE_AGENT}).c_str(), 1);
  kit::testing::TempDir tmp("bench-list");
  const std::string dir = tmp.path();
  ::setenv("FAKE_ACP_STATE_DIR", (dir + "/agent-state").c_str(), 1);
  auto base = bench::ReadBaseline(BASELINE_FILE);
  std::atomic<bool> slow{false};
  auto m = engine::Manager::NewManager(dir + "/state.json", [&](const std::string& path, const std::string& text) {
    if (slow) std::this_thread::sleep_for(200ms);  // the slow disk
    kit::WriteFileAtomic(path, text);
  });
  std::string endpoint = "unix://" + dir + "/v.sock";
  auto listener = api::Listen(endpoint);
  kit::TaskGroup tasks(kit::Context::Background());
  tasks.Go("serve the runner's API", [&](kit::Context ctx) { api::Serve(ctx, *listener, *m); });
  for (int i = 0; i < 8; i++) m->Create(kit::Context::Background(), "run", request("idle" + std::to_string(i), dir));

  api::Client client(endpoint);
  listLatency(client, 500ms);  // warm-up

  // Both runs create instances meanwhile (agents starting cost the same in both); only the
  // second one's state writes wait for the slow disk.
  std::atomic<int> created{0};
  auto whileCreating = [&](bool slowDisk, int from) {
    slow = slowDisk;
    std::atomic<bool> done{false};
    kit::TaskGroup creators(kit::Context::Background());
    creators.Go("create instances", [&](kit::Context) {
      for (int i = from; !done; i++) {
        m->Create(kit::Context::Background(), "run", request("new" + std::to_string(i), dir));
        created++;
      }
    });
    auto f = listLatency(client, 4s);
    done = true;
    creators.Join(60s);
    return f;
  };
  auto quick = whileCreating(false, 0);
  int fast = created.exchange(0);
  auto held = whileCreating(true, 100000);

  report(base, "list_median_ms", quick.median, "ms");
  report(base, "list_p99_ms", quick.p99, "ms");
  report(base, "list_median_ms_slow_state_write", held.median, "ms");
  report(base, "list_p99_ms_slow_state_write", held.p99, "ms");
  std::printf("%-40s %10.2f (instances created: %d on the quick disk, %d on the slow one, 200 ms a write)\n",
              "slow_write_median_ratio", held.median / quick.median, fast, created.load());
  m->Close();
  tasks.Cancel();
  return 0;
}

// Recall over 1,000 and 10,000 facts of one bot (median time per query; the cost per fact must
// not grow with the number of facts), and one update reaching 100 subscribers of the broadcast
// (median time from the publish until the last of them has it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"

#include "qorv-base/internal/crew/broadcast.h"
#include "qorv-base/internal/crew/recall.h"

using Clock = std::chrono::steady_clock;

namespace {

const char* const kWords[] = {"database", "backup", "deploy", "server", "review", "schedule", "invoice", "customer",
                              "release", "parser", "migration", "meeting", "budget", "design", "report", "testing"};
const char* const kKorean[] = {"데이터베이스를", "백업해주세요", "서버에서는", "회의록을", "보고서는", "배포하고",
                               "고객에게", "일정이"};

std::vector<qorv::store::Fact> facts(int n) {
  std::vector<qorv::store::Fact> out;
  for (int i = 0; i < n; i++) {
    std::string text;
    for (int w = 0; w < 8; w++) {
      text += (w % 3 == 2 ? kKorean[(i * 7 + w) % 8] : kWords[(i * 13 + w * 5) % 16]);
      text += ' ';
    }
    out.push_back(qorv::store::Fact{.id = "fact-" + std::to_string(i), .key = "k" + std::to_string(i),
                                    .type = "workstream", .text = text,
                                    .since = qorv::store::Time(std::chrono::seconds(1700000000 + i))});
  }
  return out;
}

double medianUs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double recallUs(int n) {
  auto list = facts(n);
  const char* queries[] = {"when is the database backup scheduled", "서버 배포 일정 알려주세요",
                           "customer invoice report", "parser migration review"};
  std::vector<double> times;
  for (int i = 0; i < 21; i++) {
    auto t0 = Clock::now();
    auto got = qorv::crew::RelevantFacts(list, queries[i % 4], 8);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (got.empty()) std::fprintf(stderr, "bench: no recall for %s\n", queries[i % 4]);
  }
  return medianUs(times);
}

double broadcastUs(int subscribers, int rounds) {
  qorv::crew::watchers w;
  std::vector<qorv::crew::Subscription> subs;
  for (int i = 0; i < subscribers; i++) subs.push_back(w.Subscribe(i % 2 ? "main" : ""));
  // Each reader reports every update it has; a round ends when all of them have reported.
  kit::Queue<int> arrived(size_t(subscribers) * 2, kit::Overflow::Close);
  kit::TaskGroup readers;
  for (auto& s : subs) {
    readers.Go("read updates", [&, q = s.shared()](kit::Context ctx) {
      while (q->Pop(ctx)) arrived.Push(1);
    });
  }
  std::vector<double> times;
  for (int r = 0; r < rounds; r++) {
    auto t0 = Clock::now();
    w.Publish({"main", "messages"});
    for (size_t got = 0; got < size_t(subscribers);) {
      auto batch = arrived.PopAll(readers.ctx());
      if (batch.empty()) throw kit::Error("the updates stopped arriving");
      got += batch.size();
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  for (auto& s : subs) s.Cancel();
  readers.Wait();
  return medianUs(times);
}

std::map<std::string, double> baseline() {
  std::map<std::string, double> out;
  std::ifstream in(BASELINE_FILE);
  std::string key;
  double v;
  while (in >> key >> v) out[key] = v;
  return out;
}

void report(const std::map<std::string, double>& base, const char* key, const char* label, double v, const char* unit) {
  auto it = base.find(key);
  if (it == base.end()) {
    std::printf("%-48s %10.1f %s\n", label, v, unit);
    return;
  }
  std::printf("%-48s %10.1f %s (baseline %.1f, ratio %.2f)\n", label, v, unit, it->second, it->second / v);
}

}  // namespace

int main() {
  auto base = baseline();
  double small = recallUs(1000), large = recallUs(10000);
  report(base, "recall_1000_us", "recall over 1,000 facts, median per query", small, "us");
  report(base, "recall_10000_us", "recall over 10,000 facts, median per query", large, "us");
  double growth = (large / 10000) / (small / 1000);
  std::printf("%-48s %10.2f (1.00 is linear; above 2 fails)\n", "cost per fact, 10,000 against 1,000", growth);
  report(base, "broadcast_100_us", "one update to 100 subscribers, median", broadcastUs(100, 201), "us");
  return growth > 2 ? 1 : 0;
}

// Hot paths of the store at 10,000 and 100,000 stored messages. Paging and the undelivered list
// use indexes, so their cost should not grow with the table; the closing lines print the ratio
// of each path's time at the larger size to its time at the smaller one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "qorv-base/internal/store/store.h"
#include "packages/kit/testing.h"

namespace {

using qorv::store::Message;
using qorv::store::Store;
using qorv::store::Time;

constexpr int kBots = 20;
constexpr int kPending = 5;  // undelivered messages each bot has at any time

Time now() { return std::chrono::system_clock::now(); }

std::string botName(int i) { return "w" + std::to_string(i); }

struct Fixture {
  kit::testing::TempDir dir{"qbench"};
  std::unique_ptr<Store> store;
};

// One store per size, filled once: messages between the operator and the bots, all delivered
// except the last few of each bot.
Store& storeWith(int64_t messages) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[messages];
  if (f) return *f->store;
  f = std::make_unique<Fixture>();
  auto path = (f->dir / "qorv-base.db").string();
  {
    auto s = Store::Open(path);
    s->PutCrew({.name = "main", .cwd = "/", .createdAt = now()});
    s->PutCrew({.name = "other", .cwd = "/", .createdAt = now()});
    s->Close();
  }
  {
    // Filling through one transaction keeps the setup short; the store's own paths are what
    // is measured.
    qorv::store::sql::Db db;
    db.Open(path);
    {
    auto tx = db.BeginImmediate();
    auto stamp = qorv::store::stamp(now());
    for (int64_t i = 0; i < messages; i++) {
      // A tenth of the traffic is another crew's.
      std::string crew = i % 10 == 9 ? "other" : "main";
      auto bot = botName(static_cast<int>(i % kBots));
      bool pending = i >= messages - kBots * kPending;
      tx.conn().Exec(
          "INSERT INTO messages (crew, sender, recipient, body, created_at, delivered_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {crew, i % 2 ? std::string("operator") : bot, i % 2 ? bot : std::string("operator"),
           "message body " + std::to_string(i), stamp,
           pending ? std::optional<std::string>() : std::optional<std::string>(stamp)});
    }
    tx.Commit();
    }
    db.Close();
  }
  f->store = Store::Open(path);
  return *f->store;
}

void BM_AppendMessage(benchmark::State& state) {
  auto& s = storeWith(state.range(0));
  auto t = now();
  for (auto _ : state) {
    auto m = s.AppendMessage("main", {.from = "operator", .to = "w0", .body = "hi", .createdAt = t,
                                      .deliveredAt = t});
    benchmark::DoNotOptimize(m);
  }
}

void BM_MessagesPage(benchmark::State& state) {
  auto& s = storeWith(state.range(0));
  // A page from the middle of the history, as paging backwards reaches it.
  auto middle = "msg-" + std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    auto page = s.Messages("main", "", middle, 50);
    benchmark::DoNotOptimize(page);
  }
}

void BM_MessagesPageOfBot(benchmark::State& state) {
  auto& s = storeWith(state.range(0));
  for (auto _ : state) {
    auto page = s.Messages("main", "w3", "", 50);
    benchmark::DoNotOptimize(page);
  }
}

void BM_Undelivered(benchmark::State& state) {
  auto& s = storeWith(state.range(0));
  for (auto _ : state) {
    auto pending = s.Undelivered("main", "w1");
    benchmark::DoNotOptimize(pending);
  }
}

// A wake's delivery step: mark a batch delivered. Each round first adds the batch, so the
// pending set stays the same size.
void BM_MarkDelivered(benchmark::State& state) {
  auto& s = storeWith(state.range(0));
  auto t = now();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> ids;
    for (int i = 0; i < kPending; i++) {
      ids.push_back(s.AppendMessage("main", {.from = "operator", .to = "w2", .body = "x",
                                             .createdAt = t})
                        .id);
    }
    state.ResumeTiming();
    s.MarkDelivered("main", ids, t);
  }
}

// The readers run first, while each table holds exactly the messages it was filled with.
BENCHMARK(BM_MessagesPage)->Arg(10000)->Arg(100000);
BENCHMARK(BM_MessagesPageOfBot)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Undelivered)->Arg(10000)->Arg(100000);
BENCHMARK(BM_AppendMessage)->Arg(10000)->Arg(100000);
BENCHMARK(BM_MarkDelivered)->Arg(10000)->Arg(100000);

// Collects each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // With repetitions the median stands for the run.
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0)) continue;
      times[r.run_name.function_name][std::stoll(r.run_name.args)] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, std::map<int64_t, double>> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime at 100000 messages / time at 10000 messages:\n");
  for (const auto& [name, bySize] : reporter.times) {
    auto small = bySize.find(10000), large = bySize.find(100000);
    if (small == bySize.end() || large == bySize.end() || small->second <= 0) continue;
    std::printf("  %-24s %.2f\n", name.c_str(), large->second / small->second);
  }
  benchmark::Shutdown();
  return 0;
}

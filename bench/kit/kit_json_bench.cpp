// Encoding and decoding a journal-sized record with kit's mapping, against Boost.JSON's own
// serializer and parser over the same document (the baseline). Prints each ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "packages/kit/format.h"
#include "packages/kit/json.h"

namespace {

struct Part {
  std::string type;
  std::string text;
  static constexpr auto jsonFields = std::tuple{kit::Field("type", &Part::type), kit::Field("text", &Part::text)};
};

struct Event {
  int64_t seq = 0;
  std::string instance;
  std::string kind;
  std::string at;
  double cost = 0;
  std::vector<Part> parts;
  std::map<std::string, std::string> meta;
  kit::RawJSON params;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("seq", &Event::seq),          kit::Field("instance", &Event::instance),
      kit::Field("kind", &Event::kind),        kit::Field("at", &Event::at),
      kit::Field("cost", &Event::cost, kit::OmitEmpty), kit::Field("parts", &Event::parts),
      kit::Field("meta", &Event::meta, kit::OmitEmpty), kit::Field("params", &Event::params, kit::OmitEmpty)};
};

Event sample() {
  Event e;
  e.seq = 123456;
  e.instance = "qorv_crew_bot-1";
  e.kind = "session/update";
  e.at = "2026-03-01T09:30:05.25Z";
  e.cost = 0.0125;
  for (int i = 0; i < 8; i++) {
    e.parts.push_back({"text", "A line of agent output with \"quotes\", <tags> and caf\xc3\xa9 " + std::to_string(i)});
  }
  e.meta = {{"model", "large"}, {"effort", "high"}};
  e.params = kit::RawJSON(R"({"sessionId":"s-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}})");
  return e;
}

const Event kEvent = sample();
const std::string kText = kit::ToJSON(kEvent);
const boost::json::value kValue = boost::json::parse(kText);

void KitEncode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(kit::ToJSON(kEvent));
}
void BoostEncode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(boost::json::serialize(kValue));
}
void KitDecode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(kit::FromJSON<Event>(kText, kit::Strict));
}
void BoostDecode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(boost::json::parse(kText));
}
void KitQuote(benchmark::State& st) {
  std::string s = kEvent.parts[0].text;
  for (auto _ : st) benchmark::DoNotOptimize(kit::Quote(s));
}

BENCHMARK(KitEncode);
BENCHMARK(BoostEncode);
BENCHMARK(KitDecode);
BENCHMARK(BoostDecode);
BENCHMARK(KitQuote);

class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto ratio = [&](const char* a, const char* b) {
    if (rep.ns.count(a) && rep.ns.count(b) && rep.ns[b] > 0) {
      std::printf("%s / %s = %.2f\n", a, b, rep.ns[a] / rep.ns[b]);
    }
  };
  ratio("KitEncode", "BoostEncode");
  ratio("KitDecode", "BoostDecode");
  return 0;
}

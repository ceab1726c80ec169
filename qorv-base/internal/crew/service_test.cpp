#include "qorv-base/internal/crew/service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;
using testing::ServiceTest;

std::vector<Update> drain(UpdateQueue& q) {
  std::vector<Update> out;
  while (auto u = q.TryPop()) out.push_back(*u);
  return out;
}

TEST(Broadcast, ReachesTheCrewAndTheAllCrewsSubscribers) {
  watchers w;
  auto main = w.Subscribe("main");
  auto other = w.Subscribe("other");
  auto all = w.Subscribe("");
  w.Publish({"main", "messages"});
  w.Publish({"", "secrets"});
  EXPECT_EQ(drain(main.queue()), (std::vector<Update>{{"main", "messages"}}));
  EXPECT_TRUE(drain(other.queue()).empty());
  EXPECT_EQ(drain(all.queue()), (std::vector<Update>{{"main", "messages"}, {"", "secrets"}}));
}

TEST(Broadcast, AFullQueueLosesLaterUpdatesWithoutHoldingThePublisher) {
  watchers w;
  auto sub = w.Subscribe("");
  for (int i = 0; i < 20; i++) w.Publish({"main", std::to_string(i)});
  auto got = drain(sub.queue());
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got.front().kind, "0");
  EXPECT_EQ(got.back().kind, "7");
  w.Publish({"main", "after"});
  EXPECT_EQ(drain(sub.queue()), (std::vector<Update>{{"main", "after"}}));
}

TEST(Broadcast, CancelClosesOnceAndRemovesTheSubscriber) {
  watchers w;
  auto sub = w.Subscribe("main");
  EXPECT_EQ(w.Subscribers(), 1u);
  sub.Cancel();
  sub.Cancel();
  EXPECT_EQ(w.Subscribers(), 0u);
  EXPECT_TRUE(sub.queue().Closed());
  w.Publish({"main", "agents"});
  EXPECT_FALSE(sub.queue().Pop(kit::Context::Background()).has_value());
}

TEST(Broadcast, PopWakesForAnUpdateFromAnotherTask) {
  watchers w;
  auto sub = w.Subscribe("main");
  std::jthread t([&] { w.Publish({"main", "memory"}); });
  auto u = sub.queue().Pop(kit::Context::Background());
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(kit::ToJSON(*u), R"({"crew":"main","kind":"memory"})");
}

TEST_F(ServiceTest, AddCrewMakesItsCoordinator) {
  auto sub = svc->Subscribe("");
  auto c = svc->AddCrew("main", work());
  ASSERT_EQ(c.agents.size(), 1u);
  auto& core = c.agents.at("core");
  EXPECT_EQ(core.role, "core");
  EXPECT_EQ(core.image, "claude");
  EXPECT_TRUE(core.escalate);
  EXPECT_EQ(core.instructions, kCoreInstructions);
  EXPECT_EQ(std::string(kCoreInstructions).size(), 232u);
  EXPECT_EQ(core.instance, "qorv_main_core");
  EXPECT_EQ(drain(sub.queue()), (std::vector<Update>{{"main", "agents"}, {"main", "crews"}}));
}

TEST_F(ServiceTest, AddCrewRefusals) {
  std::string file = (dir / "file").string();
  std::ofstream(file) << "x";
  svc->AddCrew("main", work());
  struct Case {
    std::string name, cwd, want;
  } cases[] = {
      {"beta", "work", "cwd must be an absolute path"},
      {"beta", "", "cwd must be an absolute path"},
      {"beta", file, "cwd " + kit::Quote(file) + " is not a directory"},
      {"beta", work() + "/missing", "cwd " + kit::Quote(work() + "/missing") + " is not a directory"},
      {"Beta", work(), "name \"Beta\" must match ^[a-z][a-z0-9-]{0,30}$"},
      {"main", work(), "crew \"main\" already exists"},
  };
  for (auto& c : cases) EXPECT_EQ(ErrorOf([&] { svc->AddCrew(c.name, c.cwd); }), c.want) << c.name << " " << c.cwd;
  auto crews = svc->Crews();
  ASSERT_EQ(crews.size(), 1u);
  EXPECT_EQ(crews[0].agents.size(), 1u);
}

TEST_F(ServiceTest, EnsureCrew) {
  EXPECT_EQ(svc->EnsureCrew("main", work()), "main");
  EXPECT_EQ(svc->Crews().size(), 1u);
  EXPECT_EQ(svc->EnsureCrew("main", work()), "main");
  EXPECT_EQ(svc->Crews().size(), 1u);

  store->DeleteCrew("main");
  svc->AddCrew("beta", work());
  svc->AddCrew("alpha", work());
  EXPECT_EQ(svc->EnsureCrew("main", work()), "alpha");
  EXPECT_EQ(svc->Crews().size(), 2u);
  EXPECT_FALSE(svc->Crew("main").has_value());
}

TEST_F(ServiceTest, RemoveCrewStopsEveryBotFirst) {
  svc->AddCrew("main", work());
  svc->AddAgentProfile("main", "dev", "", "", {});
  engine->failOn = "stop";
  EXPECT_EQ(ErrorOf([&] { svc->RemoveCrew(kit::Context::Background(), "main"); }), "vantrel answered 500");
  EXPECT_TRUE(svc->Crew("main").has_value());
  engine->failOn.clear();
  svc->RemoveCrew(kit::Context::Background(), "main");
  EXPECT_FALSE(svc->Crew("main").has_value());
  EXPECT_EQ(engine->stopped.size(), 2u);
  EXPECT_EQ(ErrorOf([&] { svc->RemoveCrew(kit::Context::Background(), "main"); }), "crew \"main\" not found");
}

TEST_F(ServiceTest, Lookup) {
  svc->AddCrew("main", work());
  svc->AddCrew("other", work());
  svc->AddAgentProfile("other", "dev", "", "", {});
  store->ArchiveAgent("other", "dev", core().now(), core().now());
  EXPECT_TRUE(core().lookup("other", "dev").agent.archivedAt.has_value());
  EXPECT_EQ(ErrorOf([&] { core().lookup("main", "dev"); }), "agent \"dev\" is not in crew \"main\"");
  EXPECT_EQ(ErrorOf([&] { core().lookup("none", "dev"); }), "crew \"none\" not found");
}

TEST(Names, Rules) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"a", true}, {"a-", true}, {"dev-2", true}, {std::string(31, 'a'), true}, {std::string(32, 'a'), false},
      {"Dev", false}, {"-a", false}, {"1a", false}, {"", false}, {"a_b", false},
  };
  for (auto& c : cases) {
    auto err = ErrorOf([&] { validateName(c.name); });
    EXPECT_EQ(err.empty(), c.ok) << c.name << ": " << err;
  }
  EXPECT_EQ(ErrorOf([&] { validateName("Dev"); }), "name \"Dev\" must match ^[a-z][a-z0-9-]{0,30}$");
}

TEST(Names, NoteKeys) {
  EXPECT_EQ(ErrorOf([] { validateKey(std::string(64, 'k')); }), "");
  EXPECT_EQ(ErrorOf([] { validateKey("a-b.c_d:E9"); }), "");
  EXPECT_EQ(ErrorOf([] { validateKey(std::string(65, 'k')); }), "note key must be 1 to 64 characters");
  EXPECT_EQ(ErrorOf([] { validateKey(""); }), "note key must be 1 to 64 characters");
  EXPECT_EQ(ErrorOf([] { validateKey("two words"); }), "note key \"two words\" contains \" \"");
  EXPECT_EQ(ErrorOf([] { validateKey("메모"); }), "note key \"메모\" contains \"메\"");
  // Keys a URL path would clean into another route.
  EXPECT_EQ(ErrorOf([] { validateKey("."); }), "note key \".\" contains \".\"");
  EXPECT_EQ(ErrorOf([] { validateKey(".."); }), "note key \"..\" contains \".\"");
  EXPECT_EQ(ErrorOf([] { validateKey("..."); }), "");
}

TEST(Names, SortAgentsPutsTheCoordinatorFirst) {
  std::vector<store::Agent> list = {{.name = "b"}, {.name = "core", .role = "core"}, {.name = "a"}};
  sortAgents(list);
  EXPECT_EQ(list[0].name, "core");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(list[2].name, "b");
}

TEST_F(ServiceTest, ModifyAgentNeverLosesAConcurrentWrite) {
  svc->AddCrew("main", work());
  svc->AddAgentProfile("main", "dev", "", "", {});
  // Two writers of different fields of one bot, many times over: each must see the other's.
  constexpr int kRounds = 40;
  std::jthread a([&] {
    for (int i = 0; i < kRounds; i++) {
      core().modifyAgent("main", "dev", [](const store::Crew&, store::Agent& g) { g.connectors.push_back("x"); });
    }
  });
  std::jthread b([&] {
    for (int i = 0; i < kRounds; i++) {
      core().modifyAgent("main", "dev", [&](const store::Crew&, store::Agent& g) { g.status = std::to_string(i); });
    }
  });
  a.join();
  b.join();
  auto got = core().lookup("main", "dev").agent;
  EXPECT_EQ(got.connectors.size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(got.status, std::to_string(kRounds - 1));
}

TEST_F(ServiceTest, RunningSet) {
  engine->run("qorv_main_core");
  engine->run("qorv_main_dev");
  engine->instances["qorv_main_dev"].state = "stopping";
  EXPECT_EQ(core().runningSet(kit::Context::Background()), (std::set<std::string>{"qorv_main_core"}));
  engine->down = true;
  EXPECT_EQ(ErrorOf([&] { core().runningSet(kit::Context::Background()); }).rfind("vantrel is not available: ", 0), 0u);
}

}  // namespace
}  // namespace qorv::crew

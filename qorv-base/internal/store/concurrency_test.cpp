#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::T0;

// Runs fn(i) on n threads at once and collects what they threw.
template <class F>
std::vector<std::string> onThreads(int n, F fn) {
  std::vector<std::string> errors;
  std::mutex mu;
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready < n) std::this_thread::yield();
      try {
        fn(i);
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        errors.push_back(e.what());
      }
    });
  }
  for (auto& t : threads) t.join();
  return errors;
}

class Concurrent : public testing::StoreTest {};

// Writers and readers on many threads share the one connection: every write lands, counters
// numbered under the lock never repeat, and nobody sees "database is locked".
TEST_F(Concurrent, WritersAndReadersOnOneStore) {
  addCrew("main");
  for (int i = 0; i < 4; i++) addBot("main", "w" + std::to_string(i));
  constexpr int kThreads = 8, kEach = 40;
  auto errors = onThreads(kThreads, [&](int t) {
    auto bot = "w" + std::to_string(t % 4);
    for (int i = 0; i < kEach; i++) {
      if (t % 2 == 0) {
        auto m = s->AppendMessage("main", {.from = "operator", .to = bot, .body = "x",
                                           .createdAt = T0(i)});
        s->Remember("main", "shared", std::to_string(t) + ":" + std::to_string(i), bot, T0(i));
        s->MarkDelivered("main", {m.id}, T0(i));
        s->Learn("main", bot, "workstream", "k" + std::to_string(t), "text " + std::to_string(i),
                 T0(i));
      } else {
        // Readers interleave with the writers' statements and transactions.
        s->Crew("main");
        s->Messages("main", bot, "", 20);
        s->Undelivered("main", bot);
        s->Crews();
      }
    }
  });
  EXPECT_TRUE(errors.empty()) << errors.front();

  auto crew = *s->Crew("main");
  auto& revs = crew.memory["shared"];
  ASSERT_EQ(revs.size(), size_t(kThreads / 2 * kEach));
  for (size_t i = 0; i < revs.size(); i++) EXPECT_EQ(revs[i].revision, int64_t(i + 1));
  EXPECT_EQ(s->Messages("main", "", "", 0).size(), size_t(kThreads / 2 * kEach));
  for (int b = 0; b < 4; b++) EXPECT_TRUE(s->Undelivered("main", "w" + std::to_string(b)).empty());
  // Each writer's key has exactly one current fact: replacements never raced.
  for (const auto& [name, a] : crew.agents) {
    std::map<std::string, int> current;
    for (const auto& f : a.facts) {
      if (!f.until) current[f.key]++;
    }
    for (const auto& [key, n] : current) EXPECT_EQ(n, 1) << name << " " << key;
  }
}

// The outbound limit holds under a rush of senders.
TEST_F(Concurrent, OutboundLimitIsNeverPassed) {
  auto errors = onThreads(8, [&](int) {
    for (int i = 0; i < 20; i++) {
      try {
        s->QueueOutbound({.crew = "c", .agent = "a", .to = "t", .subject = "s", .body = "b",
                          .status = "pending", .createdAt = T0()},
                         100);
      } catch (const kit::Error& e) {
        if (std::string(e.what()) != "too many messages are waiting for approval") throw;
      }
    }
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(s->OutboundList().size(), 100u);
}

// Of two approvals of one mail only one moves it.
TEST_F(Concurrent, MailMovesOnce) {
  auto m = s->QueueOutbound({.crew = "c", .agent = "a", .to = "t", .subject = "s", .body = "b",
                             .status = "pending", .createdAt = T0()},
                            100);
  auto errors = onThreads(8, [&](int) { s->MoveOutbound(m.id, {"pending"}, "sending", ""); });
  ASSERT_EQ(errors.size(), 7u);
  for (const auto& e : errors) EXPECT_EQ(e, "outbound " + m.id + " is already sending");
}

// Another connection to the same file (as another process would hold) waits for the write lock
// instead of failing.
TEST_F(Concurrent, TwoHandlesOnOneFile) {
  addCrew("main");
  auto other = Store::Open(dbPath);
  auto errors = onThreads(4, [&](int t) {
    Store& st = t % 2 ? *other : *s;
    for (int i = 0; i < 50; i++) st.Remember("main", "k", "b", "operator", T0(i));
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  auto revs = s->Crew("main")->memory["k"];
  ASSERT_EQ(revs.size(), 200u);
  EXPECT_EQ(revs.back().revision, 200);
}

}  // namespace
}  // namespace qorv::store

#include <thread>

#include "vantrel/internal/engine/testing_test.h"

namespace vantrel::engine::testing {
namespace {

using Journal = FakeAgentTest;

// The agent streams far more than any hand-off holds: every chunk is journaled, a follower that
// keeps reading gets every event in order, and one that does not read is ended explicitly.
TEST_F(Journal, NoMessageIsLostAndLaggardsAreEndedNotHoled) {
  create("a");
  const int chunks = 30000;
  auto reader = mgr->Events("a", 0);
  auto sleeper = mgr->Events("a", 0);
  std::vector<JournalEvent> read(reader.events);
  std::thread t([&] {
    auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 120s);
    while (auto e = reader.queue->Pop(ctx)) {
      read.push_back(*e);
      // Slower than the agent now and then.
      if (e->sequence % 5000 == 0) std::this_thread::sleep_for(20ms);
      if (method(*e->payload) == "vantrel/turn" && param(*e->payload, "state") == "completed") break;
    }
  });
  auto id = enqueue("a", prompt("@repeat " + std::to_string(chunks) + " x"));
  t.join();
  reader.cancel();

  size_t updates = 0;
  for (size_t i = 0; i < read.size(); i++) {
    EXPECT_EQ(read[i].sequence, i + 1);
    if (read[i].sequence != i + 1) break;
    updates += method(*read[i].payload) == "session/update";
  }
  EXPECT_EQ(updates, static_cast<size_t>(chunks));
  ASSERT_FALSE(read.empty());
  EXPECT_TRUE(turnEnded(id)(*read.back().payload));

  // The journal is bounded: past 22048 events it keeps the last 20000.
  auto all = mgr->Events("a", 0);
  auto last = mgr->Snapshot("a").lastSequence;
  EXPECT_LE(all.events.size(), Manager::kJournalMax);
  EXPECT_GE(all.events.size(), Manager::kJournalKeep);
  EXPECT_EQ(all.events.back().sequence, last);
  EXPECT_EQ(all.events.front().sequence, last - all.events.size() + 1);
  all.cancel();

  // The follower that never read was within its limit here: it still holds every event.
  EXPECT_FALSE(sleeper.queue->Overflowed());
  EXPECT_EQ(sleeper.events.size() + sleeper.queue->Size(), last);
  sleeper.cancel();
}

// Large events leave the journal by its bytes as well as by their count.
TEST_F(Journal, TheJournalIsBoundedInBytes) {
  create("a");
  const std::string text(400 << 10, 'y');
  auto id = enqueue("a", prompt("@repeat 200 " + text));
  until("a", turnEnded(id));
  auto all = mgr->Events("a", 0);
  all.cancel();
  size_t bytes = 0;
  for (auto& e : all.events) bytes += e.payload->size();
  EXPECT_LE(bytes, Manager::kJournalMaxBytes);
  EXPECT_GT(all.events.front().sequence, 1u) << "the oldest events have left";
  EXPECT_EQ(all.events.back().sequence, mgr->Snapshot("a").lastSequence);
  EXPECT_TRUE(turnEnded(id)(*all.events.back().payload));
}

// However slow its followers and however far the journal lags behind the agent, a turn's end
// never overtakes the turn's own messages.
TEST_F(Journal, ATurnsEndComesAfterAllItsEventsForManySlowFollowers) {
  create("a");
  const int chunks = 20000, followers = 16;
  std::vector<std::thread> readers;
  std::vector<int> before(followers, 0);
  std::vector<bool> ended(followers, false);
  for (int f = 0; f < followers; f++) {
    readers.emplace_back([&, f, ev = mgr->Events("a", 0)] {
      auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 120s);
      while (auto e = ev.queue->Pop(ctx)) {
        if (e->sequence % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(f));
        const std::string& p = *e->payload;
        if (method(p) == "session/update") before[f]++;
        if (method(p) == "vantrel/turn" && param(p, "state") == "completed") {
          ended[f] = true;
          break;
        }
      }
      ev.cancel();
    });
  }
  mgr->Enqueue(kit::Context::Background(), "a", prompt("@repeat " + std::to_string(chunks) + " x"), false);
  for (auto& t : readers) t.join();
  for (int f = 0; f < followers; f++) {
    EXPECT_TRUE(ended[f]) << "follower " << f;
    EXPECT_EQ(before[f], chunks) << "follower " << f << " saw the end before the turn's chunks";
  }
}

TEST_F(Journal, AFollowerFarBehindIsEndedWithAnOverflow) {
  create("a");
  auto sleeper = mgr->Events("a", 0);
  int chunks = static_cast<int>(Manager::kFollowerLimit) + 100;
  auto id = enqueue("a", prompt("@repeat " + std::to_string(chunks) + " x"));
  auto events = until("a", turnEnded(id), mgr->Snapshot("a").lastSequence);
  EXPECT_TRUE(sleeper.queue->Closed());
  EXPECT_TRUE(sleeper.queue->Overflowed());
  // What it holds is a gap-free prefix; it re-reads the rest from its last sequence.
  uint64_t expect = sleeper.events.size() + 1, lastSeen = 0;
  while (auto e = sleeper.queue->TryPop()) {
    EXPECT_EQ(e->sequence, expect++);
    lastSeen = e->sequence;
  }
  auto again = mgr->Events("a", lastSeen);
  if (!again.events.empty()) {
    EXPECT_GE(again.events.front().sequence, lastSeen + 1);
  }
  again.cancel();
  sleeper.cancel();
}

TEST_F(Journal, AFollowerBehindByBytesIsEndedWithAnOverflow) {
  create("a");
  auto sleeper = mgr->Events("a", 0);
  // Few events, each large: far below the count bound, past the bytes one.
  const size_t chunk = 256 << 10;
  int chunks = static_cast<int>(Manager::kFollowerMaxBytes / chunk) + 8;
  auto id = mgr->Enqueue(kit::Context::Background(), "a", prompt("@repeat " + std::to_string(chunks) + " " + std::string(chunk, 'y')), false)
                .activeTurnId;
  until("a", turnEnded(id), mgr->Snapshot("a").lastSequence);
  EXPECT_TRUE(sleeper.queue->Overflowed());
  uint64_t expect = sleeper.events.size() + 1;
  size_t held = 0;
  while (auto e = sleeper.queue->TryPop()) {
    EXPECT_EQ(e->sequence, expect++) << "what it holds is a prefix without a gap";
    held += e->payload->size();
  }
  EXPECT_LE(held, Manager::kFollowerMaxBytes);
  sleeper.cancel();
}

}  // namespace
}  // namespace vantrel::engine::testing

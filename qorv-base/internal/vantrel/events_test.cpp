#include "qorv-base/internal/vantrel/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

using qorv::vantrel::Followed;

// A stream that hands out its text in small pieces, then ends (or fails).
qorv::vantrel::ReadFn streamOf(std::string text, size_t piece = 7, bool fail = false) {
  auto pos = std::make_shared<size_t>(0);
  return [text = std::move(text), piece, fail, pos](char* buf, size_t n) -> size_t {
    if (*pos >= text.size()) {
      if (fail) throw std::runtime_error("read: connection reset by peer");
      return 0;
    }
    size_t k = std::min({n, piece, text.size() - *pos});
    std::copy_n(text.data() + *pos, k, buf);
    *pos += k;
    return k;
  };
}

std::string line(const std::string& payload) { return R"({"sequence":1,"instance":"qorv_main_core","payload":)" + payload + "}\n"; }
std::string chunk(const std::string& text) {
  return line(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" + text + R"("}}}})");
}
std::string turn(const std::string& id, const std::string& state) {
  return line(R"({"jsonrpc":"2.0","method":"vantrel/turn","params":{"turnId":")" + id + R"(","state":")" + state + R"("}})");
}
std::string queued(const std::string& id, const std::string& wake) {
  return line(R"({"jsonrpc":"2.0","method":"vantrel/queue","params":{"action":"enqueued","turnId":")" + id +
              R"(","params":{"prompt":[],"_meta":{"qorvBase":{"wake":")" + wake + R"("}}}}})");
}

const std::string ended = "vantrel event stream ended before the turn finished";

TEST(ReadWake, ALineOfAnyLengthIsReadPast) {
  std::string big(16 << 20, 'x');
  Followed w = qorv::vantrel::ReadWake(kit::Context::Background(),
                                       streamOf(queued("t", "wake-1") + big + "\n" + turn("t", "running") + chunk("b") + turn("t", "completed"), 1 << 16),
                                       "wake-1");
  EXPECT_EQ(w.text, "b");
  EXPECT_EQ(w.state, "completed");
}

TEST(ReadWake, ReadFailureKeepsTheTextAndGivesTheError) {
  Followed f = qorv::vantrel::ReadWake(kit::Context::Background(),
                                       streamOf(queued("t", "w") + turn("t", "running") + chunk("half"), 5, true), "w");
  EXPECT_EQ(f.text, "half");
  EXPECT_EQ(f.state, "");
  EXPECT_EQ(f.Err(), "read: connection reset by peer");
}

TEST(ReadWake, FollowsOnlyTheTurnOfItsWake) {
  struct Case {
    const char* name;
    std::string stream;
    std::string text, state, err;
  } cases[] = {
      {"own turn",
       chunk("earlier turn") + queued("turn-2", "wake-a") + chunk("still earlier") + turn("turn-1", "completed") +
           turn("turn-2", "running") + chunk("mine") + turn("turn-2", "cancelling") + chunk("!") + turn("turn-2", "completed"),
       "mine!", "completed", ""},
      {"other wake ignored", queued("turn-3", "wake-b") + turn("turn-3", "running") + chunk("no") + turn("turn-3", "completed"), "", "", ended},
      {"first matching queue event wins",
       queued("turn-4", "wake-a") + queued("turn-5", "wake-a") + turn("turn-5", "running") + turn("turn-5", "completed") +
           turn("turn-4", "running") + chunk("four") + turn("turn-4", "failed"),
       "four", "failed", ""},
      {"other actions skipped",
       line(R"({"method":"vantrel/queue","params":{"action":"started","turnId":"turn-6","params":{"_meta":{"qorvBase":{"wake":"wake-a"}}}}})") +
           turn("turn-6", "running") + turn("turn-6", "completed"),
       "", "", ended},
  };
  for (auto& c : cases) {
    Followed f = qorv::vantrel::ReadWake(kit::Context::Background(), streamOf(c.stream), "wake-a");
    EXPECT_EQ(f.text, c.text) << c.name;
    EXPECT_EQ(f.state, c.state) << c.name;
    EXPECT_EQ(f.Err(), c.err) << c.name;
  }
}

TEST(ReadWake, AQueueEventOfAnySizeIsReadPast) {
  // Six images of 8 MiB in the queued turn's prompt, before the wake id.
  std::string images;
  for (int i = 0; i < 6; i++) images += (i ? "," : "") + std::string(R"({"type":"image","data":")") + std::string(11 << 20, 'A') + "\"}";
  std::string big = line(R"({"method":"vantrel/queue","params":{"action":"enqueued","turnId":"t","params":{"prompt":[)" + images +
                         R"(],"_meta":{"qorvBase":{"wake":"w"}}}}})");
  Followed f = qorv::vantrel::ReadWake(kit::Context::Background(),
                                       streamOf(big + turn("t", "running") + chunk("seen") + turn("t", "completed"), 1 << 16), "w");
  EXPECT_EQ(f.Err(), "");
  EXPECT_EQ(f.text, "seen");
  EXPECT_EQ(f.state, "completed");
}

TEST(ReadWake, EndedContextStopsBeforeTheNextLine) {
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  cancel();
  Followed f = qorv::vantrel::ReadWake(ctx, streamOf(queued("t", "w") + turn("t", "running") + turn("t", "completed")), "w");
  EXPECT_EQ(f.state, "");
  EXPECT_EQ(f.Err(), "context canceled");
}

}  // namespace

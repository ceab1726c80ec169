#include <gtest/gtest.h>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::T0;

class Messages : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    addCrew("main");
    addCrew("side");
  }
  Message send(const std::string& from, const std::string& to, const std::string& body,
               const std::string& crew = "main") {
    return s->AppendMessage(crew, {.from = from, .to = to, .body = body, .createdAt = T0()});
  }
  static std::vector<std::string> bodies(const std::vector<Message>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.body);
    return out;
  }
  static std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; i++) out.push_back(std::to_string(i));
    return out;
  }
};

TEST_F(Messages, AppendReturnsTheStoredForm) {
  auto m = send("operator", "w", "hello");
  EXPECT_EQ(m.id.rfind("msg-", 0), 0u);
  EXPECT_EQ(m.from, "operator");
  EXPECT_EQ(m.createdAt, T0());
  EXPECT_FALSE(m.deliveredAt);
  auto listed = s->Messages("main", "", "", 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, m.id);
  EXPECT_EQ(listed[0].to, "w");
  EXPECT_EQ(ErrorOf([&] { send("a", "b", "c", "nope"); }), "crew \"nope\" not found");
}

TEST_F(Messages, PagesBackwardsOldestFirst) {
  std::vector<Message> sent;
  for (int i = 1; i <= 50; i++) {
    sent.push_back(send("operator", "w", std::to_string(i)));
    send("operator", "w", "noise", "side");  // numbers shared with another crew
  }
  EXPECT_EQ(bodies(s->Messages("main", "", "", 20)), range(31, 50));
  EXPECT_EQ(bodies(s->Messages("main", "", sent[30].id, 20)), range(11, 30));
  EXPECT_EQ(bodies(s->Messages("main", "", sent[10].id, 20)), range(1, 10));
  EXPECT_TRUE(s->Messages("main", "", sent[0].id, 20).empty());
  EXPECT_EQ(s->Messages("main", "", "", 0).size(), 50u);
  EXPECT_EQ(s->Messages("main", "", "", -1).size(), 50u);
  EXPECT_EQ(bodies(s->Messages("main", "", sent[2].id, 0)), range(1, 2));
}

TEST_F(Messages, StartingPointMustBeAMessageID) {
  for (std::string bad : {"12", "msg-", "msg-x", "msg-1.5", "MSG-1", "mail-1"}) {
    EXPECT_EQ(ErrorOf([&] { s->Messages("main", "", bad, 10); }),
              "message id \"" + bad + "\" is not valid");
  }
  EXPECT_TRUE(s->Messages("main", "", "", 10).empty());
  EXPECT_EQ(ErrorOf([&] { s->Messages("nope", "", "", 10); }), "crew \"nope\" not found");
}

TEST_F(Messages, FilterByBot) {
  send("operator", "w", "to w");
  send("w", "core", "from w");
  send("core", "operator", "others");
  send("operator", "w", "elsewhere", "side");
  EXPECT_EQ(bodies(s->Messages("main", "w", "", 0)),
            (std::vector<std::string>{"to w", "from w"}));
  EXPECT_EQ(bodies(s->Messages("main", "w", "", 1)), (std::vector<std::string>{"from w"}));
}

TEST_F(Messages, UndeliveredAndMarks) {
  auto a = send("operator", "w", "a");
  auto b = send("core", "w", "b");
  send("w", "core", "to someone else");
  send("operator", "w", "other crew", "side");
  s->AppendMessage("main", {.from = "operator", .to = "w", .body = "already", .createdAt = T0(),
                            .deliveredAt = T0(1)});
  EXPECT_EQ(bodies(s->Undelivered("main", "w")), (std::vector<std::string>{"a", "b"}));

  // Texts of another form are skipped; numbers of another crew change nothing.
  auto foreign = s->Undelivered("side", "w").at(0);
  s->MarkDelivered("main", {a.id, "not-an-id", b.id, foreign.id}, T0(10));
  EXPECT_TRUE(s->Undelivered("main", "w").empty());
  EXPECT_EQ(s->Undelivered("side", "w").size(), 1u);

  // A second mark keeps the first delivery time.
  s->MarkDelivered("main", {a.id}, T0(20));
  for (const auto& m : s->Messages("main", "w", "", 0)) {
    std::optional<Time> want;
    if (m.body == "a" || m.body == "b") want = T0(10);
    if (m.body == "already") want = T0(1);
    EXPECT_EQ(m.deliveredAt, want) << m.body;
  }
  EXPECT_EQ(ErrorOf([&] { s->MarkDelivered("nope", {a.id}, T0()); }), "crew \"nope\" not found");
  EXPECT_TRUE(s->Undelivered("nope", "w").empty());
}

TEST_F(Messages, AWakeIsSettledOnceAndTakesItsMessagesBackOnce) {
  auto a = send("operator", "w", "a");
  auto b = send("operator", "w", "b");
  s->MarkDelivered("main", {a.id, b.id}, T0(10));
  s->RecordWake("main", Wake{.wake = "wake-1", .agent = "w", .since = 7, .messages = {a.id, b.id}, .reply = true, .createdAt = T0()});
  s->RecordWake("main", Wake{.wake = "wake-2", .agent = "w", .since = 9, .messages = {a.id}, .createdAt = T0()});
  auto pending = s->PendingWakes("main", "w");
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].wake, "wake-1");
  EXPECT_EQ(pending[0].since, 7);
  EXPECT_TRUE(pending[0].reply);
  EXPECT_FALSE(pending[1].reply);
  EXPECT_EQ(pending[0].messages, (std::vector<std::string>{a.id, b.id}));
  EXPECT_TRUE(s->PendingWakes("main", "core").empty());

  Message reply{.from = "w", .to = "operator", .body = "done", .createdAt = T0(11), .deliveredAt = T0(11)};
  auto first = s->SettleWake("main", "wake-1", reply, true);
  EXPECT_TRUE(first.first);
  ASSERT_TRUE(first.reply);
  EXPECT_EQ(first.reply->id.rfind("msg-", 0), 0u);
  EXPECT_EQ(first.takenBack, (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ(bodies(s->Undelivered("main", "w")), (std::vector<std::string>{"a", "b"}));
  // A second settling of the same wake (a restart that followed it again) changes nothing.
  auto again = s->SettleWake("main", "wake-1", reply, true);
  EXPECT_FALSE(again.first);
  EXPECT_FALSE(again.reply);
  EXPECT_EQ(s->Messages("main", "", "", 0).size(), 3u);
  // A message taken back once is not taken back again by a later wake.
  s->MarkDelivered("main", {a.id}, T0(20));
  auto later = s->SettleWake("main", "wake-2", std::nullopt, true);
  EXPECT_TRUE(later.first);
  EXPECT_TRUE(later.takenBack.empty());
  EXPECT_EQ(bodies(s->Undelivered("main", "w")), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(s->PendingWakes("main", "w").empty());
}

TEST_F(Messages, LastMessage) {
  EXPECT_FALSE(s->LastMessage("main", "w"));
  send("operator", "w", "one");
  send("w", "core", "two");
  send("core", "operator", "three");
  auto last = s->LastMessage("main", "w");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "two");
  EXPECT_FALSE(s->LastMessage("side", "w"));
}

}  // namespace
}  // namespace qorv::store

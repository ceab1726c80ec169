#include <gtest/gtest.h>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::T0;

class OutboundQueue : public testing::StoreTest {
 protected:
  Outbound mail(const std::string& subject, const std::string& status = "pending") {
    return {.crew = "main", .agent = "w", .to = "a@example.com", .subject = subject,
            .body = "text", .status = status, .createdAt = T0()};
  }
};

TEST_F(OutboundQueue, QueueAndList) {
  EXPECT_TRUE(s->OutboundList().empty());
  auto m = mail("hello");
  m.cc = "b@example.com";
  auto queued = s->QueueOutbound(m, 100);
  EXPECT_EQ(queued.id.rfind("mail-", 0), 0u);
  EXPECT_EQ(queued.createdAt, T0());
  s->QueueOutbound(mail("second", "sent"), 100);
  auto all = s->OutboundList();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, queued.id);
  EXPECT_EQ(all[0].cc, "b@example.com");
  EXPECT_EQ(all[0].to, "a@example.com");
  EXPECT_EQ(all[0].status, "pending");
  EXPECT_EQ(all[1].subject, "second");
}

TEST_F(OutboundQueue, PendingLimit) {
  for (int i = 0; i < 99; i++) s->QueueOutbound(mail("m"), 100);
  s->QueueOutbound(mail("done", "sent"), 100);
  s->QueueOutbound(mail("no", "rejected"), 100);
  auto hundredth = s->QueueOutbound(mail("m"), 100);
  EXPECT_EQ(ErrorOf([&] { s->QueueOutbound(mail("m"), 100); }),
            "too many messages are waiting for approval");
  EXPECT_EQ(s->OutboundList().size(), 102u);
  // Final mails do not count, so one that leaves pending makes room.
  s->MoveOutbound(hundredth.id, {"pending"}, "rejected", "");
  s->QueueOutbound(mail("m"), 100);
}

TEST_F(OutboundQueue, Moves) {
  auto m = s->QueueOutbound(mail("m"), 100);
  auto sending = s->MoveOutbound(m.id, {"pending"}, "sending", "");
  EXPECT_EQ(sending.status, "sending");
  EXPECT_EQ(sending.gmailId, "");
  auto sent = s->MoveOutbound(m.id, {"sending"}, "sent", "g-123");
  EXPECT_EQ(sent.status, "sent");
  EXPECT_EQ(sent.gmailId, "g-123");
  EXPECT_EQ(sent.subject, "m");
  EXPECT_EQ(ErrorOf([&] { s->MoveOutbound(m.id, {"pending"}, "sending", ""); }),
            "outbound " + m.id + " is already sent");
  EXPECT_EQ(ErrorOf([&] { s->MoveOutbound(m.id, {}, "sending", ""); }),
            "outbound " + m.id + " is already sent");
  // An empty Gmail identifier keeps the stored one.
  auto back = s->MoveOutbound(m.id, {"sent"}, "pending", "");
  EXPECT_EQ(back.gmailId, "g-123");
  EXPECT_EQ(s->OutboundList()[0].status, "pending");

  for (std::string bad : {"mail-999", "msg-1", "mail-x", "1", ""}) {
    EXPECT_EQ(ErrorOf([&] { s->MoveOutbound(bad, {"pending"}, "sending", ""); }),
              "outbound " + bad + " not found");
  }
}

TEST_F(OutboundQueue, OutlivesItsCrew) {
  addCrew("main");
  s->QueueOutbound(mail("m"), 100);
  s->DeleteCrew("main");
  EXPECT_EQ(s->OutboundList().size(), 1u);
}

}  // namespace
}  // namespace qorv::store

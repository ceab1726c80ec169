#include "qorv-base/internal/store/records.h"

#include <gtest/gtest.h>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::T0;

// 2026-03-01T09:00:00Z plus seconds, as the JSON forms write it.
std::string at(int plus) { return stamp(T0(plus)); }

TEST(RecordJSON, CrewWithoutBotsHasAnEmptyAgentsObjectAndNoMemory) {
  Crew c{.name = "main", .cwd = "/w", .createdAt = T0()};
  EXPECT_EQ(kit::ToJSON(c),
            R"({"name":"main","cwd":"/w","createdAt":"2026-03-01T09:00:00Z","agents":{}})");
}

TEST(RecordJSON, AgentLeavesOutEmptyMembers) {
  Agent bare{.name = "w", .image = "claude", .instance = "qorv_main_w", .createdAt = T0()};
  EXPECT_EQ(kit::ToJSON(bare),
            R"({"name":"w","image":"claude","instance":"qorv_main_w","createdAt":")" + at(0) +
                R"("})");

  Agent full = bare;
  full.displayName = "W";
  full.role = "core";
  full.instructions = "i";
  full.model = "m";
  full.effort = "e";
  full.heavyModel = "hm";
  full.heavyEffort = "he";
  full.escalate = true;
  full.connectors = {"gmail", "slack"};
  full.cwd = "/c";
  full.status = "s";
  full.statusAt = T0(1);
  full.archivedAt = T0(2);
  full.purgeAt = T0(3);
  full.facts = {{.id = "fact-1", .key = "k", .type = "person", .text = "t", .since = T0(4)}};
  EXPECT_EQ(kit::ToJSON(full),
            R"({"name":"w","displayName":"W","role":"core","image":"claude","instructions":"i",)"
            R"("model":"m","effort":"e","heavyModel":"hm","heavyEffort":"he","escalate":true,)"
            R"("connectors":["gmail","slack"],"instance":"qorv_main_w","cwd":"/c","status":"s",)"
            R"("statusAt":")" + at(1) + R"(","createdAt":")" + at(0) + R"(","archivedAt":")" +
                at(2) + R"(","purgeAt":")" + at(3) +
                R"(","facts":[{"id":"fact-1","key":"k","type":"person","text":"t","since":")" +
                at(4) + R"("}]})");
}

TEST(RecordJSON, MemoryRevisionsAndFacts) {
  Crew c{.name = "main", .cwd = "/w", .createdAt = T0()};
  c.memory["plan"] = {{.revision = 1, .body = "b", .updatedBy = "operator", .updatedAt = T0(1)}};
  EXPECT_EQ(kit::ToJSON(c),
            R"({"name":"main","cwd":"/w","createdAt":")" + at(0) +
                R"(","agents":{},"memory":{"plan":[{"revision":1,"body":"b",)"
                R"("updatedBy":"operator","updatedAt":")" + at(1) + R"("}]}})");
  Fact closed{.id = "fact-2", .key = "k", .type = "t", .text = "x", .since = T0(), .until = T0(5)};
  EXPECT_EQ(kit::ToJSON(closed), R"({"id":"fact-2","key":"k","type":"t","text":"x","since":")" +
                                     at(0) + R"(","until":")" + at(5) + R"("})");
}

TEST(RecordJSON, MessagesSessionsAndMail) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {kit::ToJSON(Message{.id = "msg-3", .from = "operator", .to = "w", .body = "<hi>",
                           .createdAt = T0()}),
       R"({"id":"msg-3","from":"operator","to":"w","body":"\u003chi\u003e","createdAt":")" +
           at(0) + R"("})"},
      {kit::ToJSON(Message{.id = "msg-4", .from = "a", .to = "b", .body = "", .createdAt = T0(),
                           .deliveredAt = T0(1)}),
       R"({"id":"msg-4","from":"a","to":"b","body":"","createdAt":")" + at(0) +
           R"(","deliveredAt":")" + at(1) + R"("})"},
      {kit::ToJSON(Session{.id = 7, .endedAt = T0(), .lines = 0}),
       R"({"id":7,"endedAt":")" + at(0) + R"(","lines":0})"},
      // A time never set, or read from a text that does not parse, prints as the zero time.
      {kit::ToJSON(Session{.id = 8}), R"({"id":8,"endedAt":"0001-01-01T00:00:00Z","lines":0})"},
      {kit::ToJSON(SessionLine{.n = 1, .kind = "agent", .text = "t"}),
       R"({"n":1,"kind":"agent","text":"t"})"},
      {kit::ToJSON(SessionLine{.n = 2, .kind = "operator", .from = "operator", .to = "w",
                               .text = "t", .at = T0()}),
       R"({"n":2,"kind":"operator","from":"operator","to":"w","text":"t","at":")" + at(0) +
           R"("})"},
      {kit::ToJSON(Outbound{.id = "mail-1", .crew = "c", .agent = "a", .to = "x@y",
                            .subject = "s", .body = "b", .status = "pending", .createdAt = T0()}),
       R"({"id":"mail-1","crew":"c","agent":"a","to":"x@y","subject":"s","body":"b",)"
       R"("status":"pending","createdAt":")" + at(0) + R"("})"},
      {kit::ToJSON(Outbound{.id = "mail-2", .crew = "c", .agent = "a", .to = "x@y", .cc = "z@y",
                            .subject = "s", .body = "b", .status = "sent", .gmailId = "g1",
                            .createdAt = T0()}),
       R"({"id":"mail-2","crew":"c","agent":"a","to":"x@y","cc":"z@y","subject":"s","body":"b",)"
       R"("status":"sent","gmailId":"g1","createdAt":")" + at(0) + R"("})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RecordJSON, SlackRecordsKeepTheirSecretsOut) {
  SlackWorkspace w{.id = "T1", .name = "team", .domain = "team", .botUser = "U1", .botId = "B1",
                   .botToken = "xoxb-secret", .appToken = "xapp-secret", .createdAt = T0()};
  auto text = kit::ToJSON(w);
  EXPECT_EQ(text, R"({"id":"T1","name":"team","domain":"team","botUser":"U1","botId":"B1",)"
                  R"("createdAt":")" + at(0) + R"("})");
  EXPECT_EQ(text.find("secret"), std::string::npos);

  SlackListener l{.id = "listen-1", .crew = "c", .agent = "a", .workspace = "T1",
                  .channel = "C1", .rule = "r", .threads = false, .createdBy = "operator",
                  .createdAt = T0()};
  EXPECT_EQ(kit::ToJSON(l),
            R"({"id":"listen-1","crew":"c","agent":"a","workspace":"T1","channel":"C1",)"
            R"("rule":"r","mentionsOnly":false,"includeBots":false,"threads":false,)"
            R"("createdBy":"operator","createdAt":")" + at(0) + R"("})");
  l.channelName = "general";
  l.pattern = "p";
  l.mode = "mentions";
  l.threads = true;
  EXPECT_EQ(kit::ToJSON(l),
            R"({"id":"listen-1","crew":"c","agent":"a","workspace":"T1","channel":"C1",)"
            R"("channelName":"general","rule":"r","pattern":"p","mentionsOnly":false,)"
            R"("includeBots":false,"threads":true,"mode":"mentions","createdBy":"operator",)"
            R"("createdAt":")" + at(0) + R"("})");
}

TEST(RecordJSON, RecordsReadBack) {
  Agent a{.name = "w", .image = "claude", .connectors = {"gmail"}, .instance = "i",
          .createdAt = T0() + std::chrono::milliseconds(250), .archivedAt = T0(9)};
  auto back = kit::FromJSON<Agent>(kit::ToJSON(a));
  EXPECT_EQ(back.createdAt, a.createdAt);
  EXPECT_EQ(back.archivedAt, a.archivedAt);
  EXPECT_FALSE(back.purgeAt);
  EXPECT_EQ(back.connectors, a.connectors);
}

}  // namespace
}  // namespace qorv::store

#include <gtest/gtest.h>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::T0;

class Slack : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    addCrew("main");
  }
  SlackListener listener(const std::string& workspace, const std::string& channel) {
    return {.crew = "main", .agent = "w", .workspace = workspace, .channel = channel,
            .rule = "everything", .threads = true, .createdBy = "operator", .createdAt = T0()};
  }
};

TEST_F(Slack, WorkspacesKeepTheirFirstCreationTime) {
  EXPECT_TRUE(s->SlackWorkspaces().empty());
  s->PutSlackWorkspace({.id = "T2", .name = "later", .botToken = "b2", .createdAt = T0(5)});
  s->PutSlackWorkspace({.id = "T1", .name = "team", .domain = "team", .botUser = "U1",
                        .botId = "B1", .botToken = "xoxb-1", .appToken = "xapp-1",
                        .createdAt = T0(1)});
  s->PutSlackWorkspace({.id = "T1", .name = "renamed", .botToken = "xoxb-2", .appToken = "",
                        .createdAt = T0(9)});
  auto all = s->SlackWorkspaces();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "T1");  // by creation time
  EXPECT_EQ(all[0].name, "renamed");
  EXPECT_EQ(all[0].domain, "");
  EXPECT_EQ(all[0].botToken, "xoxb-2");
  EXPECT_EQ(all[0].appToken, "");
  EXPECT_EQ(all[0].createdAt, T0(1));
  EXPECT_EQ(all[1].id, "T2");

  s->DeleteSlackWorkspace("T2");
  EXPECT_EQ(s->SlackWorkspaces().size(), 1u);
  EXPECT_EQ(ErrorOf([&] { s->DeleteSlackWorkspace("T2"); }), "slack workspace T2 not found");
}

TEST_F(Slack, Listeners) {
  s->PutSlackWorkspace({.id = "T1", .name = "a", .botToken = "x", .createdAt = T0()});
  s->PutSlackWorkspace({.id = "T2", .name = "b", .botToken = "y", .createdAt = T0()});
  auto l = listener("T1", "C1");
  l.channelName = "general";
  l.pattern = "deploy";
  l.mentionsOnly = true;
  l.threads = false;
  l.mode = "conversation";
  auto added = s->AddSlackListener(l);
  EXPECT_EQ(added.id.rfind("listen-", 0), 0u);
  auto second = s->AddSlackListener(listener("T2", "C2"));

  auto all = s->SlackListeners();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, added.id);
  EXPECT_EQ(all[0].channelName, "general");
  EXPECT_EQ(all[0].pattern, "deploy");
  EXPECT_TRUE(all[0].mentionsOnly);
  EXPECT_FALSE(all[0].includeBots);
  EXPECT_FALSE(all[0].threads);
  EXPECT_EQ(all[0].mode, "conversation");
  EXPECT_EQ(all[0].createdBy, "operator");
  EXPECT_TRUE(all[1].threads);

  // A workspace takes its listeners with it.
  s->DeleteSlackWorkspace("T1");
  all = s->SlackListeners();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, second.id);

  s->DeleteSlackListener(second.id);
  EXPECT_TRUE(s->SlackListeners().empty());
  for (std::string bad : {second.id, std::string("listen-77"), std::string("listen-"),
                          std::string("mail-1"), std::string("7")}) {
    EXPECT_EQ(ErrorOf([&] { s->DeleteSlackListener(bad); }), "listener " + bad + " not found");
  }
}

TEST_F(Slack, ListenerNeedsItsWorkspaceAndCrew) {
  s->PutSlackWorkspace({.id = "T1", .name = "a", .botToken = "x", .createdAt = T0()});
  for (auto l : {listener("T9", "C1"), [&] {
         auto x = listener("T1", "C1");
         x.crew = "nope";
         return x;
       }()}) {
    auto err = ErrorOf([&] { s->AddSlackListener(l); });
    EXPECT_NE(err.find("FOREIGN KEY constraint failed"), std::string::npos) << err;
  }
  EXPECT_TRUE(s->SlackListeners().empty());
}

TEST_F(Slack, HubRelay) {
  EXPECT_FALSE(s->SlackHub());
  s->PutSlackHub("https://hub/one", "k1", T0(1));
  s->PutSlackHub("https://hub/two", "k2", T0(2));
  auto relay = s->SlackHub();
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->url, "https://hub/two");
  EXPECT_EQ(relay->key, "k2");
  s->DeleteSlackHub();
  EXPECT_FALSE(s->SlackHub());
  s->DeleteSlackHub();

  // The table holds one row at most.
  s->Close();
  sql::Db raw;
  raw.Open(dbPath);
  auto c = raw.Acquire();
  auto err = ErrorOf([&] {
    c.Exec("INSERT INTO slack_hub (id, url, key, updated_at) VALUES (2, 'u', 'k', 't')");
  });
  EXPECT_NE(err.find("CHECK constraint failed"), std::string::npos) << err;
}

TEST_F(Slack, WebSessionSweep) {
  using std::chrono::nanoseconds;
  auto now = T0(100);
  s->SaveWebSession({.id = "gone", .username = "op", .csrf = "c1", .secret = "s",
                     .expires = now - nanoseconds(1)});
  s->SaveWebSession({.id = "edge", .username = "op", .csrf = "c2", .secret = "s",
                     .expires = now});
  s->SaveWebSession({.id = "kept", .username = "op", .csrf = "old", .secret = "s",
                     .expires = now + nanoseconds(1)});
  // The same identifier replaces the row.
  s->SaveWebSession({.id = "kept", .username = "op2", .csrf = "c3", .secret = "s2",
                     .expires = now + nanoseconds(1)});
  auto kept = s->WebSessions(now);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "kept");
  EXPECT_EQ(kept[0].username, "op2");
  EXPECT_EQ(kept[0].csrf, "c3");
  EXPECT_EQ(kept[0].secret, "s2");
  EXPECT_EQ(kept[0].expires, now + nanoseconds(1));

  // The expired ones were deleted, not just hidden.
  EXPECT_EQ(s->WebSessions(now - std::chrono::hours(1)).size(), 1u);

  s->DeleteWebSession("kept");
  s->DeleteWebSession("never there");
  EXPECT_TRUE(s->WebSessions(now).empty());
}

}  // namespace
}  // namespace qorv::store

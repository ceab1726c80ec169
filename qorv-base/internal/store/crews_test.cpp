#include <gtest/gtest.h>

#include "packages/kit/error.h"
#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::T0;

class Crews : public testing::StoreTest {};

TEST_F(Crews, PutReadDelete) {
  EXPECT_FALSE(s->Crew("main"));
  addCrew("main");
  auto crew = s->Crew("main");
  ASSERT_TRUE(crew);
  EXPECT_EQ(crew->name, "main");
  EXPECT_EQ(crew->cwd, "/work/main");
  EXPECT_EQ(crew->createdAt, T0());
  EXPECT_TRUE(crew->agents.empty());
  EXPECT_TRUE(crew->memory.empty());

  try {
    addCrew("main");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "crew \"main\" already exists");
    EXPECT_EQ(e.kind(), kit::ErrorKind::AlreadyExists);
  }

  addCrew("side");
  auto all = s->Crews();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin()->first, "main");
  EXPECT_EQ(all["side"].cwd, "/work/side");

  s->DeleteCrew("side");
  EXPECT_FALSE(s->Crew("side"));
  try {
    s->DeleteCrew("side");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "crew \"side\" not found");
    EXPECT_EQ(e.kind(), kit::ErrorKind::NotFound);
  }
}

TEST_F(Crews, AgentRoundTrip) {
  addCrew("main");
  Agent a = bot("writer");
  a.displayName = "Writer";
  a.role = "";
  a.instructions = "write well";
  a.model = "m";
  a.effort = "high";
  a.heavyModel = "M";
  a.heavyEffort = "max";
  a.escalate = true;
  a.connectors = {"gmail", "slack"};
  a.cwd = "/own";
  a.status = "busy";
  a.statusAt = T0(3);
  a.createdAt = T0(1) + std::chrono::milliseconds(500);
  s->PutAgent("main", a);

  auto got = s->Crew("main")->agents.at("writer");
  EXPECT_EQ(got.name, "writer");
  EXPECT_EQ(got.displayName, "Writer");
  EXPECT_EQ(got.image, "claude");
  EXPECT_EQ(got.instructions, "write well");
  EXPECT_EQ(got.model, "m");
  EXPECT_EQ(got.effort, "high");
  EXPECT_EQ(got.heavyModel, "M");
  EXPECT_EQ(got.heavyEffort, "max");
  EXPECT_TRUE(got.escalate);
  EXPECT_EQ(got.connectors, (std::vector<std::string>{"gmail", "slack"}));
  EXPECT_EQ(got.instance, "qorv_x_writer");
  EXPECT_EQ(got.cwd, "/own");
  EXPECT_EQ(got.status, "busy");
  EXPECT_EQ(got.statusAt, T0(3));
  EXPECT_EQ(got.createdAt, a.createdAt);
  EXPECT_FALSE(got.archivedAt);
  EXPECT_FALSE(got.purgeAt);
  EXPECT_EQ(got.Label(), "Writer");
  EXPECT_FALSE(got.IsCore());

  // Empty names survive a round trip: nothing is trimmed or dropped.
  a.connectors = {"a", "", "b"};
  s->UpdateAgent("main", a);
  EXPECT_EQ(s->Crew("main")->agents.at("writer").connectors, a.connectors);
  a.connectors = {};
  s->UpdateAgent("main", a);
  EXPECT_TRUE(s->Crew("main")->agents.at("writer").connectors.empty());
}

TEST_F(Crews, PutAgentRefusals) {
  EXPECT_EQ(ErrorOf([&] { addBot("nope", "core"); }), "crew \"nope\" not found");
  addCrew("main");
  addBot("main", "core");
  EXPECT_EQ(ErrorOf([&] { addBot("main", "core"); }), "agent \"core\" already exists");
  // An archived bot still holds its name.
  s->ArchiveAgent("main", "core", T0(10), T0(20));
  EXPECT_EQ(ErrorOf([&] { addBot("main", "core"); }), "agent \"core\" already exists");
  // The same name in another crew is another bot.
  addCrew("side");
  addBot("side", "core");
}

TEST_F(Crews, UpdateAgentOverwritesButKeepsIdentity) {
  addCrew("main");
  addBot("main", "core");
  auto a = bot("core");
  a.role = "core";
  a.status = "thinking";
  a.createdAt = T0(999);  // never written back
  s->UpdateAgent("main", a);
  auto got = s->Crew("main")->agents.at("core");
  EXPECT_EQ(got.role, "core");
  EXPECT_EQ(got.status, "thinking");
  EXPECT_EQ(got.createdAt, T0());
  EXPECT_TRUE(got.IsCore());
  EXPECT_EQ(got.Label(), "core");

  EXPECT_EQ(ErrorOf([&] { s->UpdateAgent("main", bot("ghost")); }), "agent \"ghost\" not found");
  EXPECT_EQ(s->Crew("main")->agents.size(), 1u);
  EXPECT_EQ(ErrorOf([&] { s->UpdateAgent("nope", a); }), "crew \"nope\" not found");
}

TEST_F(Crews, ArchiveAndRestore) {
  addCrew("main");
  addBot("main", "w");
  s->ArchiveAgent("main", "w", T0(10), T0(20));
  auto got = s->Crew("main")->agents.at("w");
  EXPECT_EQ(got.archivedAt, T0(10));
  EXPECT_EQ(got.purgeAt, T0(20));
  EXPECT_EQ(ErrorOf([&] { s->ArchiveAgent("main", "w", T0(11), T0(21)); }),
            "agent \"w\" is already archived");
  EXPECT_EQ(s->Crew("main")->agents.at("w").archivedAt, T0(10));

  s->RestoreAgent("main", "w");
  got = s->Crew("main")->agents.at("w");
  EXPECT_FALSE(got.archivedAt);
  EXPECT_FALSE(got.purgeAt);
  EXPECT_EQ(ErrorOf([&] { s->RestoreAgent("main", "w"); }), "agent \"w\" is not archived");

  EXPECT_EQ(ErrorOf([&] { s->ArchiveAgent("main", "x", T0(), T0()); }), "agent \"x\" not found");
  EXPECT_EQ(ErrorOf([&] { s->RestoreAgent("nope", "w"); }), "crew \"nope\" not found");
  EXPECT_EQ(ErrorOf([&] { s->PurgeAgent("main", "x"); }), "agent \"x\" not found");
}

// Purging a bot removes what names it and keeps its queued mail and the notes it wrote.
TEST_F(Crews, PurgeAgent) {
  addCrew("main");
  addBot("main", "w");
  addBot("main", "core");
  s->PutSlackWorkspace({.id = "T1", .name = "team", .botToken = "xoxb", .createdAt = T0()});
  s->AppendMessage("main", {.from = "operator", .to = "w", .body = "hi", .createdAt = T0()});
  s->AppendMessage("main", {.from = "w", .to = "core", .body = "done", .createdAt = T0()});
  s->AppendMessage("main", {.from = "operator", .to = "core", .body = "x", .createdAt = T0()});
  s->Learn("main", "w", "preference", "drink", "tea", T0());
  s->Learn("main", "core", "preference", "drink", "coffee", T0());
  s->Remember("main", "plan", "step 1", "w", T0());
  s->SaveSession("main", "w", T0(), {{.kind = "agent", .text = "hello"}});
  s->AddSlackListener({.crew = "main", .agent = "w", .workspace = "T1", .channel = "C1",
                       .rule = "all", .createdBy = "operator", .createdAt = T0()});
  s->SetDraft("main", "w", "draft", T0());
  s->SetDraft("main", "core", "other draft", T0());
  s->QueueOutbound({.crew = "main", .agent = "w", .to = "a@b", .subject = "s", .body = "b",
                    .status = "pending", .createdAt = T0()},
                   100);

  s->PurgeAgent("main", "w");

  auto crew = s->Crew("main");
  EXPECT_EQ(crew->agents.count("w"), 0u);
  ASSERT_EQ(crew->agents.count("core"), 1u);
  EXPECT_EQ(crew->agents["core"].facts.size(), 1u);
  auto msgs = s->Messages("main", "", "", 0);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].body, "x");
  EXPECT_EQ(ErrorOf([&] { s->PreviousSession("main", "w", 1, 0, 10); }),
            "no reset session 1 back for w");
  EXPECT_TRUE(s->SlackListeners().empty());
  EXPECT_EQ(s->Drafts("main"), (std::map<std::string, std::string>{{"core", "other draft"}}));
  EXPECT_EQ(s->OutboundList().size(), 1u);
  ASSERT_EQ(crew->memory["plan"].size(), 1u);
  EXPECT_EQ(crew->memory["plan"][0].updatedBy, "w");

  // Nothing of the facts table is left behind for the bot.
  addBot("main", "w");
  EXPECT_TRUE(s->Crew("main")->agents.at("w").facts.empty());
}

// Deleting a crew removes everything of it through the schema, except its queued mail.
TEST_F(Crews, DeleteCrewCascades) {
  addCrew("main");
  addCrew("keep");
  for (auto crew : {"main", "keep"}) {
    addBot(crew, "w");
    s->AppendMessage(crew, {.from = "operator", .to = "w", .body = "hi", .createdAt = T0()});
    s->Learn(crew, "w", "person", "k", "text", T0());
    s->Remember(crew, "plan", "body", "operator", T0());
    s->SaveSession(crew, "w", T0(), {{.kind = "agent", .text = "a"}, {.kind = "agent"}});
    s->SetDraft(crew, "w", "draft", T0());
  }
  s->PutSlackWorkspace({.id = "T1", .name = "team", .botToken = "xoxb", .createdAt = T0()});
  s->AddSlackListener({.crew = "main", .agent = "w", .workspace = "T1", .channel = "C1",
                       .rule = "all", .createdBy = "operator", .createdAt = T0()});
  s->QueueOutbound({.crew = "main", .agent = "w", .to = "a@b", .subject = "s", .body = "b",
                    .status = "pending", .createdAt = T0()},
                   100);

  s->DeleteCrew("main");

  s->Close();
  sql::Db raw;
  raw.Open(dbPath);
  auto c = raw.Acquire();
  for (auto table : {"agents", "facts", "messages", "notes", "sessions", "drafts"}) {
    auto r = c.Query(std::string("SELECT crew, count(*) FROM ") + table + " GROUP BY crew");
    std::vector<std::string> crews;
    while (r.Next()) crews.push_back(r.Text(0));
    EXPECT_EQ(crews, std::vector<std::string>{"keep"}) << table;
  }
  for (auto [table, want] : {std::pair{"session_lines", 2}, std::pair{"slack_listeners", 0},
                             std::pair{"outbound", 1}}) {
    auto r = c.Query(std::string("SELECT count(*) FROM ") + table);
    r.Next();
    EXPECT_EQ(r.Int(0), want) << table;
  }
}

TEST_F(Crews, FactsAndNotesBelongToTheirCrew) {
  addCrew("main");
  addBot("main", "a");
  addBot("main", "b");
  s->Learn("main", "a", "person", "k1", "one", T0(1));
  s->Learn("main", "b", "person", "k2", "two", T0(2));
  s->Learn("main", "a", "workstream", "k3", "three", T0(3));
  s->Remember("main", "z", "last", "a", T0(1));
  s->Remember("main", "a", "first", "b", T0(2));
  s->Remember("main", "a", "second", "operator", T0(3));
  auto crew = *s->Crew("main");
  ASSERT_EQ(crew.agents["a"].facts.size(), 2u);
  EXPECT_EQ(crew.agents["a"].facts[0].text, "one");
  EXPECT_EQ(crew.agents["a"].facts[1].text, "three");
  EXPECT_EQ(crew.agents["b"].facts.size(), 1u);
  ASSERT_EQ(crew.memory["a"].size(), 2u);
  EXPECT_EQ(crew.memory["a"][0].body, "first");
  EXPECT_EQ(crew.memory["a"][1].revision, 2);
  EXPECT_EQ(crew.memory["z"][0].revision, 1);
}

}  // namespace
}  // namespace qorv::store

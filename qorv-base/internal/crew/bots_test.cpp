#include <gtest/gtest.h>

#include <thread>

#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;
using testing::ServiceTest;

const kit::Context bg = kit::Context::Background();

class Bots : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
  }
  store::Agent bot(const std::string& id) { return core().lookup("main", id).agent; }
};

TEST_F(Bots, AddRefusals) {
  struct Case {
    std::string id, image, instructions, role, want;
  } cases[] = {
      {"operator", "", "", "", "\"operator\" is reserved for the person running qorv-base"},
      {"slack", "", "", "", "\"slack\" is reserved for messages from Slack"},
      {"dev", "gpt", "", "", "image \"gpt\" is not one of claude, codex, opencode, antigravity"},
      {"dev", "", "", "Core", "role \"Core\" is not core or worker"},
      {"dev", "", "", " core ", "crew \"main\" already has coordinator \"core\""},
      {"dev", "", std::string(16385, 'x'), "", "instructions are too long"},
      {"core", "", "", "", "agent \"core\" already exists"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { svc->AddAgentProfile("main", c.id, c.image, c.instructions, {.role = c.role}); }), c.want)
        << c.id << " " << c.role;
  }
  EXPECT_EQ(ErrorOf([&] { svc->AddAgentProfile("none", "dev", "", "", {}); }), "crew \"none\" not found");
  auto a = svc->AddAgentProfile("main", "dev", "", std::string(16384, 'x'), {.role = "worker", .model = " m "});
  EXPECT_EQ(a.role, "");
  EXPECT_EQ(a.model, "m");
  EXPECT_EQ(a.image, "claude");
}

TEST(DisplayName, Cleaning) {
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"  Two    words  ", "Two words", ""},
      {std::string(40, 'a'), std::string(40, 'a'), ""},
      {std::string(41, 'a'), "", "a display name is at most 40 characters"},
      {"", "", ""},
      {"OPERATOR", "", "\"operator\" is the person running qorv-base"},
      {" ", "", ""},
  };
  // 40 Hangul syllables: 120 bytes, 40 characters.
  for (int i = 0; i < 40; i++) cases[3].in += "가";
  cases[3].want = cases[3].in;
  for (auto& c : cases) {
    std::string got;
    auto err = ErrorOf([&] { got = CleanDisplayName(c.in); });
    EXPECT_EQ(err, c.err) << c.in;
    if (c.err.empty()) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(Bots, UpdateAppliesOnlyWhatIsGiven) {
  svc->AddAgentProfile("main", "dev", "codex", "first", {.model = "gpt", .effort = "high"});
  auto a = svc->UpdateAgent(bg, "main", "dev", {.displayName = "dev"});
  EXPECT_EQ(a.displayName, "");
  EXPECT_EQ(a.instructions, "first");
  a = svc->UpdateAgent(bg, "main", "dev", {.image = "codex"});
  EXPECT_EQ(a.model, "gpt");
  a = svc->UpdateAgent(bg, "main", "dev", {.cwd = " /srv//app/./x/.. "});
  EXPECT_EQ(a.cwd, "/srv/app");
  EXPECT_EQ(ErrorOf([&] { svc->UpdateAgent(bg, "main", "dev", {.cwd = "rel"}); }),
            "a working directory must be an absolute path");
  a = svc->UpdateAgent(bg, "main", "dev", {.image = "claude"});
  EXPECT_EQ(a.image, "claude");
  EXPECT_EQ(a.model, "");
  EXPECT_EQ(a.effort, "");
  // A bad change is refused as such whatever it is aimed at.
  for (const char* crew : {"main", "nope"})
    for (const char* bot : {"dev", "ghost"})
      EXPECT_EQ(ErrorOf([&] { svc->UpdateAgent(bg, crew, bot, {.image = "gpt"}); }),
                "image \"gpt\" is not one of claude, codex, opencode, antigravity")
          << crew << "/" << bot;
}

TEST_F(Bots, AMoveNeedsTheRunnerAndStoresNothingWithoutIt) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  engine->down = true;
  auto err = ErrorOf([&] { svc->UpdateAgent(bg, "main", "dev", {.image = "codex"}); });
  EXPECT_EQ(err.rfind("vantrel is not available: ", 0), 0u) << err;
  EXPECT_EQ(bot("dev").image, "claude");
  // Only the display name changes without asking the runner.
  EXPECT_EQ(svc->UpdateAgent(bg, "main", "dev", {.displayName = "Dev"}).displayName, "Dev");
}

TEST_F(Bots, AMoveOfARunningBotIsRefusedDuringItsReset) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  ASSERT_TRUE(core().slots.BeginReset("qorv_main_dev"));
  EXPECT_EQ(ErrorOf([&] { svc->UpdateAgent(bg, "main", "dev", {.displayName = "Dev", .image = "codex"}); }),
            "Dev is being reset; try again when it is done");
  core().slots.EndReset("qorv_main_dev");
}

TEST_F(Bots, ArchiveKeepsPersonFactsAsNotes) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  svc->Learn("main", "dev", "person", "alice", "Alice leads the backend");
  svc->Learn("main", "dev", "person", std::string(60, 'k'), "Someone with a long key");
  svc->Learn("main", "dev", "workstream", "db", "Database migration");
  EXPECT_EQ(ErrorOf([&] { svc->ArchiveAgent(bg, "main", "core"); }),
            "the coordinator stays: it is the operator's bot and is always running");
  svc->ArchiveAgent(bg, "main", "dev");
  auto a = bot("dev");
  ASSERT_TRUE(a.archivedAt && a.purgeAt);
  EXPECT_EQ(*a.purgeAt - *a.archivedAt, std::chrono::seconds(2592000));
  auto notes = std::get<std::vector<listed>>(svc->Recall("main", ""));
  ASSERT_EQ(notes.size(), 2u);
  std::set<std::string> keys = {notes[0].key, notes[1].key};
  EXPECT_TRUE(keys.count("person-dev-alice"));
  std::string longKey = archiveNoteKey("dev", std::string(60, 'k'));
  EXPECT_EQ(longKey.size(), 64u);
  EXPECT_TRUE(keys.count(longKey));
  EXPECT_EQ(archiveNoteKey("abc", std::string(53, 'k') + "-x"), "person-abc-" + std::string(53, 'k'));
  EXPECT_EQ(ErrorOf([&] { svc->ArchiveAgent(bg, "main", "dev"); }), "agent \"dev\" is already archived");
  EXPECT_EQ(ErrorOf([&] { svc->UpdateAgent(bg, "main", "dev", {.displayName = "x"}); }), "agent \"dev\" is archived");
  svc->RestoreAgent("main", "dev");
  EXPECT_FALSE(bot("dev").archivedAt);
  EXPECT_EQ(ErrorOf([&] { svc->RestoreAgent("main", "dev"); }), "agent \"dev\" is not archived");
}

TEST_F(Bots, PurgeAndExpiry) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  svc->AddAgentProfile("main", "ops", "", "", {});
  EXPECT_EQ(ErrorOf([&] { svc->PurgeAgent(bg, "main", "core"); }),
            "the coordinator stays: it is the operator's bot and is always running");
  auto tmp = core().tempDir("main", "dev");
  prepareTempDir(tmp);
  svc->PurgeAgent(bg, "main", "dev");
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(ErrorOf([&] { bot("dev"); }), "agent \"dev\" is not in crew \"main\"");
  // An archive whose purge time is exactly now goes.
  Time fixed = core().now();
  core().now = [fixed] { return fixed - std::chrono::seconds(2592000); };
  svc->ArchiveAgent(bg, "main", "ops");
  core().now = [fixed] { return fixed; };
  testing::Seam::expireArchives(*svc, bg);
  EXPECT_FALSE(svc->Crew("main")->agents.count("ops"));
}

TEST_F(Bots, StatusAndRosterExcerptsCutWholeCharacters) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  auto a = svc->SetStatus("main", "dev", std::string(300, 'x'));
  EXPECT_EQ(a.status, std::string(199, 'x') + "…");
  std::string korean;
  for (int i = 0; i < 250; i++) korean += "가";
  a = svc->SetStatus("main", "dev", korean);
  std::string want;
  for (int i = 0; i < 199; i++) want += "가";
  EXPECT_EQ(a.status, want + "…");
  a = svc->SetStatus("main", "dev", "  \t ");
  EXPECT_EQ(a.status, "");
  EXPECT_FALSE(a.statusAt);

  store->AppendMessage("main", store::Message{.from = "operator", .to = "dev", .body = std::string(160, 'y'),
                                              .createdAt = core().now()});
  auto r = svc->Roster(bg, "main");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Name, "core");
  EXPECT_EQ(r[0].Role, "operator bot");
  ASSERT_TRUE(r[1].LastMail);
  EXPECT_EQ(r[1].LastMail->excerpt, std::string(160, 'y'));
  store->AppendMessage("main", store::Message{.from = "dev", .to = "operator", .body = "a  b\n" + korean.substr(0, 159 * 3),
                                              .createdAt = core().now()});
  r = svc->Roster(bg, "main");
  EXPECT_EQ(r[1].LastMail->excerpt, "a b " + korean.substr(0, 155 * 3) + "…");
}

TEST_F(Bots, AgentsWithTheRunnerDown) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  engine->down = true;
  auto [views, warning] = svc->Agents(bg, "main");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].name, "core");
  EXPECT_FALSE(views[0].running);
  EXPECT_EQ(warning.rfind("vantrel is not available: ", 0), 0u);
  EXPECT_EQ(kit::ToJSON(views[1]).find("\"resetting\""), std::string::npos);
}

TEST_F(Bots, AgentsShowTheRunnersChoices) {
  engine->run("qorv_main_core",
              R"([{"id":"model","currentValue":"sonnet","options":[{"value":"haiku"},{"value":"sonnet","name":"Sonnet"}]}])");
  auto [views, warning] = svc->Agents(bg, "main");
  EXPECT_EQ(warning, "");
  ASSERT_TRUE(views[0].running);
  EXPECT_EQ(views[0].sessionId, "s-qorv_main_core");
  EXPECT_EQ(views[0].activeModel, "sonnet");
  EXPECT_NE(kit::ToJSON(views[0]).find(R"("models":[{"value":"haiku","name":"haiku","current":false},)"),
            std::string::npos);
}

TEST_F(Bots, GrantsAndDrafts) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  svc->GrantConnector("main", "dev", "gmail", true);
  svc->GrantConnector("main", "dev", "gmail", true);
  svc->GrantConnector("main", "dev", "github", true);
  EXPECT_EQ(bot("dev").connectors, (std::vector<std::string>{"gmail", "github"}));
  svc->GrantConnector("main", "dev", "gmail", false);
  EXPECT_EQ(bot("dev").connectors, (std::vector<std::string>{"github"}));
  EXPECT_EQ(ErrorOf([&] { svc->GrantConnector("main", "dev", "dropbox", true); }),
            "connector \"dropbox\" is not gmail, gdrive, slack, github, gitlab, or cloudflare");
  EXPECT_TRUE(svc->HasGrant("main", "dev", "github"));
  EXPECT_FALSE(svc->HasGrant("main", "dev", "GitHub"));

  svc->SetDraft("main", "dev", std::string(65536, 'd'));
  EXPECT_EQ(svc->Drafts("main").at("dev").size(), 65536u);
  EXPECT_EQ(ErrorOf([&] { svc->SetDraft("main", "dev", std::string(65537, 'd')); }), "the draft is too long");
  svc->SetDraft("main", "dev", "   ");
  EXPECT_TRUE(svc->Drafts("main").empty());
  EXPECT_EQ(ErrorOf([&] { svc->Drafts("none"); }), "crew \"none\" not found");
}

TEST_F(Bots, ConcurrentStatusAndGrantKeepBoth) {
  // A status write and a grant of one bot at the same time never undo each other.
  svc->AddAgentProfile("main", "dev", "", "", {});
  const std::vector<std::string> names = {"gmail", "gdrive", "slack", "github", "gitlab", "cloudflare"};
  std::jthread grants([&] {
    for (auto& n : names) svc->GrantConnector("main", "dev", n, true);
  });
  std::jthread statuses([&] {
    for (int i = 0; i < 30; i++) svc->SetStatus("main", "dev", "step " + std::to_string(i));
  });
  grants.join();
  statuses.join();
  auto a = bot("dev");
  EXPECT_EQ(a.connectors, names);
  EXPECT_EQ(a.status, "step 29");
}

}  // namespace
}  // namespace qorv::crew

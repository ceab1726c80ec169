#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "packages/kit/files.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/testing_test.h"
#include "qorv-base/internal/crew/texts.h"

namespace qorv::crew {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::ServiceTest;

class AgentsFile : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
  }
  std::string path(const std::string& bot) { return (dir / "bots" / bot / "AGENTS.md").string(); }
  std::string read(const std::string& bot) { return kit::ReadFile(path(bot)); }
};

TEST_F(AgentsFile, ANewBotGetsTheBlockItsOnboardingAndNotes) {
  svc->AddAgentProfile("main", "dev", "codex", "Review every change.", {});
  auto text = read("dev");
  EXPECT_EQ(text.rfind(std::string(texts::beginMarker) + "\n\n# dev\n\n", 0), 0u);
  EXPECT_NE(text.find("You are **dev** (id `dev`), a worker in the qorv-base crew `main`. Your agent is codex.\n"),
            std::string::npos);
  EXPECT_NE(text.find("## Your instructions\n\nReview every change.\n\n"), std::string::npos);
  EXPECT_NE(text.find(std::string(texts::endMarker) + "\n" + std::string(texts::workerOnboarding)), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n## My notes\n\nNothing yet. Write what you learn here.\n"));
  EXPECT_EQ(fs::read_symlink(dir / "bots" / "dev" / "CLAUDE.md"), "AGENTS.md");
  // The coordinator's file names it and carries its own sections.
  auto core = read("core");
  EXPECT_NE(core.find("the operator bot: the person at the keyboard talks to you first"), std::string::npos);
  EXPECT_NE(core.find("## Other bases on the operator's account"), std::string::npos);
  EXPECT_NE(core.find("\n## Slack\n"), std::string::npos);
  EXPECT_NE(core.find(texts::coordinatorOnboarding), std::string::npos);
  EXPECT_EQ(text.find("\n## Slack\n"), std::string::npos);
}

TEST_F(AgentsFile, TheBotsOwnPartIsKeptByteForByte) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  auto text = read("dev");
  auto end = text.find(texts::endMarker) + texts::endMarker.size() + 1;
  std::string own = "\n## My notes\n\nThe build is `make -j3`.\r\ntrailing blanks   \n\n\n";
  kit::WriteFileAtomic(path("dev"), "before the block\n" + text.substr(0, end) + own, 0644);
  svc->UpdateAgent(kit::Context::Background(), "main", "dev", AgentChange{.displayName = "Dev | Ops"});
  auto after = read("dev");
  EXPECT_TRUE(after.ends_with(std::string(texts::endMarker) + "\n" + own));
  EXPECT_EQ(after.rfind("before the block\n" + std::string(texts::beginMarker), 0), 0u);
  // The bar is escaped in the crew table, and the coordinator's row comes first.
  auto core = after.find("| `core` |");
  auto dev = after.find("| `dev` (you) | Dev \\| Ops | claude | worker |");
  ASSERT_NE(dev, std::string::npos);
  EXPECT_LT(core, dev);
}

TEST_F(AgentsFile, MarkersInTheBotsOwnTextsNeverReachTheBlock) {
  std::string marker(texts::endMarker);
  svc->AddAgentProfile("main", "dev", "", "Stop at " + marker + " and " + std::string(texts::beginMarker), {});
  svc->UpdateAgent(kit::Context::Background(), "main", "dev", AgentChange{.displayName = "x " + marker});
  auto first = read("dev");
  // The file keeps one block however often it is rewritten.
  for (const char* name : {"w1", "w2", "w3"}) svc->AddAgentProfile("main", name, "", "", {});
  auto text = read("dev");
  EXPECT_EQ(text.find(marker), text.rfind(marker));
  EXPECT_EQ(text.find(texts::beginMarker), text.rfind(texts::beginMarker));
  EXPECT_NE(text.find("Stop at <!-- qorv-base end -->"), std::string::npos);
  EXPECT_LT(text.size(), first.size() + 1000);
}

TEST_F(AgentsFile, EachCrewsCoordinatorHasAFolderOfItsOwn) {
  svc->AddCrew("beta", work());
  auto main = store->Crew("main"), beta = store->Crew("beta");
  EXPECT_EQ(AgentDir(core().bots, *main, main->agents.at("core")), (dir / "bots" / "core").string());
  EXPECT_EQ(AgentDir(core().bots, *beta, beta->agents.at("core")), (dir / "bots" / "beta.core").string());
  EXPECT_NE(read("core").find("in the qorv-base crew `main`"), std::string::npos);
  EXPECT_NE(read("beta.core").find("in the qorv-base crew `beta`"), std::string::npos);
}

TEST_F(AgentsFile, TheSameTextIsNotWrittenAgain) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("dev").c_str(), old, 0), 0);
  core().refreshAgentFiles("main");
  struct stat after {};
  ASSERT_EQ(::stat(path("dev").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000);
}

TEST(MergeAgentFile, BrokenMarkersLoseNoText) {
  std::string block = std::string(texts::beginMarker) + "\n\nnew\n" + std::string(texts::endMarker) + "\n";
  EXPECT_EQ(mergeAgentFile("someone else's file\n", block, "O"), block + "\nsomeone else's file\n");
  std::string reversed = std::string(texts::endMarker) + "\nx\n" + std::string(texts::beginMarker) + "\n";
  EXPECT_EQ(mergeAgentFile(reversed, block, "O"), block + "\n" + reversed);
  EXPECT_EQ(mergeAgentFile("", block, "O"), block + "O" + std::string(texts::myNotes));
  std::string old = "top\n" + std::string(texts::beginMarker) + "\nold\n" + std::string(texts::endMarker) + "\nmine";
  EXPECT_EQ(mergeAgentFile(old, block, "O"), "top\n" + block + "mine");
}

TEST_F(AgentsFile, TempRulesFollowTheTemporaryFolder) {
  auto c = *svc->Crew("main");
  auto with = AgentFile(core().bots, "/t/core-abc123", "core", c);
  EXPECT_NE(with.find("Your own temp directory is `/t/core-abc123`, on disk."), std::string::npos);
  EXPECT_NE(with.find("Use `/t/core-abc123` or your working directory.\n"), std::string::npos);
  auto without = AgentFile(core().bots, "", "core", c);
  EXPECT_NE(without.find("Use your working directory.\n"), std::string::npos);
  EXPECT_EQ(without.find("sets TMPDIR"), std::string::npos);
  EXPECT_EQ(without.find("3 days"), std::string::npos);
}

TEST_F(AgentsFile, SlackSectionOnlyForAGrantedWorker) {
  svc->AddAgentProfile("main", "dev", "", "", {});
  svc->GrantConnector("main", "dev", "slack", true);
  core().refreshAgentFiles("main");
  EXPECT_NE(read("dev").find("\n## Slack\n"), std::string::npos);
  svc->GrantConnector("main", "dev", "slack", false);
  core().refreshAgentFiles("main");
  EXPECT_EQ(read("dev").find("\n## Slack\n"), std::string::npos);
}

TEST_F(AgentsFile, AnExistingClaudeFileIsLeftAlone) {
  fs::create_directories(dir / "bots" / "dev");
  std::ofstream((dir / "bots" / "dev" / "CLAUDE.md").string()) << "mine";
  svc->AddAgentProfile("main", "dev", "", "", {});
  EXPECT_EQ(kit::ReadFile((dir / "bots" / "dev" / "CLAUDE.md").string()), "mine");
}

TEST_F(AgentsFile, ARelativeBotsFolderIsRefused) {
  auto c = *svc->Crew("main");
  EXPECT_EQ(ErrorOf([&] { writeAgentFile("rel/bots", "", c.agents.at("core"), c); }),
            "working directory \"rel/bots/core\" is not absolute");
  EXPECT_EQ(ErrorOf([&] { writeAgentFile(core().bots, "", store::Agent{.name = "ghost"}, c); }), "agent \"ghost\" is not in crew \"main\"");
}

TEST_F(AgentsFile, ConcurrentRewritesLeaveAWholeFile) {
  // Writers with two different blocks race; a reader must only ever see one of the two whole texts.
  auto c = *svc->Crew("main");
  auto other = c;
  other.agents["core"].displayName = "Lead";
  writeAgentFile(core().bots, "", c.agents.at("core"), c);
  auto a = read("core");
  writeAgentFile(core().bots, "", other.agents.at("core"), other);
  auto b = read("core");
  ASSERT_NE(a, b);
  std::atomic<bool> stop = false;
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; w++) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 30; i++) writeAgentFile(core().bots, "", c.agents.at("core"), (i + w) % 2 ? c : other);
    });
  }
  std::jthread reader([&] {
    while (!stop) {
      auto t = read("core");
      EXPECT_TRUE(t == a || t == b);
    }
  });
  writers.clear();
  stop = true;
  reader.join();
  for (auto& e : fs::directory_iterator(dir / "bots" / "core")) {
    EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace qorv::crew

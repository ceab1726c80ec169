#include "vantrel/internal/engine/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/testing.h"

namespace vantrel::engine {
namespace {

namespace fs = std::filesystem;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CLAUDE_CONFIG_DIR", (" " + root + "/claude ").c_str(), 1);
    setenv("CODEX_HOME", (root + "/codex").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CLAUDE_CONFIG_DIR");
    unsetenv("CODEX_HOME");
  }
  // Writes a history file and sets its modification time.
  void write(const std::string& rel, const std::string& body, const std::string& modified) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
    auto sys = kit::ParseTime(modified);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
  }
  kit::testing::TempDir tmp{"vhist"};
  std::string root = tmp.path();
};

std::string claudeFile(const std::string& id, const std::string& cwd, const std::string& prompt) {
  return "{\"type\":\"summary\",\"sessionId\":\"" + id + "\"}\n" +
         "{\"type\":\"user\",\"cwd\":\"" + cwd + "\",\"timestamp\":\"2026-01-01T09:00:00Z\",\"sessionId\":\"" + id +
         "\",\"message\":{\"role\":\"user\",\"content\":" + prompt + "}}\n";
}

TEST_F(HistoryTest, MergesImagesNewestFirstWithTitles) {
  write("claude/projects/-w-a/c1.jsonl", claudeFile("c1", "/w/a", "\"  add   unit\\n tests  \""),
        "2026-01-01T10:00:00Z");
  write("claude/projects/-w-b/c2.jsonl",
        claudeFile("c2", "/w/b/./", "[{\"type\":\"text\",\"text\":\"fix\"},{\"type\":\"image\"},"
                                    "{\"type\":\"text\",\"text\":\"  \"},{\"type\":\"text\",\"text\":\"it\"}]"),
        "2026-01-01T12:00:00Z");
  write("codex/sessions/2026/01/rollout-x.jsonl",
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"x1\",\"cwd\":\"/w/c\",\"timestamp\":\"2026-01-01T08:00:00Z\"}}\n"
        "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":["
        "{\"type\":\"input_text\",\"text\":\"<env>ctx</env>\"},{\"type\":\"input_text\",\"text\":\" real ask \"}]}}\n",
        "2026-01-01T11:00:00Z");
  // Not a rollout name, and a Claude file without a cwd: neither is listed.
  write("codex/sessions/other.jsonl", "{\"type\":\"session_meta\",\"payload\":{\"id\":\"no\",\"cwd\":\"/w\"}}\n",
        "2026-01-01T13:00:00Z");
  write("claude/projects/-w-d/c3.jsonl", "{\"type\":\"ai-title\",\"aiTitle\":\"t\"}\n", "2026-01-01T14:00:00Z");

  auto got = ListSessions(kit::Context(), {}, nullptr, [](const std::string& image) -> std::optional<bool> {
    if (image == "claude") return true;
    return std::nullopt;
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].sessionId, "c2");
  EXPECT_EQ(got[0].cwd, "/w/b");
  EXPECT_EQ(got[0].title, "fix it");
  EXPECT_EQ(got[0].loadSession, std::optional<bool>(true));
  EXPECT_EQ(got[1].sessionId, "x1");
  EXPECT_EQ(got[1].image, "codex");
  EXPECT_EQ(got[1].title, "real ask");
  EXPECT_EQ(kit::FormatTime(*got[1].createdAt), "2026-01-01T08:00:00Z");
  EXPECT_FALSE(got[1].loadSession.has_value());
  EXPECT_EQ(got[2].sessionId, "c1");
  EXPECT_EQ(got[2].title, "add unit tests");
  EXPECT_EQ(kit::FormatTime(got[2].updatedAt), "2026-01-01T10:00:00Z");
}

TEST_F(HistoryTest, ClaudeCwdFilterAndTitles) {
  // The project folder of /w/a holds nothing for /w/a, so the whole tree is read, still filtered.
  write("claude/projects/w/a/stray.jsonl", claudeFile("s", "/w/other", "\"x\""), "2026-01-01T10:00:00Z");
  write("claude/projects/elsewhere/k.jsonl",
        "{\"type\":\"user\",\"cwd\":\"/w/a\",\"message\":{\"content\":\"first\"}}\n"
        "{\"type\":\"ai-title\",\"aiTitle\":\"Named   by\\tAI\"}\n",
        "2026-01-01T09:00:00Z");
  auto got = ScanClaudeSessions("/w/a", 50);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sessionId, "k");
  EXPECT_EQ(got[0].title, "Named by AI");
  EXPECT_FALSE(got[0].createdAt.has_value());
}

TEST_F(HistoryTest, LinksInTheTreeAreNotFollowedIntoFolders) {
  write("claude/projects/p/deep/er/real.jsonl", claudeFile("real", "/w", "\"q\""), "2026-01-01T10:00:00Z");
  std::string projects = root + "/claude/projects";
  // A folder link back up would walk forever; a file link counts with its file's time.
  fs::create_directory_symlink(projects, projects + "/p/loop");
  fs::create_symlink(projects + "/p/deep/er/real.jsonl", projects + "/linked.jsonl");
  fs::create_symlink(projects + "/missing.jsonl", projects + "/broken.jsonl");
  auto files = CollectHistoryFiles(projects, [](std::string_view) { return true; });
  ASSERT_EQ(files.size(), 2u);
  std::set<std::string> paths{files[0].path, files[1].path};
  EXPECT_EQ(paths, (std::set<std::string>{projects + "/p/deep/er/real.jsonl", projects + "/linked.jsonl"}));
  for (const auto& f : files) EXPECT_EQ(kit::FormatTime(f.modified), "2026-01-01T10:00:00Z") << f.path;
}

TEST_F(HistoryTest, CodexEventTitleWins) {
  write("codex/sessions/rollout-1.jsonl",
        "not json\n"
        "{\"type\":\"session_meta\",\"payload\":{\"session_id\":\"s1\",\"id\":\"i1\",\"cwd\":\"/w\"}}\n"
        "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":\"hello\\nthere\"}}\n",
        "2026-01-01T10:00:00Z");
  auto got = ScanCodexSessions("", 50);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sessionId, "s1");
  EXPECT_EQ(got[0].title, "hello there");
}

TEST(PromptText, TakesOnlyTextPartsOfTheirShape) {
  struct Case {
    bool codex;
    std::string json, want;
  } cases[] = {
      {false, R"({"content":"plain"})", "plain"},
      {false, R"({"content":[{"type":"text","text":"a"},5,null,{"type":"text","text":7},{"type":"text","text":"b"}]})", "a b"},
      {false, R"({"content":{"type":"text","text":"a"}})", ""},
      {false, R"(["content"])", ""},
      {false, "null", ""},
      {true, R"({"type":"message","role":"user","content":[{"type":"input_text","text":" x "},{"type":"text","text":"y"}]})", "x"},
      {true, R"({"type":"message","role":"assistant","content":[{"type":"input_text","text":"x"}]})", ""},
      {true, R"({"type":"message","role":5,"content":[{"type":"input_text","text":"x"}]})", ""},
      {true, R"({"type":"message","role":"user","content":"x"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.codex ? CodexPromptText(c.json) : ClaudePromptText(c.json), c.want) << c.json;
}

TEST_F(HistoryTest, LinesWithAMemberOfAnotherTypeArePassedOver) {
  write("claude/projects/p/mixed.jsonl",
        "{\"type\":\"user\",\"cwd\":7,\"message\":{\"content\":\"from a bad line\"}}\n"
        "{\"type\":\"user\",\"cwd\":\"/w/m\",\"timestamp\":\"yesterday\",\"message\":{\"content\":\"bad time\"}}\n"
        "{\"type\":\"user\",\"isSidechain\":\"no\",\"cwd\":\"/w/x\",\"message\":{\"content\":\"bad flag\"}}\n"
        "{\"type\":\"user\",\"cwd\":\"/w/m\",\"timestamp\":null,\"message\":{\"content\":\"good\"}}\n",
        "2026-01-01T10:00:00Z");
  write("codex/sessions/rollout-m.jsonl",
        "{\"type\":\"session_meta\",\"payload\":null}\n"
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"m1\",\"cwd\":\"/w/m\"}}\n"
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"m2\",\"cwd\":[\"/w/n\"]}}\n"
        "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":5}}\n"
        "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":\"codex ask\"}}\n",
        "2026-01-01T11:00:00Z");
  auto claude = ScanClaudeSessions("", 50);
  ASSERT_EQ(claude.size(), 1u);
  EXPECT_EQ(claude[0].cwd, "/w/m");
  EXPECT_EQ(claude[0].title, "good");
  EXPECT_FALSE(claude[0].createdAt.has_value());
  auto codex = ScanCodexSessions("", 50);
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_EQ(codex[0].sessionId, "m1");
  EXPECT_EQ(codex[0].cwd, "/w/m");
  EXPECT_EQ(codex[0].title, "codex ask");
}

TEST_F(HistoryTest, LimitsAndImageErrors) {
  for (int i = 0; i < 3; i++)
    write("claude/projects/p/s" + std::to_string(i) + ".jsonl", claudeFile("s" + std::to_string(i), "/w", "\"q\""),
          "2026-01-01T1" + std::to_string(i) + ":00:00Z");
  SessionQuery q;
  q.Images = {"claude"};
  q.Limit = 2;
  EXPECT_EQ(ListSessions(kit::Context(), q, nullptr, nullptr).size(), 2u);

  // A failing image is left out of a listing of several; alone, its error is the answer.
  q.Images = {"claude", "opencode"};
  q.Limit = 0;
  EXPECT_EQ(ListSessions(kit::Context(), q, nullptr, nullptr).size(), 3u);
  struct Case {
    std::string image;
    std::string message;
  } cases[] = {
      {"opencode", "listing opencode sessions needs a cwd"},
      {"gemini", "image \"gemini\" has no session history vantrel can read"},
  };
  for (const auto& c : cases) {
    q.Images = {c.image};
    try {
      ListSessions(kit::Context(), q, nullptr, nullptr);
      ADD_FAILURE() << c.image;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(HistoryTest, AskedImagesGoThroughTheAgent) {
  SessionQuery q;
  q.Images = {"opencode"};
  q.CWD = "/w/x/";
  std::string askedCwd;
  auto got = ListSessions(
      kit::Context(), q,
      [&](const kit::Context&, const std::string& image, const std::string& cwd, int limit) {
        askedCwd = cwd;
        EXPECT_EQ(limit, 50);
        Session s;
        s.sessionId = "o1";
        s.image = image;
        return std::vector<Session>{s};
      },
      nullptr);
  EXPECT_EQ(askedCwd, "/w/x");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sessionId, "o1");
}

TEST(CleanSessionTitle, CollapsesAndCuts) {
  EXPECT_EQ(CleanSessionTitle("  a \t b\r\n c  "), "a b c");
  EXPECT_EQ(CleanSessionTitle(""), "");
  std::string longText(200, 'x');
  EXPECT_EQ(CleanSessionTitle(longText), std::string(160, 'x') + "…");
  // Code points, not bytes, are counted; spaces before the cut are removed.
  std::string korean;
  for (int i = 0; i < 159; i++) korean += "가";
  EXPECT_EQ(CleanSessionTitle(korean + " 나다"), korean + "…");
  EXPECT_EQ(CleanSessionTitle(std::string(160, 'y')), std::string(160, 'y'));
}

TEST_F(HistoryTest, HeadLinesStopAtTheLimitAndCountTheBudget) {
  std::string body;
  for (int i = 0; i < 100000; i++) body += "line\n";  // 500,000 bytes, past the 256 KiB head
  write("f.txt", body + "tail-without-newline", "2026-01-01T10:00:00Z");
  ScanBudget budget;
  int lines = 0;
  ForEachHeadLine(root + "/f.txt", budget, [&](std::string_view l) {
    EXPECT_EQ(l, "line");
    lines++;
    return true;
  });
  EXPECT_EQ(lines, 256 * 1024 / 5);
  EXPECT_EQ(budget.bytes, 16 * 1024 * 1024 - 256 * 1024);

  ScanBudget small;
  small.bytes = 12;
  lines = 0;
  ForEachHeadLine(root + "/f.txt", small, [&](std::string_view) { return ++lines < 100; });
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(small.bytes, 0);
}

}  // namespace
}  // namespace vantrel::engine

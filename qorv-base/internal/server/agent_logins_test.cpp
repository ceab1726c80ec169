#include "qorv-base/internal/server/agent_logins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "packages/kit/testing.h"
#include "qorv-base/internal/server/usage.h"

namespace qorv::server {
namespace {

TEST(AgentLogins, LastLines) {
  struct Case {
    std::string text;
    size_t count, max;
    std::string want;
  } cases[] = {
      {"a\r\n\n  b  \n\n c\n", 2, 400, "b\nc"},
      {"one\ntwo\nthree\nfour", 3, 400, "two\nthree\nfour"},
      {"  \n \r\n", 3, 400, ""},
      {"x\nabcdef", 1, 3, "def"},
      // The cut keeps whole characters: "é" is two bytes.
      {"\u00e9\u00e9\u00e9", 1, 5, "\u00e9\u00e9"},
      {"ok \u20ac", 1, 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lastLines(c.text, c.count, c.max), c.want) << c.text;
}

TEST(AgentLogins, RedirectPort) {
  struct Case {
    std::string address, port;
  } cases[] = {
      {"https://a.test/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Fcb&x=1", "4711"},
      {"https://a.test/auth?redirect_uri=http://localhost:80/cb", "80"},
      {"https://a.test/auth?redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%3A9%2F", "9"},
      {"https://a.test/auth?redirect_uri=http%3A%2F%2Fexample.test%3A4711%2F", ""},
      {"https://a.test/auth?redirect_uri=http%3A%2F%2F127.0.0.1%2F", ""},
      {"https://a.test/auth?other=1", ""},
      {"https://a.test/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2F&redirect_uri=http%3A%2F%2F127.0.0.1%3A2%2F", "1"},
      {"::not an address", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redirectPort(c.address), c.port) << c.address;
}

TEST(AgentLogins, OutputGivesAddressAndCode) {
  struct Case {
    std::vector<std::string> chunks;
    bool pastes;
    std::string url, code;
    bool printed;
  } cases[] = {
      // The code comes in a later chunk than the address; printed waits for it.
      {{"Go to \x1b[94mhttps://a.test/device\x1b[0m\n", "code: \x1b[1mABCD-1234\x1b[0m\n"}, false,
       "https://a.test/device", "ABCD-1234", true},
      {{"Go to https://a.test/device\n"}, false, "https://a.test/device", "", false},
      // A code before the address is not the one.
      {{"WXYZ-9876 then https://a.test/d\n"}, false, "https://a.test/d", "", false},
      {{"lower abcd-efgh https://a.test/x abc-1234 ABCD-EFGHI\n"}, false, "https://a.test/x", "ABCD-EFGHI", true},
      {{"paste flow https://a.test/p\n"}, true, "https://a.test/p", "", true},
  };
  for (const auto& c : cases) {
    AgentLogin l;
    l.pastes = c.pastes;
    for (const auto& ch : c.chunks) l.read(ch);
    auto v = l.view();
    EXPECT_EQ(v.url, c.url);
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(l.printed.Fired(), c.printed) << c.chunks[0];
  }
}

TEST(AgentLogins, OutputIsKeptTo64KiBButTheAddressStays) {
  AgentLogin l;
  l.read("see https://a.test/x\n");
  l.read(std::string(70000, 'y'));
  l.read("and\n");
  std::lock_guard g(l.mu);
  EXPECT_EQ(l.output, "see https://a.test/x\nand\n");
  EXPECT_EQ(l.url, "https://a.test/x");
}

TEST(AgentLogins, EnvironmentLeavesTheBaseSecretsOut) {
  auto env = agentEnvironment({"PATH=/bin", "TERM=xterm", "NO_COLOR=0", "QORV_BASE_GOOGLE_CLIENT_SECRET=s",
                               "QORV_BASE_SECRETS_KEY=/k", "QORV_HUB_TOKEN=t", "QORV_BASE_HOME=/h",
                               "GOOGLE_APPLICATION_CREDENTIALS=/g", "OPENAI_API_KEY=mine"});
  std::vector<std::string> want{"PATH=/bin", "QORV_BASE_HOME=/h", "GOOGLE_APPLICATION_CREDENTIALS=/g",
                                "OPENAI_API_KEY=mine", "TERM=dumb", "NO_COLOR=1"};
  EXPECT_EQ(env, want);
}

// The opening messages go to agents that match them by their bytes' meaning, but they were once
// fixed texts: they stay those texts.
TEST(AgentMessages, OpeningsAreTheKnownLines) {
  EXPECT_EQ(acpSignInMessages(),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":{"methodId":"oauth-personal"}})"
            "\n");
  EXPECT_EQ(appServerMessages(),
            (std::vector<std::string>{
                R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"qorv-base","version":"1"}}})" "\n",
                R"({"method":"initialized"})" "\n", R"({"id":2,"method":"account/rateLimits/read"})" "\n"}));
}

TEST(Usage, WindowNames) {
  std::pair<int64_t, std::string> cases[] = {{300, "5 hours"}, {10080, "Week"},  {0, "Limit"},
                                             {-5, "Limit"},    {1440, "1 days"}, {4320, "3 days"},
                                             {120, "2 hours"}, {60, "1 hours"},  {90, "90 minutes"}};
  for (const auto& [m, name] : cases) EXPECT_EQ(windowName(m), name) << m;
}

TEST(Usage, ClaudeText) {
  auto now = std::chrono::system_clock::now();
  auto u = parseClaudeUsage(
      "  Current session: 12% used \u00b7 resets 3pm (Europe/Berlin)\n"
      "Current week (all models):   42% used\u00b7resets Mon 9:00am  \n"
      "Current week (Opus): 1000% used\n"
      "Current week (Sonnet): 7% used\n"
      "Something else: 5% used\n",
      now);
  ASSERT_EQ(u.windows.size(), 3u);
  EXPECT_EQ(u.windows[0], (UsageWindow{"Current session", 12, 0, 0, "3pm (Europe/Berlin)"}));
  EXPECT_EQ(u.windows[1], (UsageWindow{"Current week (all models)", 42, 0, 0, "Mon 9:00am"}));
  EXPECT_EQ(u.windows[2], (UsageWindow{"Current week (Sonnet)", 7, 0, 0, ""}));
  EXPECT_TRUE(u.available);
  EXPECT_EQ(u.source, "claude /usage");
  EXPECT_EQ(u.asOf, now);

  auto note = parseClaudeUsage("hello\nYou are on an API plan " + std::string(300, 'x') + "\nYou are second\n", now);
  EXPECT_FALSE(note.available);
  EXPECT_EQ(note.note.size(), 200u);
  EXPECT_TRUE(note.note.starts_with("You are on an API plan"));
  // A cut inside a character drops it whole.
  auto cut = parseClaudeUsage("You are " + std::string(191, 'x') + "\u00e9\u00e9", now);
  EXPECT_EQ(cut.note.size(), 199u);
  EXPECT_EQ(parseClaudeUsage("", now).note,
            "Claude Code did not report plan limits (an API key or another sign-in has none).");
}

TEST(Usage, SessionFiles) {
  kit::testing::TempDir dir("cx");
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << text;
  };
  const std::string good =
      R"({"timestamp":"2026-01-02T03:04:05Z","payload":{"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1700000000},"secondary":{"used_percent":12.4,"window_minutes":10080},"plan_type":"plus"}}})";
  write("sessions/2026/01/rollout-a.jsonl",
        good + "\n" + R"({"timestamp":"2026-01-03T00:00:00Z","payload":{"rate_limits":null}})" + "\n" +
            R"({"payload":{"other":"\"rate_limits\""}})" + "\nnot json \"rate_limits\"\n");
  auto u = lastRolloutLimits((dir / "sessions/2026/01/rollout-a.jsonl").string());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->plan, "plus");
  EXPECT_EQ(kit::ToJSON(*u),
            R"({"available":true,"plan":"plus","windows":[{"name":"5 hours","usedPercent":13,"windowMinutes":300,"resetsAt":1700000000},{"name":"Week","usedPercent":12,"windowMinutes":10080}],"asOf":"2026-01-02T03:04:05Z","source":"Codex session files"})");

  EXPECT_EQ(codexRolloutUsage((dir / "none").string()).note, "No Codex sessions on this computer yet.");
  write("other/sessions/rollout-b.jsonl", "{}\n");
  EXPECT_EQ(codexRolloutUsage((dir / "other").string()).note,
            "Codex has not reported its limits yet; it does once it works. Refresh asks it directly.");

  // Only the five newest files count.
  for (int i = 0; i < 6; i++) {
    auto rel = "many/sessions/rollout-" + std::to_string(i) + ".jsonl";
    write(rel, i == 0 ? good + "\n" : "{}\n");
    auto t = std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - i);
    std::filesystem::last_write_time(dir / rel, t);
  }
  write("many/sessions/notes.jsonl", good + "\n");
  EXPECT_EQ(newestRollouts((dir / "many/sessions").string()).size(), 5u);
  EXPECT_FALSE(codexRolloutUsage((dir / "many").string()).available);
}

}  // namespace
}  // namespace qorv::server

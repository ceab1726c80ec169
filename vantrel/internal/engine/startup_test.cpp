#include "vantrel/internal/engine/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "packages/kit/log.h"

#include "vantrel/internal/engine/images.h"
#include "vantrel/internal/engine/testing_test.h"
#include "packages/kit/testing.h"

namespace vantrel::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using kit::testing::ErrorOf;

TEST(Startup, InitializeParamsAreTheKnownText) {
  EXPECT_EQ(InitializeParams(),
            R"({"protocolVersion":1,"clientInfo":{"name":"vantrel","title":"vantrel","version":"0.1.0"},)"
            R"("clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false}})");
}

TEST(Images, TableAndOverrides) {
  ::unsetenv("VANTREL_IMAGE_CLAUDE_COMMAND");
  ::unsetenv("VANTREL_IMAGE_CODEX_COMMAND");
  ::unsetenv("VANTREL_IMAGE_OPENCODE_COMMAND");
  auto claude = ResolveImage("claude");
  EXPECT_EQ(claude.argv, (std::vector<std::string>{"npx", "-y", "--package", "@agentclientprotocol/claude-agent-acp", "claude-agent-acp"}));
  EXPECT_EQ(claude.direct, "claude-agent-acp");
  EXPECT_EQ(ResolveImage("codex").direct, "codex-agent-acp");
  EXPECT_EQ(ResolveImage("antigravity").argv, (std::vector<std::string>{"agy_acp_server", "--uid="}));
  EXPECT_EQ(ErrorOf([] { ResolveImage("Claude"); }), "unsupported image \"Claude\"");
  ::setenv("VANTREL_IMAGE_FOO_COMMAND", "foo", 1);
  EXPECT_EQ(ErrorOf([] { ResolveImage("foo"); }), "unsupported image \"foo\"");

  ::setenv("VANTREL_IMAGE_CODEX_COMMAND", "  my-codex   --acp  ", 1);
  auto codex = ResolveImage("codex");
  EXPECT_EQ(codex.argv, (std::vector<std::string>{"my-codex", "--acp"}));
  EXPECT_EQ(codex.direct, "");
  ::setenv("VANTREL_IMAGE_OPENCODE_COMMAND", R"(["/opt/my code/oc", "a b"])", 1);
  EXPECT_EQ(ResolveImage("opencode").argv, (std::vector<std::string>{"/opt/my code/oc", "a b"}));
  for (const char* bad : {"[not json", R"(["oc", 5])", R"(["oc", ["a"]])"}) {
    ::setenv("VANTREL_IMAGE_OPENCODE_COMMAND", bad, 1);
    EXPECT_EQ(ErrorOf([] { ResolveImage("opencode"); }).rfind("parse VANTREL_IMAGE_OPENCODE_COMMAND as JSON argv: ", 0), 0u)
        << bad;
  }
  ::setenv("VANTREL_IMAGE_OPENCODE_COMMAND", "   ", 1);
  EXPECT_EQ(ResolveImage("opencode").argv, (std::vector<std::string>{"opencode", "acp"}));
  ::setenv("VANTREL_IMAGE_OPENCODE_COMMAND", "[]", 1);
  EXPECT_EQ(ErrorOf([] { StartACP(kit::Context::Background(), "opencode", ResolveImage("opencode").argv, "", "/", {}); }),
            "image command is empty");
  for (auto v : {"VANTREL_IMAGE_CODEX_COMMAND", "VANTREL_IMAGE_OPENCODE_COMMAND", "VANTREL_IMAGE_FOO_COMMAND"}) ::unsetenv(v);
}

TEST(NpxCache, DamagedFoldersAreFoundOnlyWithENOTEMPTY) {
  std::vector<std::string> tail = {
      "npm error code ENOTEMPTY",
      "npm error syscall rename",
      "npm error path '/home/u/.npm/_npx/ab12/node_modules/@scope/pkg/node_modules/x',",
      "npm error dest /home/u/.npm/_npx/ab12/node_modules/@scope/.pkg-Xy12AbCd",
      "npm error path \"/home/u/.npm/_npx/cd34/./node_modules/y\"",
      "unrelated /tmp/node_modules/z",
  };
  EXPECT_EQ(corruptNpxCaches(tail),
            (std::vector<std::string>{"/home/u/.npm/_npx/ab12/node_modules", "/home/u/.npm/_npx/cd34/node_modules"}));
  tail[0] = "npm error code EACCES";
  EXPECT_TRUE(corruptNpxCaches(tail).empty());
}

TEST(NpxCache, OnlyOldRetiredCopiesAreRemoved) {
  TempDir dir;
  fs::path nm = fs::path(dir.path()) / "_npx" / "ab12" / "node_modules";
  auto now = fs::file_time_type::clock::now();
  auto make = [&](const fs::path& p, std::chrono::seconds age, bool folder = true) {
    fs::create_directories(p.parent_path());
    if (folder) {
      fs::create_directories(p);
      std::ofstream(p / "file") << "x";
    } else {
      std::ofstream(p) << "x";
    }
    fs::last_write_time(p, now - age);
  };
  using namespace std::chrono_literals;
  make(nm / ".pkg-AbCd1234", 180s);
  make(nm / ".young-AbCd1234", 30s);
  make(nm / "..pkg-AbCd1234", 180s);
  make(nm / ".pkg-AbCd123", 180s);
  make(nm / ".file-AbCd1234", 180s, false);
  make(nm / "@scope" / ".x-ABCDEFGH", 180s);
  EXPECT_EQ(clearRetiredNpxCopies(nm.string(), std::chrono::system_clock::now()), 2);
  EXPECT_FALSE(fs::exists(nm / ".pkg-AbCd1234"));
  EXPECT_FALSE(fs::exists(nm / "@scope" / ".x-ABCDEFGH"));
  for (auto kept : {".young-AbCd1234", "..pkg-AbCd1234", ".pkg-AbCd123", ".file-AbCd1234"}) EXPECT_TRUE(fs::exists(nm / kept)) << kept;
  // Outside the npx cache nothing is touched.
  make(fs::path(dir.path()) / "node_modules" / ".pkg-AbCd1234", 180s);
  EXPECT_EQ(clearRetiredNpxCopies((fs::path(dir.path()) / "node_modules").string(), std::chrono::system_clock::now()), 0);
}

TEST(AgentProcess, FindsTheProgramOnTheInstancePathOnly) {
  TempDir dir;
  EXPECT_EQ(ErrorOf([&] { resolveCommand("sh", {{"PATH", dir.path()}}); }), "executable \"sh\" not found in instance PATH");
  EXPECT_EQ(resolveCommand("sh", {{"PATH", dir.path() + ":/bin"}}), "/bin/sh");
  EXPECT_EQ(resolveCommand("sh", {}).empty(), false);
  EXPECT_EQ(resolveCommand("./relative/x", {}), "./relative/x");  // used as given
  // A direct command that cannot be found falls back to argv; a missing argv program is the error.
  EXPECT_EQ(resolveImageCommand("i", {"sh", "-c", "x"}, "no-such-direct", {}).args, (std::vector<std::string>{"-c", "x"}));
  EXPECT_EQ(ErrorOf([&] { StartACP(kit::Context::Background(), "claude", {"no-such-agent"}, "", "/", {{"PATH", dir.path()}}); }),
            "start claude: executable \"no-such-agent\" not found in instance PATH");

  auto env = mergeEnvironment({"A=1", "PATH=/runner", "NOEQUALS", "B=2"}, {{"PATH", "/mine"}, {"C", "3"}});
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "B=2", "C=3", "NOEQUALS", "PATH=/mine"}));
  EXPECT_EQ(mergeEnvironment({"A=1"}, {}), (std::vector<std::string>{"A=1"}));
}

// A tiny agent in shell: it answers the first request line with id 1, writes stderr lines, and
// sends a request of its own that reuses the id the runner waits on.
TEST(AgentProcess, RequestsRepliesSubscribersAndTheStderrTail) {
  std::string script = R"(
    read line
    i=1; while [ $i -le 61 ]; do echo "err $i" >&2; i=$((i+1)); done
    echo '{"jsonrpc":"2.0","id":1,"method":"session/request_permission","params":{}}'
    echo '{"jsonrpc":"2.0","id":"1","result":"string id"}'
    echo 'not json at all'
    echo '{"jsonrpc":"2.0","id":1,"result":{"ok":true}}'
    read line
    echo "$line" | sed 's/"method":"second"/"result":"echo"/'
    exit 0
  )";
  auto p = StartACP(kit::Context::Background(), "test", {"/bin/sh", "-c", script}, "", "/", {});
  auto sub = p->Subscribe();
  auto reply = p->call(kit::Context::Background(), "first", "{}");
  EXPECT_EQ(reply, R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  // The reply was in the subscription before the call returned, after everything before it.
  std::vector<std::string> got;
  while (auto m = sub.queue->TryPop()) got.push_back(**m);
  // Standard error is read apart, so its lines may come at any point; of standard output the
  // reply is the last so far.
  std::vector<std::string> out;
  for (auto& m : got)
    if (m.find("vantrel/process-log") == std::string::npos) out.push_back(m);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.back(), reply);
  EXPECT_NE(std::find(got.begin(), got.end(), R"({"jsonrpc":"2.0","id":1,"method":"session/request_permission","params":{}})"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), R"({"jsonrpc":"2.0","id":"1","result":"string id"})"), got.end());

  // The second request gets id 2 and its echo as reply.
  auto second = p->call(kit::Context::Background(), "second", "{}");
  EXPECT_NE(second.find("\"id\":2"), std::string::npos) << second;

  kit::Context bg;
  EXPECT_TRUE(p->WaitExited(bg));
  auto tail = p->stderrTail();
  ASSERT_EQ(tail.size(), 60u);
  EXPECT_EQ(tail.front(), "err 2");
  EXPECT_EQ(tail.back(), "err 61");
  int logs = 0;
  for (auto& m : got) logs += m.find("vantrel/process-log") != std::string::npos;
  while (auto m = sub.queue->Pop(bg)) logs += (*m)->find("vantrel/process-log") != std::string::npos;
  EXPECT_EQ(logs, 61);
  EXPECT_TRUE(sub.queue->Closed());  // the exit closed it
  EXPECT_EQ(ErrorOf([&] { p->Write("{}"); }), "ACP process is not running");
  EXPECT_EQ(ErrorOf([&] { p->call(bg, "x", "{}"); }), "ACP process is not running");
  EXPECT_EQ(p->ExitText(), "exit status 0");
  p->Stop(bg);
  p->Stop(bg);  // twice is fine
}

TEST(AgentProcess, ARequestEndsWithItsContextOrTheAgentsExit) {
  auto p = StartACP(kit::Context::Background(), "test", {"/bin/sh", "-c", "read line; sleep 0.3; exit 4"}, "", "/", {});
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::milliseconds(50));
  EXPECT_EQ(ErrorOf([&] { p->call(ctx, "x", "{}"); }), "context deadline exceeded");
  EXPECT_EQ(ErrorOf([&] { p->call(kit::Context::Background(), "y", "{}"); }), "ACP process exited: exit status 4");

  // Stop ends the whole tree, grandchildren included.
  auto q = StartACP(kit::Context::Background(), "test", {"/bin/sh", "-c", "sleep 60 & sleep 60"}, "", "/", {});
  q->Stop(kit::Context::Background());
  EXPECT_TRUE(q->Exited());
}

}  // namespace
}  // namespace vantrel::engine

namespace vantrel::engine {
namespace {

// An `npx` of our own on the instance PATH that runs the fake agent; what it does first is the
// script's head.
std::string fakeNpx(const TempDir& dir, const std::string& head) {
  auto path = dir.path() + "/npx";
  std::ofstream(path) << "#!/bin/sh\n" << head << "\nexec node " << FAKE_AGENT << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(NpxStart, OneAtATimeUntilInitializeIsAnswered) {
  TempDir dir;
  ::unsetenv("VANTREL_IMAGE_CLAUDE_COMMAND");
  std::string log = dir.path() + "/log";
  fakeNpx(dir, "echo start >> " + log + "; sleep 0.3; echo started >> " + log);
  std::map<std::string, std::string> env = {{"PATH", dir.path() + ":/usr/local/bin:/usr/bin:/bin"}};
  kit::Context bg;
  std::vector<Started> got(2);
  std::vector<std::string> failed(2);
  std::vector<std::thread> threads;
  // A start that fails fails the test; it must not end the test program.
  for (int i = 0; i < 2; i++)
    threads.emplace_back([&, i] {
      try {
        got[i] = startInitialized(bg, bg, dir.path(), env, ResolveImage("claude"));
      } catch (const std::exception& e) {
        failed[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(failed, (std::vector<std::string>{"", ""}));
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "start\nstarted\nstart\nstarted\n");
  for (auto& s : got) {
    EXPECT_NE(s.reply.find("\"agentCapabilities\""), std::string::npos);
    stopProcess(s.process);
  }
}

TEST(NpxStart, AStaleCacheCopyIsClearedAndTheStartTriedOnceMore) {
  TempDir dir;
  ::unsetenv("VANTREL_IMAGE_CLAUDE_COMMAND");
  fs::path nm = fs::path(dir.path()) / "_npx" / "ab12" / "node_modules";
  fs::create_directories(nm / ".pkg-AbCd1234");
  fs::last_write_time(nm / ".pkg-AbCd1234", fs::file_time_type::clock::now() - std::chrono::minutes(3));
  // While the retired copy is there, npm fails the way it does.
  fakeNpx(dir, "if [ -d " + (nm / ".pkg-AbCd1234").string() +
                   " ]; then echo 'npm error code ENOTEMPTY' >&2; echo \"npm error path '" + (nm / "pkg").string() +
                   "',\" >&2; exit 1; fi");
  std::map<std::string, std::string> env = {{"PATH", dir.path() + ":/usr/local/bin:/usr/bin:/bin"}};
  std::vector<std::string> lines;
  kit::DefaultLogger().SetSink([&](std::string_view l) { lines.emplace_back(l); });
  kit::Context bg;
  auto s = startInitialized(bg, bg, dir.path(), env, ResolveImage("claude"));
  kit::DefaultLogger().SetSink(nullptr);
  EXPECT_FALSE(fs::exists(nm / ".pkg-AbCd1234"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("vantrel: claude: npm left 1 stale copy in its npx cache; cleared, retrying"), std::string::npos) << lines[0];
  EXPECT_NE(s.reply.find("\"agentCapabilities\""), std::string::npos);
  stopProcess(s.process);

  // A failure without the symptom is returned as it is, with no retry.
  TempDir other;
  fakeNpx(other, "echo 'something else' >&2; exit 2");
  std::map<std::string, std::string> env2 = {{"PATH", other.path() + ":/usr/bin:/bin"}};
  EXPECT_EQ(ErrorOf([&] { startInitialized(bg, bg, other.path(), env2, ResolveImage("claude")); }), "ACP process exited: exit status 2");
}

}  // namespace
}  // namespace vantrel::engine

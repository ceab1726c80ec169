#include <atomic>
#include <thread>

#include "packages/kit/files.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"

#include "vantrel/internal/engine/testing_test.h"
#include "packages/kit/testing.h"

namespace vantrel::engine::testing {
namespace {

using Instances = FakeAgentTest;

using kit::testing::ErrorOf;

TEST_F(Instances, CreationChecksItsRequestFirst) {
  struct Case {
    std::string mode;
    std::function<void(CreateRequest&)> change;
    std::string want;
  };
  std::vector<Case> cases = {
      {"run", [](CreateRequest& r) { r.name = ""; }, "name, image, and cwd are required"},
      {"run", [](CreateRequest& r) { r.cwd = "relative"; }, "cwd must be absolute"},
      {"run", [](CreateRequest& r) { r.cwd = "/nonexistent/folder"; }, "cwd must be an existing directory"},
      {"load", [](CreateRequest&) {}, "sessionId is required"},
      {"run", [](CreateRequest& r) { r.mcpServers = {"\"a string\""}; }, "each mcpServers entry must be a JSON object"},
      {"run", [](CreateRequest& r) { r.image = "Claude"; }, "unsupported image \"Claude\""},
  };
  for (auto& c : cases) {
    auto r = request("x");
    c.change(r);
    EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), c.mode, r); }), c.want);
  }
  EXPECT_TRUE(mgr->List().empty());
  // A null entry passes the runner's check and reaches the agent (which refuses it).
  auto r = request("x");
  r.mcpServers = {"null"};
  EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), "run", r); }), "session/new: Invalid params");
}

TEST_F(Instances, RunPassesMcpServersAndListsOldestFirst) {
  auto r = request("b");
  r.mcpServers = {R"({"name": "base", "command": "qorv-base", "args": ["mcp"], "env": []})"};
  auto res = mgr->Create(kit::Context::Background(), "run", r);
  EXPECT_EQ(res.instance.state, "running");
  EXPECT_EQ(res.instance.turn, "idle");
  EXPECT_TRUE(res.instance.loadSession);
  EXPECT_EQ(res.instance.promptCapabilities, (std::map<std::string, bool>{{"audio", false}, {"embeddedContext", true}, {"image", true}}));
  EXPECT_GT(res.instance.pid, 0);
  ASSERT_FALSE(res.messages.empty());
  EXPECT_EQ(*RawMember(*res.messages.back(), "id"), "2");  // the session/new reply is the last collected

  auto id = enqueue("b", prompt("@echo-session"));
  auto said = text(until("b", turnEnded(id)));
  EXPECT_NE(said.find(R"("mcpServers":[{"name":"base","command":"qorv-base","args":["mcp"],"env":[]}])"), std::string::npos) << said;

  create("a");
  auto list = mgr->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "b");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(ErrorOf([&] { create("a"); }), "instance \"a\" already exists");
  // Without entries the agent gets an empty list.
  id = enqueue("a", prompt("@echo-session"));
  EXPECT_NE(text(until("a", turnEnded(id))).find(R"("mcpServers":[])"), std::string::npos);
}

TEST_F(Instances, SessionRefusalsAndReopening) {
  // A session/new reply without a session id.
  auto r = request("x");
  r.environment = {{"FAKE_ACP_NO_SESSION_ID", "1"}};
  EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), "run", r); }), "ACP session/new did not return a sessionId");
  r.environment = {{"FAKE_ACP_REFUSE_NEW", "no room"}};
  EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), "run", r); }), "session/new: no room");

  // A refused load names the method and the agent's details.
  r = request("x");
  r.sessionId = "sess-missing";
  EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), "load", r); }), "session/load: session sess-missing not found");

  // An image that said it cannot load is refused at once next time.
  r.environment = {{"FAKE_ACP_NO_LOAD", "1"}};
  EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), "resume", r); }), "image \"claude\" cannot reopen a previous session");
  EXPECT_EQ(mgr->LoadSupport("claude"), (std::pair<bool, bool>{false, true}));
  r.environment = {};
  EXPECT_EQ(ErrorOf([&] { mgr->Create(kit::Context::Background(), "load", r); }), "image \"claude\" cannot reopen a previous session");
  create("learn");  // a run start learns again that it can
  EXPECT_EQ(mgr->LoadSupport("claude"), (std::pair<bool, bool>{true, true}));

  // A session with history reopens; load collects the replay.
  auto a = create("a");
  auto id = enqueue("a", prompt("@say remembered"));
  until("a", turnEnded(id));
  auto re = request("again");
  re.sessionId = a.sessionId;
  auto loaded = mgr->Create(kit::Context::Background(), "load", re);
  EXPECT_EQ(loaded.instance.sessionId, a.sessionId);
  std::vector<JournalEvent> replay;
  for (auto& m : loaded.messages) replay.push_back({0, "again", m});
  EXPECT_EQ(text(replay), "remembered");
  // The replay opens the new instance's journal.
  EXPECT_EQ(text(mgr->Events("again", 0).events), "remembered");
  EXPECT_EQ(mgr->Create(kit::Context::Background(), "resume", [&] {
              auto q = request("third");
              q.sessionId = a.sessionId;
              return q;
            }()).instance.sessionId,
            a.sessionId);
}

TEST_F(Instances, ExecPassesRequestsWithTheInstancesSession) {
  auto a = create("a");
  auto run = [&](JSONMembers body) {
    auto res = mgr->Exec(kit::Context::Background(), "a", body);
    std::vector<std::string> got;
    auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 60s);
    while (auto m = res.queue->Pop(ctx)) got.push_back(**m);
    auto err = res.outcome->Wait(ctx);
    return std::pair{got, err ? kit::Message(err) : std::string()};
  };
  auto [msgs, err] = run({{"method", "\"session/set_mode\""}, {"params", R"({"sessionId":"someone-else","modeId":"plan"})"}, {"id", "99"}});
  EXPECT_EQ(err, "");
  ASSERT_FALSE(msgs.empty());
  EXPECT_NE(msgs.back().find("\"result\""), std::string::npos);  // the reply is in the stream
  auto id = enqueue("a", prompt("@echo-session"));
  EXPECT_NE(text(until("a", turnEnded(id))).find(R"("modeId":"plan")"), std::string::npos);

  EXPECT_EQ(ErrorOf([&] { mgr->Exec(kit::Context::Background(), "a", {{"method", "3"}}); }), "method must be a string");
  EXPECT_EQ(ErrorOf([&] { mgr->Exec(kit::Context::Background(), "a", {{"method", "\"x\""}, {"params", "{nope"}}); }), "params must be JSON");
  EXPECT_EQ(ErrorOf([&] { mgr->Exec(kit::Context::Background(), "a", {{"method", "\"session/x\""}, {"params", "[1]"}}); }),
            "session method params must be an object");
  // A failed call: the agent does not know the method.
  auto [m2, err2] = run({{"method", "\"no/such\""}});
  EXPECT_EQ(err2, "");
  EXPECT_NE(m2.back().find("\"error\""), std::string::npos);

  // One request at a time per instance.
  auto hanging = mgr->Exec(kit::Context::Background(), "a", {{"method", "\"session/prompt\""}, {"params", prompt("@hang")}});
  EXPECT_EQ(ErrorOf([&] { mgr->Exec(kit::Context::Background(), "a", {{"method", "\"session/set_mode\""}}); }),
            "instance \"a\" already has an active turn");
  mgr->Stop(kit::Context::Background(), "a");
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 60s);
  auto hangErr = hanging.outcome->Wait(ctx);
  ASSERT_NE(hangErr, nullptr);
  // Ended by the stop: "ACP process exited: ..." or, before it was written, "ACP process is not running".
  EXPECT_EQ(kit::Message(hangErr).rfind("ACP process ", 0), 0u) << kit::Message(hangErr);
  EXPECT_EQ(ErrorOf([&] { mgr->Exec(kit::Context::Background(), "a", {}); }), "instance \"a\" not found");
}

TEST_F(Instances, LogsReplayTheSessionThroughASecondAgent) {
  auto a = create("a");
  auto id = enqueue("a", prompt("@say first answer"));
  until("a", turnEnded(id));
  auto before = mgr->Snapshot("a").lastSequence;
  auto logs = mgr->Logs(kit::Context::Background(), "a");
  ASSERT_TRUE(logs.process);
  EXPECT_NE(logs.process->Pid(), a.pid);
  EXPECT_FALSE(logs.process->Exited());
  std::vector<JournalEvent> replay;
  for (auto& m : logs.messages) replay.push_back({0, "a", m});
  EXPECT_EQ(text(replay), "first answer");
  EXPECT_NE(logs.messages.back()->find("\"result\""), std::string::npos);  // ends with the load reply
  logs.process->Stop(kit::Context::Background());
  // The instance and its journal are untouched.
  EXPECT_EQ(mgr->Snapshot("a").lastSequence, before);
  EXPECT_EQ(mgr->List().at(0).pid, a.pid);
  EXPECT_EQ(ErrorOf([&] { mgr->Logs(kit::Context::Background(), "b"); }), "instance \"b\" not found");
}

TEST_F(Instances, StopEndsFollowersAndForgetsTheInstance) {
  create("a");
  // Standard error is its own stream: its line reaches the journal, though not in step with the turn.
  mgr->Enqueue(kit::Context::Background(), "a", prompt("@stderr a line for the log\n@say hi"), false);
  until("a", [](const std::string& p) {
    return method(p) == "vantrel/process-log" && param(p, "text") == "a line for the log";
  });
  auto follow = mgr->Events("a", 0);
  auto sub = mgr->Subscribe("a");
  mgr->Stop(kit::Context::Background(), "a");
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 60s);
  while (follow.queue->Pop(ctx)) {
  }
  EXPECT_TRUE(follow.queue->Closed());
  while (sub.queue->Pop(ctx)) {
  }
  EXPECT_TRUE(sub.queue->Closed());
  EXPECT_FALSE(ctx.Done());
  follow.cancel();  // after the stop: nothing happens
  EXPECT_TRUE(mgr->List().empty());
  EXPECT_EQ(ErrorOf([&] { mgr->Events("a", 0); }), "instance \"a\" not found");
  EXPECT_EQ(ErrorOf([&] { mgr->Stop(kit::Context::Background(), "a"); }), "instance \"a\" not found");
  // A new instance of the name starts again at sequence 1.
  create("a");
  auto fresh = mgr->Events("a", 0);
  ASSERT_FALSE(fresh.events.empty());
  EXPECT_EQ(fresh.events[0].sequence, 1u);
  fresh.cancel();
}

// A state write that waits on a slow disk holds up only the creation that made it.
TEST_F(Instances, OthersAnswerWhileACreationWaitsForTheDisk) {
  kit::OneShot entered[2], release[2];
  std::atomic<int> round{0};
  mgr = Manager::NewManager(dir.path() + "/v/state.json", [&](const std::string& path, const std::string& text) {
    if (text.find("\"slow\"") != std::string::npos && text.find("\"late\"") == std::string::npos) {
      int r = round;
      entered[r].Fire();
      release[r].Wait(kit::Context::Background());
      if (r == 1) throw kit::Error("write " + path + ": no space left on device");
    }
    kit::WriteFileAtomic(path, text);
  });
  create("fast");
  for (int r : {0, 1}) {
    round = r;
    bool failing = r == 1;
    std::string result = "pending";
    {
      kit::TaskGroup tasks(kit::Context::Background());
      tasks.Go("create slowly", [&](kit::Context) { result = ErrorOf([&] { create("slow"); }); });
      ASSERT_TRUE(entered[r].WaitFor(kit::Context::Background(), 60s));
      // The lock is free: the list, a snapshot and the journal of the other instance answer.
      std::vector<std::string> names;
      for (auto& i : mgr->List()) names.push_back(i.name);
      EXPECT_EQ(names, (std::vector<std::string>{"fast", "slow"}));
      EXPECT_EQ(mgr->Snapshot("fast").name, "fast");
      mgr->Events("fast", 0).cancel();
      EXPECT_EQ(result, "pending");
      release[r].Fire();
    }
    if (!failing) {
      EXPECT_EQ(result, "");
      mgr->Stop(kit::Context::Background(), "slow");
      continue;
    }
    // A failed write takes the creation back: the instance is gone, from the file too.
    EXPECT_EQ(result, "write " + dir.path() + "/v/state.json: no space left on device");
    ASSERT_EQ(mgr->List().size(), 1u);
    EXPECT_EQ(ErrorOf([&] { mgr->Snapshot("slow"); }), "instance \"slow\" not found");
  }
  // The name is free again, and the file holds what the engine holds.
  create("late");
  auto text = ReadStateFile(dir.path() + "/v/state.json");
  ASSERT_TRUE(text);
  auto listed = DecodeState(*text).instances.value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name + " " + listed[1].name, "fast late");
}

TEST_F(Instances, EventsFromASequenceContinueLiveWithoutGapsOrRepeats) {
  create("a");
  auto id = enqueue("a", prompt("@say one"));
  until("a", turnEnded(id));
  auto last = mgr->Snapshot("a").lastSequence;
  auto mid = mgr->Events("a", last - 2);
  EXPECT_EQ(mid.events.size(), 2u);
  EXPECT_EQ(mid.events.front().sequence, last - 1);
  auto tail = mgr->Events("a", last);
  EXPECT_TRUE(tail.events.empty());
  id = enqueue("a", prompt("@say two"));
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 60s);
  uint64_t expect = last + 1;
  for (;;) {
    auto e = tail.queue->Pop(ctx);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sequence, expect++);
    if (turnEnded(id)(*e->payload)) break;
  }
  mid.cancel();
  tail.cancel();
  EXPECT_EQ(ParseSequence("42"), 42u);
  for (auto bad : {"", "abc", "-1", "+1", "1.5"}) EXPECT_EQ(ParseSequence(bad), 0u) << bad;
  EXPECT_EQ(ParseSequence("99999999999999999999999"), UINT64_MAX);
}

}  // namespace
}  // namespace vantrel::engine::testing

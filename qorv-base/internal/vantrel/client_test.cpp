#include "qorv-base/internal/vantrel/client.h"
#include "qorv-base/internal/vantrel/watches.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "packages/kit/http/server.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace fs = std::filesystem;
using namespace qorv::vantrel;

namespace {

// A stand-in runner on a unix socket that records each request and answers from a script.
class FakeRunner : public ::testing::Test {
 protected:
  struct Seen {
    std::string method, target, contentType, body;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool hold = false;  // keep the stream open after the body until the client goes away
  };

  void SetUp() override {
    dir = fs::path("/tmp") / ("vr-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    sock = (dir / "v.sock").string();
    auto listener = kit::net::ListenUnix(sock);
    server = std::make_unique<kit::http::Server>([this](kit::http::Request& r, kit::http::Response& w) {
      Reply reply;
      {
        std::lock_guard lk(mu);
        seen.push_back({r.method, r.target, r.headers.Get("Content-Type"), r.ReadBody()});
        if (!replies.empty()) {
          reply = replies.front();
          replies.erase(replies.begin());
        }
      }
      w.Header().Set("Content-Type", reply.contentType);
      w.WriteHeader(reply.status);
      w.Write(reply.body);
      if (reply.hold) {
        w.Flush();
        r.ctx.Sleep(std::chrono::seconds(30));
      }
    });
    serving = std::thread([this, l = std::move(listener)]() mutable { server->Serve(*l); });
    kit::http::ClientOptions o;
    std::string path = sock;
    o.dial = [path](const kit::Context& c, const kit::http::URL&) { return kit::net::DialUnix(c, path); };
    o.keepAlive = false;
    client = std::make_shared<Client>(kit::http::Client(o), "http://vantrel/v1");
  }
  void TearDown() override {
    server->Shutdown(std::chrono::seconds(1));
    serving.join();
    fs::remove_all(dir);
  }
  void answer(Reply r) {
    std::lock_guard lk(mu);
    replies.push_back(std::move(r));
  }
  // The wake's turn as the base's shared follower of the instance reads it.
  Followed followWake(const kit::Context& c, const std::string& name, long long since, const std::string& wake) {
    Watches watches(client);
    return watches.Watch(c, name, WakeTrack{.wake = wake, .lastSequence = since}, true)->Next(c);
  }
  Seen last() {
    std::lock_guard lk(mu);
    return seen.back();
  }

  fs::path dir;
  std::string sock;
  std::mutex mu;
  std::vector<Seen> seen;
  std::vector<Reply> replies;
  std::unique_ptr<kit::http::Server> server;
  std::thread serving;
  std::shared_ptr<Client> client;
  kit::Context ctx;
};

TEST_F(FakeRunner, EveryMethodSendsItsRequest) {
  const std::string name = "qorv_a b/c";  // escaped into one segment everywhere
  const std::string seg = "qorv_a%20b%2Fc";
  struct Case {
    std::function<void()> call;
    Seen want;
  } cases[] = {
      {[&] { client->Ping(ctx); }, {"GET", "/v1/_ping", "", ""}},
      {[&] { client->List(ctx); }, {"GET", "/v1/instances", "", ""}},
      {[&] { client->Stop(ctx, name); }, {"POST", "/v1/instances/" + seg + "/stop", "", ""}},
      {[&] { client->Enqueue(ctx, name, R"({"prompt":[]})"); },
       {"POST", "/v1/instances/" + seg + "/turns", "application/json", R"({"params":{"prompt":[]}})"}},
      {[&] { client->EnqueueInterrupt(ctx, name, R"({"prompt":[]})"); },
       {"POST", "/v1/instances/" + seg + "/turns", "application/json", R"({"params":{"prompt":[]},"interrupt":true})"}},
      {[&] { client->CancelTurn(ctx, name, true); },
       {"POST", "/v1/instances/" + seg + "/turns/cancel", "application/json", R"({"clearQueue":true})"}},
      {[&] { client->SetConfig(ctx, name, "model", R"("opus")"); },
       {"POST", "/v1/instances/" + seg + "/config", "application/json", R"({"configId":"model","value":"opus"})"}},
      {[&] { client->SetAutoApprove(ctx, name, false); },
       {"POST", "/v1/instances/" + seg + "/auto-approve", "application/json", R"({"enabled":false})"}},
      {[&] { client->ReadJournal(ctx, name, 0, 0); },
       {"GET", "/v1/instances/" + seg + "/events?follow=false&since=0", "", ""}},
      {[&] { client->ReadJournal(ctx, name, 2000, 4001); },
       {"GET", "/v1/instances/" + seg + "/events?follow=false&since=2000&before=4001", "", ""}},
  };
  for (auto& c : cases) {
    answer({200, "[]"});
    c.call();
    auto got = last();
    EXPECT_EQ(got.method, c.want.method) << c.want.target;
    EXPECT_EQ(got.target, c.want.target);
    EXPECT_EQ(got.contentType, c.want.contentType) << c.want.target;
    EXPECT_EQ(got.body, c.want.body) << c.want.target;
  }
}

TEST_F(FakeRunner, ReadsTheAnswersItNeeds) {
  answer({201, R"({"name":"i","image":"claude","sessionId":"s1","cwd":"/w","state":"running","turn":"idle","pid":7})"});
  CreateRequest req;
  req.name = "i";
  req.image = "claude";
  req.cwd = "/w";
  auto inst = client->Create(ctx, req);
  EXPECT_EQ(inst.sessionId, "s1");
  EXPECT_EQ(last().body, R"({"name":"i","image":"claude","cwd":"/w"})");
  answer({200, R"({"name":"i","lastSequence":12,"turn":"running","queue":[{}],"promptCapabilities":{"image":true}})"});
  auto snap = client->State(ctx, "i");
  EXPECT_EQ(snap.lastSequence, 12);
  EXPECT_TRUE(snap.promptCapabilities["image"]);
  answer({200, "not json"});
  try {
    client->List(ctx);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid vantrel response: ", 0), 0u) << e.what();
  }
}

TEST_F(FakeRunner, ErrorAnswers) {
  answer({409, R"({"message":"instance \"i\" already exists"})"});
  try {
    client->Create(ctx, CreateRequest{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Status, 409);
    EXPECT_STREQ(e.what(), "instance \"i\" already exists");
  }
  answer({404, R"({"message":"instance \"i\" not found"})"});
  EXPECT_NO_THROW(client->Stop(ctx, "i"));
  struct Case {
    Reply reply;
    std::string want;
  } cases[] = {
      {{400, "", "text/plain"}, "vantrel answered 400"},
      {{400, " \n ", "text/plain"}, "vantrel answered 400"},
      {{500, "  broken \n", "text/plain"}, "broken"},
      {{404, R"({"message":"instance \"x\" not found"})"}, "instance \"x\" not found"},
  };
  for (auto& c : cases) {
    answer(c.reply);
    try {
      client->Enqueue(ctx, "x", "{}");
      ADD_FAILURE() << c.want;
    } catch (const Error& e) {
      EXPECT_EQ(e.Status, c.reply.status);
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  // Forward passes any status through.
  answer({404, R"({"message":"nope"})"});
  auto a = client->Forward(ctx, "GET", "/instances/x/state", "a=1&b=2", nullptr);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.ReadAll(), R"({"message":"nope"})");
  a.Close();
  EXPECT_EQ(last().target, "/v1/instances/x/state?a=1&b=2");
  EXPECT_EQ(last().contentType, "");
}

TEST_F(FakeRunner, FollowsTheEventStream) {
  std::string stream =
      "\n"
      R"({"sequence":5,"instance":"i","payload":{"method":"vantrel/queue","params":{"action":"enqueued","turnId":"turn-9","params":{"_meta":{"qorvBase":{"wake":"wake-1"}}}}}})"
      "\n"
      R"({"sequence":6,"instance":"i","payload":{"method":"vantrel/turn","params":{"turnId":"turn-9","state":"running"}}})"
      "\n"
      R"({"sequence":7,"instance":"i","payload":{"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"done"}}}}})"
      "\n"
      R"({"sequence":8,"instance":"i","payload":{"method":"vantrel/turn","params":{"turnId":"turn-9","state":"completed","message":""}}})"
      "\n";
  answer({200, stream, "application/x-ndjson"});
  auto f = followWake(ctx, "i", 4, "wake-1");
  EXPECT_EQ(f.Err(), "");
  EXPECT_EQ(f.text, "done");
  EXPECT_EQ(f.state, "completed");
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(seen.front().target, "/v1/instances/i/events?follow=true&since=4");
  }
  answer({200, stream, "application/x-ndjson"});
  auto page = client->ReadJournal(ctx, "i", 4, 0);
  EXPECT_FALSE(page.error);
  ASSERT_EQ(page.events.size(), 4u);
  EXPECT_EQ(page.events[0].turnId, "turn-9");
  EXPECT_EQ(page.events[0].wakeRecord.text, R"({"wake":"wake-1"})");
  EXPECT_EQ(page.events[2].text, "done");
  EXPECT_EQ(page.events[3].sequence, 8);
  answer({404, R"({"message":"instance \"i\" not found"})"});
  EXPECT_EQ(kit::testing::ErrorOf([&] { client->ReadJournal(ctx, "i", 0, 0); }), "instance \"i\" not found");
  answer({404, R"({"message":"instance \"i\" not found"})"});
  answer({404, R"({"message":"instance \"i\" not found"})"});
  auto gone = followWake(ctx, "i", 0, "w");
  EXPECT_EQ(gone.Err(), "instance \"i\" not found");
  EXPECT_TRUE(gone.dropped);
}

std::string event(int seq, const std::string& payload) {
  return R"({"sequence":)" + std::to_string(seq) + R"(,"instance":"i","payload":)" + payload + "}\n";
}
std::string said(int seq, const std::string& text) {
  return event(seq, R"({"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" +
                        text + R"("}}}})");
}
const std::string queuedW1 =
    R"({"method":"vantrel/queue","params":{"action":"enqueued","turnId":"turn-9","params":{"_meta":{"qorvBase":{"wake":"w1"}}}}})";
const std::string runningT9 = R"({"method":"vantrel/turn","params":{"turnId":"turn-9","state":"running"}})";
const std::string completedT9 = R"({"method":"vantrel/turn","params":{"turnId":"turn-9","state":"completed","message":""}})";

TEST_F(FakeRunner, AFollowCutShortReadsOnFromItsLastSequence) {
  // The runner ends the first follow early (its follower fell behind); the turn goes on.
  answer({200, event(5, queuedW1) + event(6, runningT9) + said(7, "hel"), "application/x-ndjson"});
  answer({200, R"({"name":"i","turn":"running","activeTurnId":"turn-9","queue":[],"lastSequence":40})"});
  answer({200, said(8, "lo") + event(9, completedT9), "application/x-ndjson"});
  auto f = followWake(ctx, "i", 4, "w1");
  EXPECT_EQ(f.Err(), "");
  EXPECT_EQ(f.text, "hello");
  EXPECT_EQ(f.state, "completed");
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].target, "/v1/instances/i/state");
  EXPECT_EQ(seen[2].target, "/v1/instances/i/events?follow=true&since=7");
}

TEST_F(FakeRunner, ATurnTheRunnerNoLongerHoldsIsDropped) {
  struct Case {
    const char* name;
    std::string state;  // the state answer after the stream ended
    bool dropped;
  } cases[] = {
      // A restarted runner that kept the turn queued: followed again in its new journal.
      {"kept in a new journal",
       R"({"name":"i","turn":"idle","queue":[{"id":"turn-9","params":{"_meta":{"qorvBase":{"wake":"w1"}}}}],"lastSequence":1})", false},
      {"gone from a new journal", R"({"name":"i","turn":"idle","queue":[],"lastSequence":1})", true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(mu);
      seen.clear();
    }
    answer({200, event(5, queuedW1), "application/x-ndjson"});
    answer({200, c.state});
    if (!c.dropped) answer({200, event(2, runningT9) + said(3, "again") + event(4, completedT9), "application/x-ndjson"});
    auto f = followWake(ctx, "i", 4, "w1");
    EXPECT_EQ(f.dropped, c.dropped) << c.name;
    EXPECT_EQ(f.state, c.dropped ? "" : "completed") << c.name;
    EXPECT_EQ(f.text, c.dropped ? "" : "again") << c.name;
    if (!c.dropped) {
      std::lock_guard lk(mu);
      EXPECT_EQ(seen.back().target, "/v1/instances/i/events?follow=true&since=0") << c.name;
    }
  }
}

TEST_F(FakeRunner, AStreamOpenedBeforeTheTurnIsReadFirst) {
  // The agent exits at once: the runner journals the failed end and forgets the instance, so
  // only a stream opened before the turn was queued still carries that end.
  const std::string failedT9 = R"({"method":"vantrel/turn","params":{"turnId":"turn-9","state":"failed","message":"ACP process exited"}})";
  answer({200, event(5, queuedW1) + event(6, runningT9) + event(7, failedT9), "application/x-ndjson"});
  answer({404, R"({"message":"instance \"i\" not found"})"});
  answer({404, R"({"message":"instance \"i\" not found"})"});
  Watches watches(client);
  auto w = watches.Watch(ctx, "i", WakeTrack{.wake = "w1", .lastSequence = 4}, false);
  w->Queued();  // the turn is queued now
  auto f = w->Next(ctx);
  EXPECT_EQ(f.state, "failed");
  EXPECT_FALSE(f.dropped);
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/instances/i/events?follow=true&since=4");
}

TEST_F(FakeRunner, AFollowEndsWithItsContextWhileTheStreamIsQuiet) {
  std::string queued =
      R"({"sequence":1,"instance":"i","payload":{"method":"vantrel/queue","params":{"action":"enqueued","turnId":"t","params":{"_meta":{"qorvBase":{"wake":"w"}}}}}})"
      "\n";
  answer({200, queued, "application/x-ndjson", true});
  auto [limited, cancel] = kit::WithTimeout(ctx, std::chrono::milliseconds(200));
  auto f = followWake(limited, "i", 0, "w");
  EXPECT_EQ(f.state, "");
  EXPECT_EQ(f.Err(), "context deadline exceeded");
}

TEST_F(FakeRunner, EveryWakeOfAnInstanceSharesItsOneStream) {
  answer({200, "", "application/x-ndjson", true});
  Watches watches(client);
  std::vector<std::shared_ptr<TurnWatch>> all;
  for (int i = 0; i < 300; i++)
    all.push_back(watches.Watch(ctx, "i", WakeTrack{.wake = "w" + std::to_string(i), .lastSequence = 4}, false));
  EXPECT_EQ(watches.Streams(), 1u);
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Client, NoRunnerIsNotResponding) {
  kit::http::ClientOptions o;
  o.dial = [](const kit::Context& c, const kit::http::URL&) { return kit::net::DialUnix(c, "/tmp/no-such-runner.sock"); };
  o.keepAlive = false;
  Client c(kit::http::Client(o), "http://vantrel/v1");
  try {
    c.Ping(kit::Context());
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("vantrel daemon is not responding: ", 0), 0u) << e.what();
    EXPECT_EQ(StatusOf(e), 0);
  }
}

}  // namespace

namespace {

TEST(Client, DialPicksTheEndpoint) {
  ::unsetenv("VANTREL_HOST");
  EXPECT_EQ(Client::Dial("")->Base(), "http://vantrel/v1");
  EXPECT_EQ(Client::Dial("tcp://127.0.0.1:7001")->Base(), "http://127.0.0.1:7001/v1");
  EXPECT_EQ(Client::Dial("http://127.0.0.1:7001///")->Base(), "http://127.0.0.1:7001/v1");
  ::setenv("VANTREL_HOST", "tcp://127.0.0.1:7002", 1);
  EXPECT_EQ(Client::Dial("")->Base(), "http://127.0.0.1:7002/v1");
  ::unsetenv("VANTREL_HOST");
  for (const char* bad : {"unix://", "ftp://x"}) {
    try {
      Client::Dial(bad);
      ADD_FAILURE() << bad;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(bad) == "unix://" ? "unix endpoint \"unix://\" has no path"
                                                                     : "unsupported endpoint \"ftp://x\"");
    }
  }
}

}  // namespace

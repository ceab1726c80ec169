#include "qorv-base/internal/client/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/http/server.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace qorv::client {
namespace {

namespace fs = std::filesystem;

struct Seen {
  std::string method, target, body, contentType;
  bool hasBody = false;
};

// A daemon stand-in on a unix socket: records each request and answers as told.
struct FakeDaemon {
  kit::testing::TempDir dir{"qc"};
  std::string sock;
  std::unique_ptr<kit::net::Listener> l;
  std::unique_ptr<kit::http::Server> srv;
  std::thread serving;
  std::mutex mu;
  Seen last;
  int status = 200;
  std::string answer;

  FakeDaemon() {
    sock = (dir / "qorv-base.sock").string();
    l = kit::net::ListenUnix(sock);
    srv = std::make_unique<kit::http::Server>([this](kit::http::Request& q, kit::http::Response& w) {
      Seen s{q.method, q.target, q.ReadBody(), q.headers.Get("Content-Type"), q.contentLength > 0};
      std::lock_guard g(mu);
      last = s;
      w.WriteHeader(status);
      w.Write(answer);
    });
    serving = std::thread([this] { srv->Serve(*l); });
  }
  ~FakeDaemon() {
    srv->Shutdown(std::chrono::seconds(5));
    serving.join();
  }
  void answerWith(int s, std::string body) {
    std::lock_guard g(mu);
    status = s;
    answer = std::move(body);
  }
  Seen seen() {
    std::lock_guard g(mu);
    return last;
  }
};

TEST(Client, SendsEachMethodAsTheRouteExpects) {
  FakeDaemon d;
  auto c = Dial("unix://" + d.sock);
  EXPECT_EQ(c.base, "http://qorv-base/v1");
  kit::Context ctx;
  Profile p{"", "m1", "high", "big", "max", true};
  AgentUpdate u;
  u.displayName = "Dee";
  u.cwd = "";
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string method, target, body;
  };
  std::vector<Case> cases = {
      {"AddCrew", [&] { c.AddCrew(ctx, "main", "/w"); }, "POST", "/v1/crews", R"({"name":"main","cwd":"/w"})"},
      {"RemoveCrew", [&] { c.RemoveCrew(ctx, "a/b c"); }, "DELETE", "/v1/crews/a%2Fb%20c", ""},
      {"AddAgentProfile", [&] { c.AddAgentProfile(ctx, "main", "w1", "codex", "", p); }, "POST", "/v1/crews/main/agents",
       R"({"name":"w1","image":"codex","instructions":"","role":"","model":"m1","effort":"high","heavyModel":"big","heavyEffort":"max","escalate":true})"},
      {"UpdateAgent", [&] { c.UpdateAgent(ctx, "main", "w1", u); }, "PATCH", "/v1/crews/main/agents/w1",
       R"({"displayName":"Dee","cwd":""})"},
      {"SetProfile", [&] { c.SetProfile(ctx, "main", "w1", p); }, "POST", "/v1/crews/main/agents/w1/profile",
       R"({"model":"m1","effort":"high","heavyModel":"big","heavyEffort":"max","escalate":true})"},
      {"SetStatus", [&] { c.SetStatus(ctx, "main", "w1", "busy"); }, "POST", "/v1/crews/main/agents/w1/status",
       R"({"status":"busy"})"},
      {"Start", [&] { c.Start(ctx, "main", "w;1,?"); }, "POST", "/v1/crews/main/agents/w%3B1%2C%3F/start", "{}"},
      {"Learn", [&] { c.Learn(ctx, "main", "core", "pref", "k", "t"); }, "POST", "/v1/crews/main/agents/core/facts",
       R"({"type":"pref","key":"k","text":"t"})"},
      {"Forget", [&] { c.Forget(ctx, "main", "core", "a key"); }, "DELETE", "/v1/crews/main/agents/core/facts/a%20key", ""},
      {"RecallFacts", [&] { c.RecallFacts(ctx, "main", "core", "red & blue"); }, "GET",
       "/v1/crews/main/agents/core/facts?q=red+%26+blue", ""},
      {"RecallFacts empty", [&] { c.RecallFacts(ctx, "main", "core", ""); }, "GET", "/v1/crews/main/agents/core/facts", ""},
      {"PreviousSession", [&] { c.PreviousSession(ctx, "main", "core", 1, 20, 10); }, "GET",
       "/v1/crews/main/agents/core/sessions/previous?back=1&limit=10&offset=20", ""},
      {"PostAgent", [&] { c.PostAgent(ctx, "main", "core", "gmail/search", kit::RawJSON(R"({ "q" : "x" })")); }, "POST",
       "/v1/crews/main/agents/core/gmail/search", R"({"q":"x"})"},
      {"PostAgent no body", [&] { c.PostAgent(ctx, "main", "core", "bases/list"); }, "POST",
       "/v1/crews/main/agents/core/bases/list", "{}"},
      {"SendMode", [&] { c.SendMode(ctx, "main", "core", "w1", "hi", false); }, "POST", "/v1/crews/main/messages",
       R"({"from":"core","to":"w1","body":"hi","interrupt":false})"},
      {"Remember", [&] { c.Remember(ctx, "main", "plan", "text", "core"); }, "PUT", "/v1/crews/main/memory/plan",
       R"({"body":"text","by":"core"})"},
      {"Recall all", [&] { c.Recall(ctx, "main", ""); }, "GET", "/v1/crews/main/memory", ""},
      {"Recall key", [&] { c.Recall(ctx, "main", "plan"); }, "GET", "/v1/crews/main/memory/plan", ""},
      {"AddConnector", [&] { c.AddConnector(ctx, "gmail"); }, "POST", "/v1/connectors/gmail", "{}"},
      {"Grant", [&] { c.GrantConnector(ctx, "main", "w1", "gdrive", true); }, "POST",
       "/v1/crews/main/agents/w1/connectors/gdrive", "{}"},
      {"Revoke", [&] { c.GrantConnector(ctx, "main", "w1", "gdrive", false); }, "DELETE",
       "/v1/crews/main/agents/w1/connectors/gdrive", ""},
  };
  d.answerWith(204, "");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.call();
    Seen s = d.seen();
    EXPECT_EQ(s.method, k.method);
    EXPECT_EQ(s.target, k.target);
    EXPECT_EQ(s.body, k.body);
    EXPECT_EQ(s.contentType, k.body.empty() ? "" : "application/json");
  }
  // Dot keys would reach another route once the path is cleaned: refused before anything is sent.
  for (const char* key : {".", ".."}) {
    std::string want = std::string("note key \"") + key + "\" contains \".\"";
    EXPECT_EQ(kit::testing::ErrorOf([&] { c.Remember(ctx, "main", key, "text", "core"); }), want);
    EXPECT_EQ(kit::testing::ErrorOf([&] { c.Recall(ctx, "main", key); }), want);
  }
}

TEST(Client, ErrorTextPrefersErrorThenMessageThenBodyThenStatus) {
  FakeDaemon d;
  auto c = Dial("unix://" + d.sock);
  struct Case {
    int status;
    std::string body, want;
  };
  std::vector<Case> cases = {
      {502, R"({"message":{"id":7,"body":"hi"},"error":"vantrel daemon is not responding: EOF"})",
       "vantrel daemon is not responding: EOF"},
      {502, R"({"message":"stored","error":"reason"})", "reason"},
      {404, "{\"message\":\"crew \\\"x\\\" not found\"}\n", "crew \"x\" not found"},
      {400, R"({"error":"","message":"m"})", "m"},
      {400, R"({"message":5})", R"({"message":5})"},
      {409, R"({"other":"x"})", R"({"other":"x"})"},
      {500, "  plain words\n", "plain words"},
      {503, "", "503 Service Unavailable"},
      {404, " \n", "404 Not Found"},
      {300, "", "300 Multiple Choices"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    d.answerWith(k.status, k.body);
    try {
      c.Crews(kit::Context());
      ADD_FAILURE() << "no error";
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), k.want);
    }
  }
}

TEST(Client, SuccessAnswersAndTheAnswerLimit) {
  FakeDaemon d;
  auto c = Dial("unix://" + d.sock);
  kit::Context ctx;
  struct Case {
    int status;
    std::string body;
    std::string raw;    // what a raw-JSON method gives
    bool rawFails;      // the JSON reader refuses it
  };
  std::string big = "[\"" + std::string(kAnswerLimit, 'x') + "\"]";
  std::string exact = "[\"" + std::string(kAnswerLimit - 4, 'x') + "\"]";
  std::vector<Case> cases = {
      {204, "", "", false},
      {200, "  \n", "", false},
      {200, "[{\"name\":\"main\"}]\n", "[{\"name\":\"main\"}]", false},
      {201, "{}", "{}", false},
      {200, "{\"a\":", "", true},
      {200, "not json", "", true},
      {200, exact, exact, false},
      {200, big, "", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body.substr(0, 40));
    d.answerWith(k.status, k.body);
    if (k.rawFails) {
      EXPECT_THROW(c.Crews(ctx), kit::Error);
    } else {
      EXPECT_TRUE(c.Crews(ctx).text == k.raw);
    }
    // Methods that read nothing ignore the body.
    EXPECT_NO_THROW(c.RemoveCrew(ctx, "x"));
  }
  d.answerWith(200, "{\"a\":");
  try {
    c.Crews(ctx);
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "unexpected end of JSON input");
  }
  d.answerWith(200, R"({"qorvBase":"ok","vantrel":"unknown"})");
  auto h = c.Health(ctx);
  EXPECT_EQ(h["qorvBase"], "ok");
  EXPECT_EQ(h["vantrel"], "unknown");
  EXPECT_EQ(d.seen().target, "/v1/health");
}

TEST(Client, ADaemonThatIsNotThere) {
  kit::testing::TempDir dir("qc");
  std::string sock = (dir / "qorv-base.sock").string();
  auto c = Dial("unix://" + sock);
  try {
    c.Health(kit::Context());
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "qorv-base daemon is not running: Get \"http://qorv-base/v1/health\": dial unix " +
                                         sock + ": connect: no such file or directory");
  }
  auto [ctx, cancel] = kit::WithCancel(kit::Context());
  cancel();
  try {
    c.Crews(ctx);
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "qorv-base daemon is not running: Get \"http://qorv-base/v1/crews\": context canceled");
    EXPECT_EQ(e.kind(), kit::ErrorKind::Canceled);
  }
  for (const char* bad : {"", "unix://", "tcp:/x"}) EXPECT_THROW(Dial(bad), kit::Error) << bad;
}

}  // namespace
}  // namespace qorv::client

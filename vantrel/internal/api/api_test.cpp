#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/http/server.h"
#include "packages/kit/net/socket.h"
#include "vantrel/internal/api/client.h"
#include "vantrel/internal/api/endpoints.h"
#include "vantrel/internal/api/server.h"
#include "vantrel/internal/engine/history.h"
#include "vantrel/internal/engine/manager.h"
#include "packages/kit/testing.h"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;

using kit::testing::ErrorOf;

TEST(Endpoints, ResolveAndPipeNames) {
  setenv("VANTREL_HOST", "unix:///tmp/x.sock", 1);
  EXPECT_EQ(ResolveHost("tcp://127.0.0.1:1"), "tcp://127.0.0.1:1");
  EXPECT_EQ(ResolveHost(""), "unix:///tmp/x.sock");
  setenv("VANTREL_HOST", "", 1);
  EXPECT_EQ(ResolveHost(""), "npipe:////./pipe/vantrel_engine");
  unsetenv("VANTREL_HOST");

  for (const char* e : {"npipe:////./pipe/x", "npipe://./pipe/x", "npipe://x", "npipe://\\/x"})
    EXPECT_EQ(NamedPipePath(e), "\\\\.\\pipe\\x") << e;

}

TEST(Endpoints, TheStateFileDefaultsUnderTheLocalDataOrCacheFolder) {
  struct {
    const char *local, *cache, *home, *want;
  } cases[] = {
      {"/l", "/c", "/h", "/l/vantrel/state.json"},
      {nullptr, "/c", "/h", "/c/vantrel/state.json"},
      {nullptr, nullptr, "/h", "/h/.cache/vantrel/state.json"},
      {nullptr, nullptr, nullptr, "vantrel/state.json"},
  };
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  auto put = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
  for (auto& c : cases) {
    put("LOCALAPPDATA", c.local);
    put("XDG_CACHE_HOME", c.cache);
    put("HOME", c.home);
    EXPECT_EQ(DefaultStatePath(), c.want);
  }
  unsetenv("LOCALAPPDATA");
  unsetenv("XDG_CACHE_HOME");
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

TEST(Endpoints, ListenRefusesWhatItMustNot) {
  struct {
    const char* endpoint;
    const char* message;
  } cases[] = {
      {"http://127.0.0.1:1", "unsupported endpoint \"http://127.0.0.1:1\""},
      {"UNIX:///tmp/x", "unsupported endpoint \"UNIX:///tmp/x\""},
      {"tcp://0.0.0.0:0", "not a loopback address"},
      {"tcp://:0", "not a loopback address"},
      {"tcp://192.168.1.1:0", "not a loopback address"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(ErrorOf([&] { Listen(c.endpoint); }).find(c.message), std::string::npos) << c.endpoint;
  }
  auto l = Listen("tcp://127.0.0.1:0");
  EXPECT_EQ(l->Network(), "tcp");
}

TEST(Endpoints, SecondDaemonOnASocketIsRefused) {
  kit::testing::TempDir tmp("vapi");
  const std::string& dir = tmp.path();
  std::string endpoint = "unix://" + dir + "/sub/v.sock";
  auto first = Listen(endpoint);
  std::jthread acceptor([&] {
    try {
      while (auto c = first->Accept()) {
      }
    } catch (const std::exception&) {
    }
  });
  EXPECT_EQ(ErrorOf([&] { Listen(endpoint); }), "vantrel daemon is already listening on " + endpoint);
  first->Close();
  acceptor.join();
  // A stale socket file of a daemon that died is taken over.
  auto again = Listen(endpoint);
  EXPECT_TRUE(again);
}

TEST(Api, StatusRule) {
  EXPECT_EQ(StatusFor("instance \"x\" not found"), 404);
  EXPECT_EQ(StatusFor("executable \"npx\" not found in instance PATH"), 404);
  EXPECT_EQ(StatusFor("instance \"x\" already exists"), 409);
  EXPECT_EQ(StatusFor("params are required"), 400);
}

// A stand-in daemon that answers every request from a table, to see what the client sends and
// how it reads the answers.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = kit::net::ListenTCP("127.0.0.1:0");
    endpoint = "tcp://" + listener->Address();
    server = std::jthread([this] {
      kit::http::Serve(ctx, *listener, [this](kit::http::Request& r, kit::http::Response& w) {
        {
          std::lock_guard g(mu);
          seen.push_back(r.method + " " + r.target + " " + r.ReadBody());
        }
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        w.Write(body);
      });
    });
  }
  void TearDown() override {
    cancel();
    server.join();
  }
  std::unique_ptr<kit::net::Listener> listener;
  std::string endpoint;
  kit::WithCancelResult wc = kit::WithCancel(kit::Context());
  kit::Context ctx = wc.ctx;
  kit::CancelFunc& cancel = wc.cancel;
  std::jthread server;
  std::mutex mu;
  std::vector<std::string> seen;
  int status = 200;
  std::string body = "[]";
};

TEST_F(ClientTest, RequestsAndErrors) {
  Client c(endpoint);
  c.Sessions(kit::Context(), {"claude", "codex"}, "/w d", 5);
  c.Sessions(kit::Context(), {}, "", 0);
  CreateArgs a;
  a.mode = "load";
  a.name = "n/1";
  a.image = "claude";
  a.cwd = "/w";
  a.sessionId = "s";
  body = "{\"name\":\"n/1\"} trailing";
  EXPECT_EQ(c.Create(kit::Context(), a), "{\"name\":\"n/1\"}");
  std::string streamed;
  c.Logs(kit::Context(), "n/1", 0, false, [&](std::string_view s) { streamed += s; });
  c.Logs(kit::Context(), "n/1", -1, true, [&](std::string_view) {});
  {
    std::lock_guard g(mu);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "GET /v1/sessions?cwd=%2Fw+d&image=claude&image=codex&limit=5 ");
    EXPECT_EQ(seen[1], "GET /v1/sessions ");
    EXPECT_EQ(seen[2], "POST /v1/instances/load {\"name\":\"n/1\",\"image\":\"claude\",\"cwd\":\"/w\",\"sessionId\":\"s\"}");
    EXPECT_EQ(seen[3], "GET /v1/instances/n%2F1/logs?follow=false&tail=0 ");
    EXPECT_EQ(seen[4], "GET /v1/instances/n%2F1/logs?follow=true ");
  }
  EXPECT_EQ(streamed, body);

  struct {
    int status;
    const char* body;
    const char* message;
  } cases[] = {
      {404, "{\"message\":\"instance \\\"x\\\" not found\"}", "engine returned 404 Not Found: instance \"x\" not found"},
      {409, "", "engine returned 409 Conflict"},
      {400, "not json", "engine returned 400 Bad Request"},
      {500, "{\"other\":1}", "engine returned 500 Internal Server Error"},
  };
  for (const auto& k : cases) {
    status = k.status;
    body = k.body;
    EXPECT_EQ(ErrorOf([&] { c.Stop(kit::Context(), "x"); }), k.message);
  }
  status = 302;
  body = "";
  EXPECT_EQ(ErrorOf([&] { c.Stop(kit::Context(), "x"); }), "");
}

// The daemon reads these bodies; raw values pass as they were given, without their white space.
TEST_F(ClientTest, SendsTheseExactBodies) {
  Client c(endpoint);
  body = "{}";
  CreateArgs a;
  a.mode = "run";
  a.name = "n<1>";
  a.image = "claude";
  a.cwd = "/w & x";
  a.environment = {{"B", "2"}, {"A", "\"1\""}};
  a.mcpServers = {"{\n  \"name\": \"fs <1>\",\n  \"command\": \"x\"\n}", "{}"};
  a.autoRemove = true;
  c.Create(kit::Context(), a);
  c.Enqueue(kit::Context(), "n", "{ \"prompt\": [ {\"type\": \"text\", \"text\": \"a < b\"} ] }");
  c.CancelTurn(kit::Context(), "n", true);
  c.CancelTurn(kit::Context(), "n", false);
  c.SetConfigOption(kit::Context(), "n", "model&co", "\"opus\"");
  c.SetAutoApprove(kit::Context(), "n", false);
  std::lock_guard g(mu);
  std::vector<std::string> want = {
      R"(POST /v1/instances {"name":"n\u003c1\u003e","image":"claude","cwd":"/w \u0026 x",)"
      R"("environment":{"A":"\"1\"","B":"2"},"mcpServers":[{"name":"fs <1>","command":"x"},{}],"autoRemove":true})",
      R"(POST /v1/instances/n/turns {"params":{"prompt":[{"type":"text","text":"a < b"}]}})",
      R"(POST /v1/instances/n/turns/cancel {"clearQueue":true})",
      R"(POST /v1/instances/n/turns/cancel {"clearQueue":false})",
      R"(POST /v1/instances/n/config {"configId":"model\u0026co","value":"opus"})",
      R"(POST /v1/instances/n/auto-approve {"enabled":false})",
  };
  EXPECT_EQ(seen, want);
}

TEST(Sessions, WriteTheseExactBytes) {
  engine::Session s{"s1", "claude", "/w", "", std::nullopt, engine::SysTime(std::chrono::seconds(1700000000)), std::nullopt};
  EXPECT_EQ(SessionJSON(s), R"({"sessionId":"s1","image":"claude","cwd":"/w","createdAt":"0001-01-01T00:00:00Z",)"
                            R"("updatedAt":"2023-11-14T22:13:20Z"})");
  s.title = "fix <b> & go";
  s.createdAt = engine::SysTime(std::chrono::milliseconds(1699999999500));
  s.loadSession = false;
  EXPECT_EQ(SessionJSON(s), R"({"sessionId":"s1","image":"claude","cwd":"/w","title":"fix \u003cb\u003e \u0026 go",)"
                            R"("createdAt":"2023-11-14T22:13:19.5Z","updatedAt":"2023-11-14T22:13:20Z","loadSession":false})");
  s.loadSession = true;
  EXPECT_NE(SessionJSON(s).find(R"(,"loadSession":true})"), std::string::npos);
}

TEST(Client, UnsupportedEndpointFailsInTheTransport) {
  Client c("ftp://nowhere");
  EXPECT_EQ(c.Base(), "http://vantrel/v1");
  EXPECT_NE(ErrorOf([&] { c.List(kit::Context()); }), "");
}

}  // namespace
}  // namespace vantrel::api

namespace vantrel::api {
namespace {

// Bodies decode into their records: the decoder's text for what does not decode, and members a
// record lacks are ignored.
TEST(Bodies, DecodeIntoTheRouteRecords) {
  auto m = engine::Manager::NewManager("");
  auto h = Handler(*m);
  auto post = [&](const std::string& path, const std::string& body) {
    kit::http::Request r;
    r.method = "POST";
    r.target = r.path = path;
    r.body = std::make_shared<kit::http::StringBody>(body);
    kit::http::ResponseRecorder rec;
    h(r, rec.w);
    rec.w.Finish();
    return std::to_string(rec.status) + " " + rec.body;
  };
  struct {
    const char* path;
    const char* body;
    const char* want;
  } cases[] = {
      {"/v1/instances", "", "400 {\"message\":\"EOF\"}\n"},
      {"/v1/instances", "[1]", "400 {\"message\":\"json: cannot unmarshal array into value of type object\"}\n"},
      {"/v1/instances", "{\"name\":", "400 {\"message\":\"unexpected end of JSON input\"}\n"},
      {"/v1/instances", "{\"name\":5}", "400 {\"message\":\"json: cannot unmarshal number into field name of type string\"}\n"},
      {"/v1/instances", "{\"name\":\"a\",\"image\":\"claude\",\"cwd\":\"/nowhere/at/all\",\"extra\":[1]}",
       "400 {\"message\":\"cwd must be an existing directory\"}\n"},
      {"/v1/instances", "{\"Name\":\"a\",\"IMAGE\":\"claude\"}", "400 {\"message\":\"name, image, and cwd are required\"}\n"},
      {"/v1/instances/a/turns", "{\"interrupt\":\"yes\"}",
       "400 {\"message\":\"json: cannot unmarshal string into field interrupt of type bool\"}\n"},
      {"/v1/instances/a/turns", "{\"params\":{\"prompt\":[]}}", "404 {\"message\":\"instance \\\"a\\\" not found\"}\n"},
      {"/v1/instances/a/auto-approve", "{\"enabled\":true}", "404 {\"message\":\"instance \\\"a\\\" not found\"}\n"},
  };
  for (auto& c : cases) EXPECT_EQ(post(c.path, c.body), c.want) << c.path << " " << c.body;
  // Past its limit a body is refused as too large, whatever it holds.
  std::string big = "{\"name\":\"" + std::string(64 << 20, 'x') + "\"}";
  EXPECT_EQ(post("/v1/instances", big), "413 {\"message\":\"request body is larger than 64 MiB\"}\n");
}

}  // namespace
}  // namespace vantrel::api

#include "packages/kit/http/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "packages/kit/http/client.h"
#include "packages/kit/http/router.h"
#include "packages/kit/net/socket.h"

namespace kit::http {
namespace {

namespace fs = std::filesystem;

// A short folder for sockets (paths are limited to 107 bytes).
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/kh-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Serves a handler on a listener in the background until destroyed.
struct Running {
  std::unique_ptr<net::Listener> l;
  Server srv;
  std::thread t;
  Running(std::unique_ptr<net::Listener> lis, Handler h, ServerOptions o = {})
      : l(std::move(lis)), srv(std::move(h), std::move(o)) {
    t = std::thread([this] { srv.Serve(*l); });
  }
  ~Running() {
    srv.Shutdown(std::chrono::seconds(5));
    t.join();
  }
};

Client unixClient(const std::string& path) {
  ClientOptions o;
  o.dial = [path](const Context& ctx, const URL&) { return net::DialUnix(ctx, path); };
  return Client(o);
}

Router demoRoutes() {
  Router r;
  r.Handle("GET /v1/crews/{crew}", [](Request& q, Response& w) {
    w.Header().Set("Content-Type", "application/json");
    w.Write("{\"crew\":\"" + q.PathValue("crew") + "\",\"host\":\"" + q.host + "\",\"net\":\"" + q.network + "\"}\n");
  });
  r.Handle("POST /v1/echo", [](Request& q, Response& w) {
    std::string b = q.ReadBody();
    w.WriteHeader(201);
    w.Write(b);
  });
  return r;
}

TEST(Server, ServesOverUnixSocketAndTCP) {
  TempDir d;
  std::string sock = (d.path / "s.sock").string();
  Running u(net::ListenUnix(sock), demoRoutes());
  Running t(net::ListenTCP("127.0.0.1:0"), demoRoutes());

  auto viaUnix = unixClient(sock).Get(Context(), "http://qorv-base/v1/crews/main");
  EXPECT_EQ(viaUnix.status, 200);
  EXPECT_EQ(viaUnix.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(viaUnix.ReadAll(), "{\"crew\":\"main\",\"host\":\"qorv-base\",\"net\":\"unix\"}\n");

  Client tcp;
  std::string base = "http://" + t.l->Address();
  auto viaTCP = tcp.Get(Context(), base + "/v1/crews/a%2Fb");
  EXPECT_EQ(viaTCP.status, 200);
  EXPECT_EQ(viaTCP.ReadAll(), "{\"crew\":\"a/b\",\"host\":\"" + t.l->Address() + "\",\"net\":\"tcp\"}\n");

  auto posted = tcp.Post(Context(), base + "/v1/echo", "text/plain", "hello");
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.StatusLine(), "201 Created");
  EXPECT_EQ(posted.ReadAll(), "hello");

  auto missing = tcp.Get(Context(), base + "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.ReadAll(), "404 page not found\n");
}

// A follow stream: lines flushed one by one, then the handler waits for its client to leave.
TEST(Server, StreamsLinesAndEndsTheRequestWhenTheClientLeaves) {
  std::mutex mu;
  std::condition_variable cv;
  bool handlerSawEnd = false;
  Router r;
  r.Handle("GET /events", [&](Request& q, Response& w) {
    w.Header().Set("Content-Type", "application/x-ndjson");
    w.WriteHeader(200);
    w.Flush();
    for (int i = 1; i <= 3; i++) {
      w.Write("{\"sequence\":" + std::to_string(i) + "}\n");
      w.Flush();
    }
    std::unique_lock lk(mu);
    q.ctx.Wait(lk, cv, [] { return false; });
    handlerSawEnd = true;
    cv.notify_all();
  });
  Running t(net::ListenTCP("127.0.0.1:0"), r);
  auto [ctx, cancel] = WithCancel(Context());
  Client c;
  auto a = c.Get(ctx, "http://" + t.l->Address() + "/events");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Transfer-Encoding"), "chunked");
  std::string line;
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(a.ReadLine(line));
    EXPECT_EQ(line, "{\"sequence\":" + std::to_string(i) + "}");
  }
  std::thread canceller([&] { cancel(); });
  try {
    a.ReadLine(line);
    ADD_FAILURE() << "read after cancel gave " << line;
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "context canceled");
  }
  canceller.join();
  a.Close();
  auto [wait, stop] = WithTimeout(Context(), std::chrono::seconds(20));
  std::unique_lock lk(mu);
  EXPECT_TRUE(wait.Wait(lk, cv, [&] { return handlerSawEnd; }));
}

TEST(Server, KeepsConnectionsAliveAcrossRequests) {
  Router r;
  std::set<std::string> peers;
  std::mutex mu;
  r.Handle("GET /", [&](Request& q, Response& w) {
    std::lock_guard g(mu);
    peers.insert(q.remoteAddr);
    w.Write("ok");
  });
  Running t(net::ListenTCP("127.0.0.1:0"), r);
  Client c;
  for (int i = 0; i < 5; i++) {
    auto a = c.Get(Context(), "http://" + t.l->Address() + "/x");
    EXPECT_EQ(a.ReadAll(), "ok");
  }
  EXPECT_EQ(peers.size(), 1u);
}

}  // namespace
}  // namespace kit::http

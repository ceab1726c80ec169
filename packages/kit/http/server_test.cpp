#include "packages/kit/http/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "packages/kit/http/client.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/running_test.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"

namespace kit::http {
namespace {

namespace fs = std::filesystem;

using kit::testing::TempDir;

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
  std::string sock = (d / "s.sock").string();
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
  TempDir d;
  std::string sock = (d / "f.sock").string();
  for (bool overUnix : {false, true}) {
    SCOPED_TRACE(overUnix ? "unix" : "tcp");
    handlerSawEnd = false;
    Running t(overUnix ? net::ListenUnix(sock) : net::ListenTCP("127.0.0.1:0"), r);
    auto [ctx, cancel] = WithCancel(Context());
    Client c = overUnix ? unixClient(sock) : Client();
    auto a = c.Get(ctx, overUnix ? "http://qorv-base/events" : "http://" + t.l->Address() + "/events");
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
    // The handler learns that its client left.
    auto [wait, stop] = WithTimeout(Context(), std::chrono::seconds(20));
    std::unique_lock lk(mu);
    EXPECT_TRUE(wait.Wait(lk, cv, [&] { return handlerSawEnd; }));
  }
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

TEST(Server, ReadsBodiesUpToTheLimitAndKeepsTheConnection) {
  Router r;
  r.Handle("POST /v1/crews", [](Request& q, Response& w) { w.Write(q.ReadBody()); });
  Running t(net::ListenTCP("127.0.0.1:0"), r);
  Client c;
  std::string url = "http://" + t.l->Address() + "/v1/crews";
  // A JSON object of exactly 1 MiB, and the same object made one byte longer.
  std::string exact = "{\"name\":\"" + std::string(kDefaultBodyLimit - 11, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kDefaultBodyLimit);
  std::string over = "{\"name\":\"" + std::string(kDefaultBodyLimit - 10, 'x') + "\"}";
  struct Case {
    std::string sent, read;
    bool chunked;
  };
  std::vector<Case> cases = {
      {exact, exact, false},
      {over, over.substr(0, kDefaultBodyLimit), false},
      {exact, exact, true},
      {over, over.substr(0, kDefaultBodyLimit), true},
      {"", "", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.sent.size()) + (k.chunked ? " chunked" : ""));
    ClientRequest rq;
    rq.method = "POST";
    rq.url = url;
    if (k.chunked) {
      rq.bodyStream = std::make_shared<StringBody>(k.sent);
    } else {
      rq.body = k.sent;
    }
    auto a = c.Do(Context(), rq);
    EXPECT_EQ(a.status, 200);
    std::string got = a.ReadAll();
    EXPECT_EQ(got.size(), k.read.size());
    EXPECT_TRUE(got == k.read);
  }
}

TEST(Server, HeadAnswersCarryNoBody) {
  Router r;
  r.Handle("GET /v1/crews", [](Request&, Response& w) {
    w.Header().Set("Content-Type", "application/json");
    w.Write("[]\n");
  });
  Running t(net::ListenTCP("127.0.0.1:0"), r);
  Client c;
  ClientRequest rq;
  rq.method = "HEAD";
  rq.url = "http://" + t.l->Address() + "/v1/crews";
  auto a = c.Do(Context(), rq);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Length"), "3");
  EXPECT_EQ(a.ReadAll(), "");
  // The connection is still good for the next request.
  auto b = c.Get(Context(), rq.url);
  EXPECT_EQ(b.ReadAll(), "[]\n");
}

TEST(Server, HandlerErrorsGoThroughOnError) {
  Router r;
  r.Handle("GET /fail", [](Request&, Response&) { throw kit::Error("crew \"x\" not found"); });
  ServerOptions o;
  o.onError = [](Request&, Response& w, std::exception_ptr e) {
    w.WriteHeader(404);
    w.Write(kit::Message(e));
  };
  Running t(net::ListenTCP("127.0.0.1:0"), r, o);
  auto a = Client().Get(Context(), "http://" + t.l->Address() + "/fail");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.ReadAll(), "crew \"x\" not found");
}

TEST(Server, AFailingErrorHandlerStillAnswersTheError) {
  Router r;
  r.Handle("GET /fail", [](Request&, Response&) { throw kit::Error("store is closed"); });
  ServerOptions o;
  o.onError = [](Request&, Response&, std::exception_ptr) { throw kit::Error("the error handler fails too"); };
  Running t(net::ListenTCP("127.0.0.1:0"), r, o);
  auto a = Client().Get(Context(), "http://" + t.l->Address() + "/fail");
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.ReadAll().find("store is closed"), std::string::npos);
}

TEST(Server, ShutdownLetsRunningRequestsFinish) {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  Router r;
  r.Handle("GET /slow", [&](Request&, Response& w) {
    std::unique_lock lk(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    w.Write("done");
  });
  auto l = net::ListenTCP("127.0.0.1:0");
  std::string url = "http://" + l->Address() + "/slow";
  Server srv(r);
  std::thread serving([&] { srv.Serve(*l); });
  std::string got;
  std::thread caller([&] { got = Client().Get(Context(), url).ReadAll(); });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return inside; });
  }
  bool graceful = false;
  std::thread stopping([&] { graceful = srv.Shutdown(std::chrono::seconds(30)); });
  serving.join();  // accepting has stopped while the request still runs
  {
    std::lock_guard g(mu);
    release = true;
  }
  cv.notify_all();
  caller.join();
  stopping.join();
  EXPECT_EQ(got, "done");
  EXPECT_TRUE(graceful);
  EXPECT_THROW(Client().Get(Context(), url), kit::Error);
}

TEST(Server, ShutdownCutsStreamsAfterTheGrace) {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  Router r;
  r.Handle("GET /follow", [&](Request& q, Response& w) {
    w.Write("start\n");
    w.Flush();
    std::unique_lock lk(mu);
    q.ctx.Wait(lk, cv, [] { return false; });
    ended = true;
  });
  auto l = net::ListenTCP("127.0.0.1:0");
  Server srv(r);
  std::thread serving([&] { srv.Serve(*l); });
  auto follow = Client().Get(Context(), "http://" + l->Address() + "/follow");
  std::string line;
  ASSERT_TRUE(follow.ReadLine(line));
  EXPECT_EQ(line, "start");
  EXPECT_FALSE(srv.Shutdown(std::chrono::milliseconds(50)));
  serving.join();
  EXPECT_TRUE(ended);
  // The chunked stream was cut before its end.
  EXPECT_THROW(follow.ReadLine(line), kit::Error);
}

// A stream that asked to end on shutdown ends within the grace, with the end of its answer.
TEST(Server, StreamsThatEndOnShutdownEndCleanly) {
  Router r;
  r.Handle("GET /follow", [](Request& q, Response& w) {
    if (q.Query("end") == "1") w.EndOnShutdown();
    w.Write("start\n");
    w.Flush();
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lk(mu);
    q.ctx.Wait(lk, cv, [] { return false; });
    w.Write("end\n");
  });
  auto l = net::ListenTCP("127.0.0.1:0");
  Server srv(r);
  std::thread serving([&] { srv.Serve(*l); });
  auto clean = Client().Get(Context(), "http://" + l->Address() + "/follow?end=1");
  std::string line;
  ASSERT_TRUE(clean.ReadLine(line));
  EXPECT_TRUE(srv.Shutdown(std::chrono::seconds(30)));
  serving.join();
  ASSERT_TRUE(clean.ReadLine(line));
  EXPECT_EQ(line, "end");
  EXPECT_FALSE(clean.ReadLine(line));
}

// A handler that ignores its context outlives Shutdown's wait; the server's end still waits for
// it, so what it uses may go right after the server (run under the sanitizers).
TEST(Server, AHandlerThatOutlivesShutdownStillHasWhatItUses) {
  struct Engine {
    std::vector<int> work;
  };
  auto engine = std::make_unique<Engine>();
  OneShot inside;
  auto l = net::ListenTCP("127.0.0.1:0");
  auto srv = std::make_unique<Server>([&inside, e = engine.get()](Request&, Response& w) {
    inside.Fire();
    for (int i = 0; i < 200; i++) {
      e->work.push_back(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    w.Write("late");
  });
  std::thread serving([&] { srv->Serve(*l); });
  std::thread caller([&, addr = l->Address()] {
    kit::IgnoreFailure("the connection is cut", [&] { Client().Get(Context(), "http://" + addr + "/").ReadAll(); });
  });
  inside.Wait(Context());
  EXPECT_FALSE(srv->Shutdown(std::chrono::milliseconds(1)));
  serving.join();
  srv.reset();
  EXPECT_EQ(engine->work.size(), 200u) << "the handler ran to its end before the server went";
  engine.reset();
  caller.join();
}

TEST(Server, AListenerServesAtMostItsCapOfConnectionsAtOnce) {
  std::atomic<int> now = 0, most = 0;
  ServerOptions o;
  o.maxConns = 2;
  Running srv(net::ListenTCP("127.0.0.1:0"), [&](Request&, Response& w) {
    int n = ++now;
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now--;
    w.Write("ok");
  }, o);
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; i++)
    callers.emplace_back([&] {
      ClientOptions co;
      co.keepAlive = false;
      // Past the cap a caller is answered 503 or its waiting connection is closed for another.
      kit::IgnoreFailure("a connection is closed to make room", [&] { Client(co).Get(Context(), srv.base() + "/").ReadAll(); });
    });
  for (auto& t : callers) t.join();
  EXPECT_LE(most, 2);
}

// What a raw connection reads until the server closes it (or 30 s pass).
std::string readToEnd(net::Conn& c) {
  std::string out;
  char buf[4096];
  while (c.WaitReadable(std::chrono::seconds(30))) {
    size_t k = 0;
    try {
      k = c.ReadSome(buf, sizeof buf);
    } catch (...) {
      break;
    }
    if (k == 0) break;
    out.append(buf, k);
  }
  return out;
}

TEST(Server, AFullListenerMakesRoomByClosingIdleAndSlowConnections) {
  ServerOptions o;
  o.maxConns = 4;
  o.headerTimeout = std::chrono::milliseconds(0);
  Running srv(net::ListenTCP("127.0.0.1:0"), [](Request&, Response& w) { w.Write("ok"); }, o);
  std::vector<std::unique_ptr<net::Conn>> held;
  // One kept alive after a request, one that sent nothing, the rest part of a header.
  auto kept = Client().Get(Context(), srv.base() + "/");
  EXPECT_EQ(kept.ReadAll(), "ok");
  held.push_back(net::DialTCP(Context(), srv.l->Address()));
  for (int i = 0; i < 6; i++) {
    held.push_back(net::DialTCP(Context(), srv.l->Address()));
    held.back()->WriteAll("GET / HT");
  }
  for (int i = 0; i < 3; i++) {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(30));
    ClientOptions co;
    co.keepAlive = false;
    EXPECT_EQ(Client(co).Get(ctx, srv.base() + "/").ReadAll(), "ok") << "request " << i;
    cancel();
  }
}

// A body that falls behind the minimum rate fails its read; one that keeps up is read whole;
// after an early answer the unread rest is drained only briefly, then the connection closes.
TEST(Server, SlowBodiesEndAndEarlyAnswersDrainBriefly) {
  ServerOptions o;
  o.bodyGrace = std::chrono::milliseconds(300);
  o.minBodyRate = 100;
  o.drainTime = std::chrono::milliseconds(300);
  Running srv(net::ListenTCP("127.0.0.1:0"), [](Request& r, Response& w) {
    if (r.path == "/early") {
      w.Write("no");
      return;
    }
    try {
      w.Write(std::to_string(r.ReadBody().size()));
    } catch (const std::exception& e) {
      w.WriteHeader(400);
      w.Write(e.what());
    }
  }, o);
  struct Case {
    const char* name;
    const char* path;
    int gapMs;  // between the body's bytes
    std::string want;
    bool closed;  // the server closed the connection while the body trickled
  } cases[] = {
      {"keeps up", "/read", 1, "HTTP/1.1 200 OK", false},
      {"trickles", "/read", 200, "HTTP/1.1 400 Bad Request", true},
      {"answered early, then trickles", "/early", 200, "HTTP/1.1 200 OK", true},
  };
  for (auto& c : cases) {
    auto conn = net::DialTCP(Context(), srv.l->Address());
    conn->WriteAll(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n");
    auto start = Clock::now();
    bool cut = false;
    for (int i = 0; i < 40 && !cut; i++) {
      cut = !IgnoreFailure("the server may close first", [&] { conn->WriteAll("x"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
      if (Clock::now() - start > std::chrono::seconds(3)) break;
    }
    std::string got(4096, '\0');
    size_t n = 0;
    IgnoreFailure("a cut connection reads as its end", [&] { n = conn->ReadSome(got.data(), got.size()); });
    got.resize(n);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
    EXPECT_EQ(cut, c.closed) << c.name;
    // Every case ends well before the 40 slow bytes (8 s) could have arrived.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << c.name;
  }
}

// A full listener makes room by closing the connection that has waited longest for its body.
TEST(Server, AFullListenerClosesAConnectionWaitingForItsBody) {
  ServerOptions o;
  o.maxConns = 2;
  o.minBodyRate = 0;
  Running srv(net::ListenTCP("127.0.0.1:0"), [](Request& r, Response& w) {
    IgnoreFailure("a closed slow body is what this test makes", [&] { r.ReadBody(); });
    w.Write("ok");
  }, o);
  std::vector<std::unique_ptr<net::Conn>> slow;
  for (int i = 0; i < 2; i++) {
    slow.push_back(net::DialTCP(Context(), srv.l->Address()));
    slow.back()->WriteAll("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(30));
  ClientOptions co;
  co.keepAlive = false;
  EXPECT_EQ(Client(co).Get(ctx, srv.base() + "/").ReadAll(), "ok");
}

TEST(Server, AFullListenerWithEveryConnectionBusyAnswers503) {
  ServerOptions o;
  o.maxConns = 2;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  OneShot release;
  Running srv(net::ListenTCP("127.0.0.1:0"), [&](Request&, Response& w) {
    {
      std::lock_guard g(mu);
      inside++;
    }
    cv.notify_all();
    release.Wait(Context());
    w.Write("ok");
  }, o);
  std::vector<std::thread> busy;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 2; i++)
    busy.emplace_back([&] {
      ClientOptions co;
      co.keepAlive = false;
      if (Client(co).Get(Context(), srv.base() + "/").ReadAll() == "ok") answered++;
    });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return inside == 2; });
  }
  auto c = net::DialTCP(Context(), srv.l->Address());
  c->WriteAll("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(readToEnd(*c).substr(0, 12), "HTTP/1.1 503");
  release.Fire();
  for (auto& t : busy) t.join();
  EXPECT_EQ(answered, 2) << "the busy requests are not disturbed";
}

TEST(Server, TheHeaderTimeOutCoversTheWholeHeaderNotEachRead) {
  ServerOptions o;
  o.headerTimeout = std::chrono::milliseconds(300);
  Running srv(net::ListenTCP("127.0.0.1:0"), [](Request&, Response& w) { w.Write("ok"); }, o);
  auto c = net::DialTCP(Context(), srv.l->Address());
  // A byte every 50 ms would never trip a limit on each read.
  std::string req = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  bool cut = false;
  for (char ch : req) {
    try {
      c->WriteAll(&ch, 1);
    } catch (const kit::Error&) {
      cut = true;
      break;
    }
    if (!c->WaitReadable(std::chrono::milliseconds(50))) continue;
    char buf[256];
    if (c->ReadSome(buf, sizeof buf) == 0) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut) << "the server waited for the whole trickle";
}

// Speaks raw HTTP to a server, for what our own client never sends.
std::string rawExchange(const std::string& addr, const std::vector<std::string>& parts, bool halfClose = true) {
  auto c = net::DialTCP(Context(), addr);
  std::string got;
  char buf[4096];
  for (size_t i = 0; i < parts.size(); i++) {
    c->WriteAll(parts[i]);
    // Before the next part, wait for the server's interim answer.
    if (i + 1 < parts.size()) {
      while (got.find("\r\n\r\n") == std::string::npos) {
        size_t n = c->ReadSome(buf, sizeof buf);
        if (n == 0) return got;
        got.append(buf, n);
      }
    }
  }
  if (halfClose) c->CloseWrite();
  for (;;) {
    size_t n = c->ReadSome(buf, sizeof buf);
    if (n == 0) break;
    got.append(buf, n);
  }
  return got;
}

TEST(Server, RawProtocolCases) {
  Router r;
  r.Handle("POST /echo", [](Request& q, Response& w) { w.Write(q.ReadBody()); });
  r.Handle("POST /ignore", [](Request&, Response& w) { w.WriteHeader(204); });
  r.Handle("GET /ws", [](Request&, Response& w) {
    auto h = w.Hijack();
    if (!h) return;
    h->conn->WriteAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: test\r\n\r\n");
    char buf[64];
    size_t n = h->conn->ReadSome(buf, sizeof buf);
    h->conn->WriteAll(std::string("echo:") + std::string(buf, n));
  });
  Running t(net::ListenTCP("127.0.0.1:0"), r);
  std::string addr = t.l->Address();

  std::string cont = rawExchange(addr, {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"
                                        "Connection: close\r\n\r\n",
                                        "hello"});
  EXPECT_EQ(cont.substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_NE(cont.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_EQ(cont.substr(cont.size() - 5), "hello");

  // A handler that never reads the body: no "100 Continue", and the connection ends after the answer.
  std::string unread = rawExchange(addr, {"POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                          "Expect: 100-continue\r\n\r\n"},
                                false);
  EXPECT_EQ(unread.substr(0, 17), "HTTP/1.1 204 No C");
  EXPECT_EQ(unread.find("100 Continue"), std::string::npos);

  std::string bad = rawExchange(addr, {"NOT HTTP\r\n\r\n"});
  EXPECT_EQ(bad.substr(0, 24), "HTTP/1.1 400 Bad Request");
  // HTTP/1.1 needs Host; HTTP/1.0 does not.
  std::string noHost = rawExchange(addr, {"POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"});
  EXPECT_EQ(noHost.substr(0, 52), "HTTP/1.1 400 Bad Request: missing required Host head");
  EXPECT_EQ(noHost.find("hi"), std::string::npos);
  std::string old = rawExchange(addr, {"POST /echo HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi"});
  EXPECT_EQ(old.substr(9, 6), "200 OK") << old;

  std::string up = rawExchange(addr, {"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: test\r\n\r\n", "ping"});
  EXPECT_EQ(up.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  EXPECT_EQ(up.substr(up.size() - 9), "echo:ping");
  // Bytes sent right behind the request reach the handler through the taken connection.
  std::string eager = rawExchange(addr, {"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: test\r\n\r\nfast"});
  EXPECT_EQ(eager.substr(eager.size() - 9), "echo:fast");
}

}  // namespace
}  // namespace kit::http

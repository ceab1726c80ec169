// Beast's WebSocket stream runs over a connection taken from the server and over a dialled one.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "packages/kit/http/client.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/server.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/http/running_test.h"
#include "packages/kit/net/beast_stream.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/sync.h"

namespace kit::http {
namespace {

namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

TEST(WebSocket, EchoesOverATakenConnection) {
  Router r;
  r.Handle("GET /v1/shells/{name}/ws", [](Request& q, Response& w) {
    bhttp::request<bhttp::empty_body> up;
    up.method_string(q.method);
    up.target(q.target);
    up.version(11);
    for (auto& [k, v] : q.headers) up.insert(k, v);
    auto h = w.Hijack();
    ASSERT_TRUE(h);
    net::BeastStream s(*h->conn);
    websocket::stream<net::BeastStream&> ws(s);
    ws.accept(up);
    boost::beast::flat_buffer buf;
    ws.read(buf);
    ws.text(true);
    ws.write(boost::asio::buffer("echo:" + boost::beast::buffers_to_string(buf.data())));
    ws.close(websocket::close_code::normal);
  });
  auto l = net::ListenTCP("127.0.0.1:0");
  Server srv(r);
  std::thread serving([&] { srv.Serve(*l); });

  auto c = net::DialTCP(Context(), l->Address());
  net::BeastStream s(*c);
  websocket::stream<net::BeastStream&> ws(s);
  ws.handshake(l->Address(), "/v1/shells/main/ws");
  ws.write(boost::asio::buffer(std::string("hello")));
  boost::beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "echo:hello");
  boost::system::error_code ec;
  ws.read(buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, websocket::close_code::normal);

  srv.Shutdown(std::chrono::seconds(5));
  serving.join();
}

// Two threads write on each side while the other side pings: every message arrives whole.
TEST(WebSocket, WritesFromSeveralThreadsStayWhole) {
  const int n = 300;
  Router r;
  r.Handle("GET /ws", [&](Request& q, Response& w) {
    auto ws = WebSocket::Accept(q, w);
    std::thread pusher([&] {
      for (int i = 0; i < n; i++) ws.WriteText("push " + std::to_string(i) + std::string(1000, 'p'));
    });
    try {
      for (;;) {
        auto m = ws.Read();
        ws.Write(m.kind, "echo " + m.data);
      }
    } catch (const Error&) {
    }
    pusher.join();
  });
  Running s(r);
  Headers h;
  h.Set("Origin", "http://127.0.0.1");
  auto ws = WebSocket::Dial(Context(), s.base("ws") + "/ws", h);
  std::atomic<int> pongs{0};
  ws.OnPong([&](std::string_view p) {
    if (p == "hb") pongs++;
  });
  std::thread sender([&] {
    for (int i = 0; i < n; i++) {
      ws.Write(WebSocket::Kind::Binary, "m" + std::to_string(i));
      if (i % 30 == 0) ws.Ping("hb");
    }
  });
  std::set<std::string> pushes, echoes;
  while (pushes.size() + echoes.size() < 2 * static_cast<size_t>(n)) {
    auto m = ws.Read();
    if (m.data.rfind("push ", 0) == 0) {
      EXPECT_EQ(m.kind, WebSocket::Kind::Text);
      EXPECT_EQ(m.data.size(), m.data.find('p', 5) + 1000);
      pushes.insert(m.data);
    } else {
      EXPECT_EQ(m.kind, WebSocket::Kind::Binary);
      echoes.insert(m.data);
    }
  }
  sender.join();
  EXPECT_EQ(pushes.size(), static_cast<size_t>(n));
  EXPECT_TRUE(echoes.count("echo m0") && echoes.count("echo m299"));
  ws.Close(1000);
  EXPECT_THROW(
      {
        for (;;) ws.Read();
      },
      Error);
  EXPECT_EQ(ws.CloseCode(), 1000);
  EXPECT_EQ(pongs.load(), 10);
}

TEST(WebSocket, ClosesFromTheWritingSideWhileTheReaderWaits) {
  std::atomic<int> serverSaw{0};
  Router r;
  r.Handle("GET /ws", [&](Request& q, Response& w) {
    auto ws = WebSocket::Accept(q, w);
    std::thread ender([&] {
      ws.WriteText("bye");
      ws.Close(1000, "done");
    });
    try {
      for (;;) ws.Read();
    } catch (const Error& e) {
      if (e.kind() == ErrorKind::Closed) serverSaw = ws.CloseCode();
    }
    ender.join();
  });
  Running s(r);
  auto ws = WebSocket::Dial(Context(), s.base("ws") + "/ws");
  EXPECT_EQ(ws.Read().data, "bye");
  try {
    ws.Read();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "websocket: close 1000: done");
    EXPECT_EQ(e.kind(), ErrorKind::Closed);
  }
  EXPECT_EQ(ws.CloseReason(), "done");
  s.srv.Shutdown(std::chrono::seconds(5));
  EXPECT_EQ(serverSaw.load(), 1000);
}

TEST(WebSocket, RefusedHandshakes) {
  Router r;
  r.Handle("GET /ws", [](Request& q, Response& w) {
    try {
      WebSocket::Accept(q, w);
    } catch (const Error& e) {
      PlainError(w, e.what(), 400);
    }
  });
  Running s(r);
  try {
    WebSocket::Dial(Context(), s.base("ws") + "/elsewhere");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "dial " + s.base("ws") + "/elsewhere" + ": websocket: bad handshake (404 Not Found)");
  }
  auto plain = Client().Get(Context(), "http://" + s.l->Address() + "/ws");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.ReadAll(), "websocket: the client is not using the websocket protocol\n");
}


// A client that sends the opening handshake and then neither reads nor answers pings; its
// receive buffer is made tiny before it connects, so the server's writes back up at once.
struct DeafClient {
  int fd = -1;
  explicit DeafClient(const std::string& address) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string hello =
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  }
  ~DeafClient() { ::close(fd); }
};

// The write limit and the keep-alive end a peer that stops reading or answering, each within
// its own time, and leave a live peer alone.
TEST(WebSocket, WriteLimitAndKeepAliveEndStalledPeers) {
  struct Case {
    const char* name;
    bool deaf;         // the peer neither reads nor answers pings
    bool flood;        // the server writes without pause
    bool keepAlive;    // pings every 50 ms, 200 ms for the pong
    bool wantEnded;    // the server's socket fails within the case's time
    const char* what;  // the failure the server saw, when it ended
  } cases[] = {
      {"a deaf peer under a flood hits the write limit", true, true, false, true, "websocket: write timed out"},
      {"a deaf peer that is not written to misses its pongs", true, false, true, true, "read ended"},
      {"a live peer answers its pings", false, false, true, false, ""},
      {"a live peer that reads keeps a flood going", false, true, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::string> ended;
    std::atomic<int> pongs{0};
    OneShot stop;
    Router r;
    r.Handle("GET /ws", [&](Request& q, Response& w) {
      auto ws = WebSocket::Accept(q, w);
      ws.SetWriteLimit(std::chrono::milliseconds(300));
      ws.OnPong([&](std::string_view) { pongs++; });
      if (c.keepAlive) ws.KeepAlive(std::chrono::milliseconds(50), std::chrono::milliseconds(200));
      OneShot readEnded;
      std::thread reader([&] {
        try {
          for (;;) ws.Read();
        } catch (const Error&) {
        }
        readEnded.Fire();
      });
      std::string what = "stopped";
      try {
        std::string chunk(64 << 10, 'x');
        while (!stop.Fired()) {
          if (readEnded.Fired()) {
            what = "read ended";
            break;
          }
          if (c.flood) ws.Write(WebSocket::Kind::Binary, chunk);
          else readEnded.WaitFor(Context(), std::chrono::milliseconds(10));
        }
      } catch (const Error& e) {
        what = e.what();
      }
      ws.Shutdown();
      reader.join();
      ended.set_value(what);
    });
    Running s(r);
    auto result = ended.get_future();
    std::unique_ptr<DeafClient> deaf;
    std::optional<WebSocket> live;
    std::thread draining;
    if (c.deaf) {
      deaf = std::make_unique<DeafClient>(s.l->Address());
    } else {
      live = WebSocket::Dial(Context(), s.base("ws") + "/ws");
      draining = std::thread([&] {
        try {
          for (;;) live->Read();
        } catch (const Error&) {
        }
      });
    }
    auto waited = result.wait_for(std::chrono::milliseconds(c.wantEnded ? 5000 : 1000));
    stop.Fire();
    if (c.wantEnded) {
      ASSERT_EQ(waited, std::future_status::ready);
      EXPECT_EQ(result.get(), c.what);
    } else {
      EXPECT_EQ(waited, std::future_status::timeout);
      EXPECT_EQ(result.get(), "stopped");
      if (c.keepAlive) {
        EXPECT_GE(pongs.load(), 3);
      }
    }
    if (live) live->Shutdown();
    if (draining.joinable()) draining.join();
  }
}

}  // namespace
}  // namespace kit::http

#include "packages/tunnel/yamux.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/task.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace tunnel::yamux {
namespace {

using namespace std::chrono_literals;

// The session on one end of a socket pair; the test plays the peer on the other, byte by byte.
struct Peer {
  std::unique_ptr<kit::net::Conn> wire;
  std::unique_ptr<Session> mux;

  // small: the session's side of the wire holds only a few frames, so a peer that does not
  // read soon stops the session's writes.
  explicit Peer(Config cfg = quiet(), bool small = false) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    if (small) {
      int size = 1;  // the kernel's least
      ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    wire = kit::net::WrapSocket(fds[0], "unix", "", "");
    mux = std::make_unique<Session>(kit::net::WrapSocket(fds[1], "unix", "", ""), cfg);
    wire->SetReadTimeout(10s);
  }
  static Config quiet() {
    Config c;
    c.enableKeepAlive = false;
    return c;
  }

  void send(Header h, std::string_view payload = {}) {
    std::string b = h.Encode();
    b += payload;
    wire->WriteAll(b);
  }
  // The next frame the session wrote: its header and payload.
  std::pair<Header, std::string> next() {
    std::string hb(headerSize, '\0');
    readFull(hb.data(), headerSize);
    auto h = Header::Decode(hb);
    std::string payload;
    if (h.type == Type::Data) {
      payload.resize(h.length);
      readFull(payload.data(), h.length);
    }
    return {h, payload};
  }
  void readFull(char* p, size_t n) {
    for (size_t got = 0; got < n;) {
      size_t k = wire->ReadSome(p + got, n - got);
      if (k == 0) throw std::runtime_error("the session closed the wire");
      got += k;
    }
  }
  // Opens stream id the way a client does (a window update with SYN) and accepts it.
  std::unique_ptr<kit::net::Conn> open(uint32_t id) {
    send({0, Type::WindowUpdate, SYN, id, 0});
    auto s = mux->Accept();
    EXPECT_EQ(next().first, (Header{0, Type::WindowUpdate, ACK, id, 0}));
    return s;
  }
};

std::string readAll(kit::net::Conn& c) {
  std::string out;
  char buf[4096];
  for (size_t k; (k = c.ReadSome(buf, sizeof buf)) > 0;) out.append(buf, k);
  return out;
}

TEST(YamuxHeader, EncodesBigEndian) {
  Header h{0, Type::WindowUpdate, SYN | ACK, 0x01020304, 0x0a0b0c0d};
  EXPECT_EQ(h.Encode(), std::string("\x00\x01\x00\x03\x01\x02\x03\x04\x0a\x0b\x0c\x0d", 12));
  EXPECT_EQ(Header::Decode(h.Encode()), h);
}

TEST(Yamux, SynOnWindowUpdateThenDataBothWays) {
  Peer p;
  auto s = p.open(1);
  p.send({0, Type::Data, 0, 1, 5}, "hello");
  p.send({0, Type::Data, FIN, 1, 6}, " world");
  EXPECT_EQ(readAll(*s), "hello world");
  s->WriteAll("answer");
  auto [h, body] = p.next();
  EXPECT_EQ(h, (Header{0, Type::Data, 0, 1, 6}));
  EXPECT_EQ(body, "answer");
  s->Shutdown();
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, FIN, 1, 0}));
  EXPECT_EQ(p.mux->NumStreams(), 0u);  // both sides closed
}

TEST(Yamux, SynOnDataFrameCarriesTheFirstBytes) {
  Peer p;
  p.send({0, Type::Data, SYN, 3, 4}, "ping");
  auto s = p.mux->Accept();
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, ACK, 3, 0}));
  char buf[8];
  EXPECT_EQ(s->ReadSome(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST(Yamux, WritesWaitForTheWindowAndResumeOnUpdate) {
  Peer p;
  auto s = p.open(1);
  std::string big(initialStreamWindow + 1000, 'x');
  std::thread writer([&] { s->WriteAll(big); });
  size_t got = 0;
  while (got < initialStreamWindow) {
    auto [h, body] = p.next();
    ASSERT_EQ(h.type, Type::Data);
    got += body.size();
  }
  EXPECT_EQ(got, initialStreamWindow);  // not one byte beyond the window
  p.send({0, Type::WindowUpdate, 0, 1, 4096});
  auto [h, body] = p.next();
  EXPECT_EQ(body.size(), 1000u);
  writer.join();
}

TEST(Yamux, ReadingHalfTheWindowGivesItBack) {
  Peer p;
  auto s = p.open(1);
  std::string chunk(initialStreamWindow / 2, 'y');
  p.send({0, Type::Data, 0, 1, static_cast<uint32_t>(chunk.size())}, chunk);
  std::string got(chunk.size(), '\0');
  for (size_t off = 0; off < got.size();) off += s->ReadSome(got.data() + off, got.size() - off);
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, 0, 1, initialStreamWindow / 2}));
}

TEST(Yamux, DataBeyondTheWindowIsAProtocolError) {
  Peer p;
  auto s = p.open(1);
  std::string chunk(initialStreamWindow, 'z');
  p.send({0, Type::Data, 0, 1, static_cast<uint32_t>(chunk.size())}, chunk);
  p.send({0, Type::Data, 0, 1, 1}, "!");
  EXPECT_EQ(p.next().first, (Header{0, Type::GoAway, 0, 0, goAwayProtocolError}));
  EXPECT_THROW(p.mux->Accept(), kit::Error);
  ASSERT_TRUE(p.mux->Err());
}

TEST(Yamux, PingIsAnsweredWithItsValue) {
  Peer p;
  p.send({0, Type::Ping, SYN, 0, 0xdeadbeef});
  EXPECT_EQ(p.next().first, (Header{0, Type::Ping, ACK, 0, 0xdeadbeef}));
}

TEST(Yamux, KeepAlivePingsAndEndsWithoutAnswer) {
  Config cfg;
  cfg.keepAliveInterval = 50ms;
  cfg.connectionWriteTimeout = 200ms;
  Peer p(cfg);
  auto [h, body] = p.next();
  EXPECT_EQ(h.type, Type::Ping);
  EXPECT_EQ(h.flags, SYN);
  p.send({0, Type::Ping, ACK, 0, h.length});
  auto second = p.next().first;  // answered, so the session pings again
  EXPECT_EQ(second.type, Type::Ping);
  EXPECT_THROW(p.mux->Accept(), kit::Error);  // this one is never answered
  try {
    std::rethrow_exception(p.mux->Err());
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "keepalive timeout");
  }
}

TEST(Yamux, ResetStreamFailsItsReadsAndWrites) {
  Peer p;
  auto s = p.open(1);
  auto other = p.open(3);
  p.send({0, Type::WindowUpdate, RST, 1, 0});
  char c;
  EXPECT_EQ(kit::testing::ErrorOf([&] { s->ReadSome(&c, 1); }), "stream reset");
  EXPECT_THROW(s->WriteAll("x"), kit::Error);
  // Other streams go on.
  p.send({0, Type::Data, 0, 3, 2}, "ok");
  EXPECT_EQ(other->ReadSome(&c, 1), 1u);
}

TEST(Yamux, GoAwayNormalKeepsStreamsProtocolErrorEndsSession) {
  Peer p;
  auto s = p.open(1);
  p.send({0, Type::GoAway, 0, 0, goAwayNormal});
  p.send({0, Type::Data, 0, 1, 2}, "hi");
  char buf[2];
  EXPECT_EQ(s->ReadSome(buf, 2), 2u);
  p.send({0, Type::GoAway, 0, 0, goAwayProtocolError});
  EXPECT_THROW(p.mux->Accept(), kit::Error);
  EXPECT_THROW(s->ReadSome(buf, 2), kit::Error);
}

TEST(Yamux, DuplicateSynAndBadVersionAreProtocolErrors) {
  {
    Peer p;
    auto s = p.open(1);
    p.send({0, Type::WindowUpdate, SYN, 1, 0});
    EXPECT_EQ(p.next().first, (Header{0, Type::GoAway, 0, 0, goAwayProtocolError}));
  }
  {
    Peer p;
    p.send({1, Type::Ping, SYN, 0, 1});
    EXPECT_EQ(p.next().first, (Header{0, Type::GoAway, 0, 0, goAwayProtocolError}));
  }
}

TEST(Yamux, BacklogBeyondTheLimitIsReset) {
  Config cfg = Peer::quiet();
  cfg.acceptBacklog = 2;
  Peer p(cfg);
  for (uint32_t id : {1u, 3u, 5u}) p.send({0, Type::WindowUpdate, SYN, id, 0});
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, RST, 5, 0}));
  auto a = p.mux->Accept();
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, ACK, 1, 0}));
}

TEST(Yamux, DataForUnknownStreamIsSkipped) {
  Peer p;
  p.send({0, Type::Data, 0, 7, 3}, "abc");
  auto s = p.open(1);
  p.send({0, Type::Data, 0, 1, 1}, "d");
  char c;
  EXPECT_EQ(s->ReadSome(&c, 1), 1u);
  EXPECT_EQ(c, 'd');
}

TEST(Yamux, ClosedStreamThatThePeerKeepsOpenIsResetAfterTheTimeout) {
  Config cfg = Peer::quiet();
  cfg.streamCloseTimeout = 100ms;
  Peer p(cfg);
  auto s = p.open(1);
  s->Shutdown();
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, FIN, 1, 0}));
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, RST, 1, 0}));
  EXPECT_EQ(p.mux->NumStreams(), 0u);
}

TEST(Yamux, StreamsPastTheCapAreResetAndNothingOfThemIsKept) {
  Config cfg = Peer::quiet();
  cfg.maxStreams = 2;
  Peer p(cfg);
  auto a = p.open(1);
  p.send({0, Type::WindowUpdate, SYN, 3, 0});  // waits in the backlog: it counts too
  for (uint32_t id = 5; id < 5 + 2 * 500; id += 2) {
    p.send({0, Type::WindowUpdate, SYN, id, 0});
    EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, RST, id, 0}));
  }
  EXPECT_EQ(p.mux->NumStreams(), 2u);
  // Once one has ended on both sides, a new one is taken again.
  p.send({0, Type::WindowUpdate, FIN, 1, 0});
  a->Shutdown();
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, FIN, 1, 0}));
  auto b = p.mux->Accept();
  EXPECT_EQ(p.next().first, (Header{0, Type::WindowUpdate, ACK, 3, 0}));
  auto c = p.open(2001);
  EXPECT_FALSE(p.mux->IsClosed());
}

TEST(Yamux, APingFloodKeepsOneAnswerWaitingForTheNewest) {
  Peer p(Peer::quiet(), true);
  const uint32_t pings = 50000;
  std::string flood;
  for (uint32_t i = 1; i <= pings; i++) flood += Header{0, Type::Ping, SYN, 0, i}.Encode();
  p.wire->WriteAll(flood);
  // The last ping's answer is the last frame; far fewer answers than pings went out.
  uint32_t answers = 0, last = 0;
  while (last != pings) {
    auto h = p.next().first;
    ASSERT_EQ(h.type, Type::Ping);
    ASSERT_EQ(h.flags, ACK);
    ASSERT_GT(h.length, last);
    last = h.length;
    answers++;
  }
  EXPECT_LT(answers, pings / 2);
  EXPECT_FALSE(p.mux->IsClosed());
}

TEST(Yamux, APeerThatReadsNothingWhileMakingUsAnswerEndsTheSession) {
  Config cfg = Peer::quiet();
  cfg.maxStreams = 1;
  cfg.maxQueuedFrames = 64;
  Peer p(cfg, true);
  // Each refused stream queues a reset; the peer never reads them.
  std::string flood;
  for (uint32_t id = 1; id < 2 * 20000; id += 2) flood += Header{0, Type::WindowUpdate, SYN, id, 0}.Encode();
  kit::IgnoreFailure("the session may cut the wire before the flood is through", [&] { p.wire->WriteAll(flood); });
  EXPECT_EQ(kit::testing::ErrorOf([&] { p.mux->Accept(); }), "session shutdown");
  for (int i = 0; i < 200 && !p.mux->Err(); i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kit::testing::ErrorOf([&] { std::rethrow_exception(p.mux->Err()); }), "send queue full: the peer reads nothing");
}

TEST(Yamux, AcceptEndsWithItsContext) {
  Peer p;
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 20ms);
  EXPECT_EQ(kit::testing::ErrorOf([&] { p.mux->Accept(ctx); }), "context deadline exceeded");
  EXPECT_FALSE(p.mux->IsClosed());
  auto s = p.open(1);
}

TEST(Yamux, CloseSendsGoAwayAndWakesAccept) {
  Peer p;
  std::thread t([&] { EXPECT_THROW(p.mux->Accept(), kit::Error); });
  std::this_thread::sleep_for(20ms);
  p.mux->Close();
  t.join();
  EXPECT_EQ(p.next().first, (Header{0, Type::GoAway, 0, 0, goAwayNormal}));
  EXPECT_FALSE(p.mux->Err());
}

}  // namespace
}  // namespace tunnel::yamux

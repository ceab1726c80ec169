#include "packages/tunnel/yamux.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"

namespace tunnel::yamux {

using Clock = std::chrono::steady_clock;

namespace {

void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
uint32_t get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Reads exactly n bytes; false at a clean end before the first byte.
bool readFull(kit::net::Conn& c, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t k = c.ReadSome(p + got, n - got);
    if (k == 0) {
      if (got == 0) return false;
      throw kit::Error("unexpected EOF");
    }
    got += k;
  }
  return true;
}

// The largest payload of one data frame we send.
constexpr uint32_t maxDataFrame = 64 * 1024;

kit::Error shutdownError() { return kit::Error("session shutdown", kit::ErrorKind::Closed); }

}  // namespace

std::string Header::Encode() const {
  std::string b(headerSize, '\0');
  b[0] = static_cast<char>(version);
  b[1] = static_cast<char>(type);
  put16(b, 2, flags);
  put32(b, 4, streamID);
  put32(b, 8, length);
  return b;
}

Header Header::Decode(std::string_view b) {
  Header h;
  h.version = static_cast<uint8_t>(b[0]);
  h.type = static_cast<Type>(static_cast<uint8_t>(b[1]));
  h.flags = static_cast<uint16_t>((static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]));
  h.streamID = get32(b, 4);
  h.length = get32(b, 8);
  return h;
}

// One stream's state, guarded by the session's lock.
struct StreamState {
  uint32_t id = 0;
  std::condition_variable cv;
  std::string buf;  // received, not yet read
  size_t off = 0;
  uint32_t recvWindow = initialStreamWindow;
  uint32_t sendWindow = initialStreamWindow;
  bool remoteClosed = false;  // the peer's FIN
  bool localClosed = false;   // our FIN went out
  bool shut = false;          // our side stopped reading too
  bool reset = false;
  std::optional<Clock::time_point> closeDeadline;
  std::chrono::milliseconds readTimeout{0};
  std::function<void()> hangup;

  size_t buffered() const { return buf.size() - off; }
};

struct Session::Core {
  Config cfg;
  std::unique_ptr<kit::net::Conn> conn;

  // One frame for the writer. A writer that waits for its frame holds the promise; a ping's
  // answer is a marker whose value the writer takes when it gets to it.
  struct Written {
    kit::OneShot done;
    std::atomic<bool> ok{false};  // set before done fires: on the wire, or never will be
    void Set(bool v) {
      ok = v;
      done.Fire();
    }
  };
  struct Outgoing {
    std::string frame;
    std::shared_ptr<Written> written;
    bool pingAnswer = false;
  };

  mutable std::mutex mu;  // guards the fields up to pingAnswer and every stream's state
  std::map<uint32_t, std::shared_ptr<StreamState>> streams;
  bool closed = false;
  bool localGoAway = false;
  std::exception_ptr err;
  uint32_t pingID = 0;
  std::optional<std::pair<uint32_t, Clock::time_point>> pingOut;  // id and when it went out
  std::optional<uint32_t> pingAnswer;  // the newest ping of the peer not yet answered

  // Streams the peer opened that wait for Accept; one that finds it full is reset.
  kit::Queue<std::shared_ptr<StreamState>> backlog;
  // Frames in order. A peer that reads nothing while it makes us answer fills it: the session
  // then ends instead of growing.
  kit::Queue<Outgoing> sendQ;
  kit::Queue<bool> keeperWake{1, kit::Overflow::Drop};
  kit::OneShot ended;  // the transport is shut and every hang-up ran
  // The reader, the writer and the keep-alive; last, so they end before the rest goes.
  kit::TaskGroup tasks;

  Core(std::unique_ptr<kit::net::Conn> c, Config cf)
      : cfg(cf),
        conn(std::move(c)),
        backlog(size_t(std::max(cf.acceptBacklog, 0)), kit::Overflow::Drop),
        sendQ(cf.maxQueuedFrames, kit::Overflow::Close) {}

  void nudgeKeeper() { keeperWake.Push(true); }

  // Queues a frame; false when it will not go out. A full queue ends the session.
  bool push(Outgoing o) {
    if (sendQ.Push(std::move(o))) return true;
    if (sendQ.Overflowed()) fail(std::make_exception_ptr(kit::Error("send queue full: the peer reads nothing")));
    return false;
  }

  void send(std::string frame) { push({std::move(frame), nullptr}); }

  // Queues the frame and waits until it was written; throws after the connection write time-out.
  void sendAndWait(std::string frame) {
    auto written = std::make_shared<Written>();
    if (!push({std::move(frame), written})) throw shutdownError();
    if (!written->done.WaitFor(tasks.ctx(), cfg.connectionWriteTimeout)) {
      if (tasks.ctx().Done()) throw shutdownError();
      throw kit::Error("connection write timeout", kit::ErrorKind::Timeout);
    }
    if (!written->ok) throw shutdownError();
  }

  void control(Type t, uint16_t flags, uint32_t id, uint32_t length) {
    send(Header{0, t, flags, id, length}.Encode());
  }

  // Answers the peer's ping; a flood of pings keeps one answer waiting, for the newest.
  void answerPing(uint32_t value) {
    {
      std::lock_guard g(mu);
      bool queued = pingAnswer.has_value();
      pingAnswer = value;
      if (queued) return;
    }
    push({"", nullptr, true});
  }

  void writeLoop() {
    while (auto o = sendQ.Pop(kit::Context::Background())) {
      if (o->pingAnswer) {
        std::lock_guard g(mu);
        if (!pingAnswer) continue;
        o->frame = Header{0, Type::Ping, ACK, 0, *pingAnswer}.Encode();
        pingAnswer.reset();
      }
      try {
        conn->WriteAll(o->frame);
      } catch (...) {
        if (o->written) o->written->Set(false);
        stopWriter();
        fail(std::current_exception());
        return;
      }
      if (o->written) o->written->Set(true);
    }
    stopWriter();
  }

  // No frame goes out any more; those still queued are told so.
  void stopWriter() {
    sendQ.Close();
    while (auto o = sendQ.TryPop()) {
      if (o->written) o->written->Set(false);
    }
  }

  // Ends the session; the first reason counts, and a later call returns once the first has
  // finished. The go-away is written before the transport is cut, so the peer learns why.
  void end(std::exception_ptr why, std::optional<GoAwayCode> goAway) {
    std::vector<std::function<void()>> hangups;
    {
      std::unique_lock lk(mu);
      if (closed) {
        lk.unlock();
        ended.Wait(kit::Context::Background());
        return;
      }
      closed = true;
      err = why;
      for (auto& [id, s] : streams) {
        if (s->hangup) hangups.push_back(s->hangup);
        s->cv.notify_all();
      }
    }
    backlog.Close();
    if (goAway) {
      // A peer that reads nothing is cut off without it after the write time-out.
      auto written = std::make_shared<Written>();
      if (sendQ.Push({Header{0, Type::GoAway, 0, 0, *goAway}.Encode(), written})) {
        written->done.WaitFor(kit::Context::Background(), cfg.connectionWriteTimeout);
      }
    }
    stopWriter();
    conn->Shutdown();
    tasks.Cancel();
    for (auto& h : hangups) h();
    ended.Fire();
  }

  void fail(std::exception_ptr why) { end(std::move(why), std::nullopt); }

  void protocolError(const std::string& what) {
    end(std::make_exception_ptr(kit::Error(what)), goAwayProtocolError);
  }

  // Takes a stream out of the table once both sides are done with it (or it was reset).
  void forgetLocked(const std::shared_ptr<StreamState>& s) {
    auto it = streams.find(s->id);
    if (it != streams.end() && it->second == s) streams.erase(it);
  }

  void readLoop() {
    std::string hb(headerSize, '\0');
    for (;;) {
      Header h;
      try {
        if (!readFull(*conn, hb.data(), headerSize)) {
          fail(std::make_exception_ptr(kit::Error("EOF", kit::ErrorKind::Closed)));
          return;
        }
        h = Header::Decode(hb);
        if (h.version != 0) return protocolError("invalid protocol version");
        switch (h.type) {
          case Type::Data:
          case Type::WindowUpdate:
            if (!streamMessage(h)) return;
            break;
          case Type::Ping:
            ping(h);
            break;
          case Type::GoAway:
            if (!goAway(h)) return;
            break;
          default:
            return protocolError("invalid message type");
        }
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  }

  void ping(const Header& h) {
    if (h.flags & SYN) return answerPing(h.length);
    std::lock_guard g(mu);
    if (pingOut && pingOut->first == h.length) {
      pingOut.reset();
      nudgeKeeper();
    }
  }

  bool goAway(const Header& h) {
    switch (h.length) {
      case goAwayNormal:
        return true;  // no new streams from us; we open none anyway
      case goAwayProtocolError:
        fail(std::make_exception_ptr(kit::Error("yamux protocol error")));
        return false;
      case goAwayInternalError:
        fail(std::make_exception_ptr(kit::Error("remote yamux internal error")));
        return false;
      default:
        fail(std::make_exception_ptr(kit::Error("unexpected go away received")));
        return false;
    }
  }

  // A stream the peer opens. False ends the reader.
  bool incoming(uint32_t id) {
    std::unique_lock lk(mu);
    if (id == 0 || streams.count(id)) {
      lk.unlock();
      protocolError("duplicate stream declared");
      return false;
    }
    // Past the cap (or the backlog) the stream is refused at once and nothing of it is kept.
    bool refuse = localGoAway || closed || (cfg.maxStreams > 0 && streams.size() >= cfg.maxStreams);
    if (!refuse) {
      auto s = std::make_shared<StreamState>();
      s->id = id;
      streams[id] = s;
      if (!backlog.Push(s)) {
        streams.erase(id);
        refuse = true;
      }
    }
    lk.unlock();
    if (refuse) control(Type::WindowUpdate, RST, id, 0);
    return true;
  }

  bool streamMessage(const Header& h) {
    if (h.flags & SYN) {
      if (!incoming(h.streamID)) return false;
    }
    std::string payload;
    if (h.type == Type::Data && h.length > 0) {
      bool exceeded = h.length > cfg.maxStreamWindowSize;
      if (!exceeded) {
        std::lock_guard g(mu);
        auto it = streams.find(h.streamID);
        exceeded = it != streams.end() && h.length > it->second->recvWindow;
      }
      if (exceeded) {
        protocolError("receive window exceeded");
        return false;
      }
      // Read whole, also for a stream we no longer know, so the next header is in step.
      payload.resize(h.length);
      if (!readFull(*conn, payload.data(), h.length)) throw kit::Error("unexpected EOF");
    }
    std::function<void()> hangup;
    {
      std::lock_guard g(mu);
      auto it = streams.find(h.streamID);
      if (it == streams.end()) return true;
      auto s = it->second;
      if (h.type == Type::WindowUpdate) {
        s->sendWindow += h.length;
      } else if (!payload.empty()) {
        s->recvWindow -= static_cast<uint32_t>(payload.size());
        if (!s->shut) {
          if (s->off > 0 && s->off == s->buf.size()) {
            s->buf.clear();
            s->off = 0;
          }
          s->buf += payload;
        }
      }
      if (h.flags & FIN) {
        s->remoteClosed = true;
        if (s->localClosed) forgetLocked(s);
        hangup = s->hangup;
      }
      if (h.flags & RST) {
        s->reset = true;
        forgetLocked(s);
        hangup = s->hangup;
      }
      s->cv.notify_all();
    }
    if (hangup) hangup();
    return true;
  }

  void keepLoop(const kit::Context& ctx) {
    auto nextPing = Clock::now() + cfg.keepAliveInterval;
    for (;;) {
      std::optional<Clock::time_point> wake;
      std::vector<uint32_t> expired;
      std::optional<uint32_t> pingNow;
      {
        std::lock_guard g(mu);
        if (closed) return;
        auto now = Clock::now();
        if (pingOut && now >= pingOut->second + cfg.connectionWriteTimeout) break;
        if (cfg.enableKeepAlive && !pingOut && now >= nextPing) {
          pingOut = std::make_pair(pingID, now);
          pingNow = pingID++;
          nextPing = now + cfg.keepAliveInterval;
        }
        if (cfg.enableKeepAlive) wake = pingOut ? pingOut->second + cfg.connectionWriteTimeout : nextPing;
        // Streams we closed whose peer never closed its side are reset.
        for (auto it = streams.begin(); it != streams.end();) {
          auto& s = it->second;
          if (s->closeDeadline && now >= *s->closeDeadline) {
            expired.push_back(s->id);
            s->reset = true;
            s->cv.notify_all();
            it = streams.erase(it);
            continue;
          }
          if (s->closeDeadline && (!wake || *s->closeDeadline < *wake)) wake = s->closeDeadline;
          ++it;
        }
      }
      if (pingNow) control(Type::Ping, SYN, 0, *pingNow);
      for (auto id : expired) control(Type::WindowUpdate, RST, id, 0);
      if (pingNow || !expired.empty()) continue;
      if (wake) {
        keeperWake.PopFor(ctx, *wake - Clock::now());
      } else {
        keeperWake.Pop(ctx);
      }
      if (ctx.Done()) return;
    }
    fail(std::make_exception_ptr(kit::Error("keepalive timeout", kit::ErrorKind::Timeout)));
  }
};

namespace {

class Stream : public kit::net::Conn {
 public:
  Stream(std::shared_ptr<Session::Core> core, std::shared_ptr<StreamState> s) : core_(std::move(core)), s_(std::move(s)) {}
  ~Stream() override { Shutdown(); }

  size_t ReadSome(void* buf, size_t n) override {
    auto& c = *core_;
    std::unique_lock lk(c.mu);
    auto ready = [&] { return s_->buffered() > 0 || s_->remoteClosed || s_->reset || s_->shut || c.closed; };
    if (s_->readTimeout.count() > 0) {
      if (!s_->cv.wait_for(lk, s_->readTimeout, ready)) throw kit::Error("i/o timeout", kit::ErrorKind::Timeout);
    } else {
      s_->cv.wait(lk, ready);
    }
    if (s_->buffered() > 0) {
      size_t k = std::min(n, s_->buffered());
      std::memcpy(buf, s_->buf.data() + s_->off, k);
      s_->off += k;
      if (s_->off == s_->buf.size()) {
        s_->buf.clear();
        s_->off = 0;
      }
      // Give the peer more room once half the window was read.
      uint32_t max = c.cfg.maxStreamWindowSize;
      uint64_t held = s_->buffered() + s_->recvWindow;
      if (held < max && max - held >= max / 2 && !s_->reset && !c.closed) {
        uint32_t delta = static_cast<uint32_t>(max - held);
        s_->recvWindow += delta;
        lk.unlock();
        c.control(Type::WindowUpdate, 0, s_->id, delta);
      }
      return k;
    }
    if (s_->reset) throw kit::Error("stream reset", kit::ErrorKind::Closed);
    if (s_->remoteClosed || s_->shut) return 0;
    if (c.err) std::rethrow_exception(c.err);
    throw shutdownError();
  }

  size_t WriteSome(const void* buf, size_t n) override {
    auto& c = *core_;
    if (n == 0) return 0;
    uint32_t k = 0;
    {
      std::unique_lock lk(c.mu);
      s_->cv.wait(lk, [&] { return s_->sendWindow > 0 || s_->reset || s_->localClosed || c.closed; });
      if (s_->reset) throw kit::Error("stream reset", kit::ErrorKind::Closed);
      if (s_->localClosed) throw kit::Error("stream closed", kit::ErrorKind::Closed);
      if (c.closed) throw shutdownError();
      k = static_cast<uint32_t>(std::min<size_t>({n, s_->sendWindow, maxDataFrame}));
      s_->sendWindow -= k;
    }
    std::string frame = Header{0, Type::Data, 0, s_->id, k}.Encode();
    frame.append(static_cast<const char*>(buf), k);
    c.sendAndWait(std::move(frame));
    return k;
  }

  void CloseWrite() override {
    auto& c = *core_;
    std::unique_lock lk(c.mu);
    closeWriteLocked(lk);
  }

  void Shutdown() override {
    auto& c = *core_;
    std::unique_lock lk(c.mu);
    s_->shut = true;
    s_->buf.clear();
    s_->off = 0;
    s_->cv.notify_all();
    closeWriteLocked(lk);
  }

  std::string Network() const override { return "yamux"; }
  std::string RemoteAddress() const override { return "yamux"; }
  std::string LocalAddress() const override { return "yamux"; }

  void SetReadTimeout(std::chrono::milliseconds d) override {
    std::lock_guard g(core_->mu);
    s_->readTimeout = d;
  }

  bool WaitReadable(std::chrono::milliseconds d) override {
    auto& c = *core_;
    std::unique_lock lk(c.mu);
    auto ready = [&] { return s_->buffered() > 0 || s_->remoteClosed || s_->reset || s_->shut || c.closed; };
    if (d.count() <= 0) {
      s_->cv.wait(lk, ready);
      return true;
    }
    return s_->cv.wait_for(lk, d, ready);
  }

  std::shared_ptr<void> OnHangup(std::function<void()> fn) override {
    auto s = s_;
    auto core = core_;
    {
      std::lock_guard g(core->mu);
      s->hangup = std::move(fn);
    }
    return std::shared_ptr<void>(nullptr, [core, s](void*) {
      std::lock_guard g(core->mu);
      s->hangup = nullptr;
    });
  }

 private:
  // Sends our FIN once; a stream both sides closed leaves the table, one the peer keeps open
  // is reset after the close time-out.
  void closeWriteLocked(std::unique_lock<std::mutex>& lk) {
    auto& c = *core_;
    if (s_->localClosed || s_->reset || c.closed) {
      if (s_->reset || c.closed) c.forgetLocked(s_);
      return;
    }
    s_->localClosed = true;
    s_->cv.notify_all();
    if (s_->remoteClosed) {
      c.forgetLocked(s_);
    } else {
      s_->closeDeadline = Clock::now() + c.cfg.streamCloseTimeout;
      c.nudgeKeeper();
    }
    uint32_t id = s_->id;
    lk.unlock();
    c.control(Type::WindowUpdate, FIN, id, 0);
    lk.lock();
  }

  std::shared_ptr<Session::Core> core_;
  std::shared_ptr<StreamState> s_;
};

}  // namespace

Session::Session(std::unique_ptr<kit::net::Conn> conn, Config cfg)
    : core_(std::make_shared<Core>(std::move(conn), cfg)) {
  auto* c = core_.get();
  c->tasks.Go("yamux: write", [c](kit::Context) { c->writeLoop(); });
  c->tasks.Go("yamux: read", [c](kit::Context) { c->readLoop(); });
  c->tasks.Go("yamux: keep alive", [c](kit::Context ctx) { c->keepLoop(ctx); });
}

Session::~Session() {
  Close();
  core_->tasks.Wait();
}

std::unique_ptr<kit::net::Conn> Session::Accept() { return Accept(core_->tasks.ctx()); }

std::unique_ptr<kit::net::Conn> Session::Accept(const kit::Context& ctx) {
  auto& c = *core_;
  auto next = c.backlog.Pop(ctx);
  if (!next) {
    if (IsClosed()) throw shutdownError();
    throw ctx.AsError();
  }
  auto s = *next;
  // The answer to the peer's SYN, with whatever room the window has beyond the initial one.
  uint32_t delta = 0;
  {
    std::lock_guard g(c.mu);
    if (c.closed) throw shutdownError();
    uint64_t held = s->buffered() + s->recvWindow;
    if (c.cfg.maxStreamWindowSize > held) delta = static_cast<uint32_t>(c.cfg.maxStreamWindowSize - held);
    s->recvWindow += delta;
  }
  c.control(Type::WindowUpdate, ACK, s->id, delta);
  return std::make_unique<Stream>(core_, s);
}

void Session::Close() {
  {
    std::lock_guard g(core_->mu);
    core_->localGoAway = true;
  }
  core_->end(nullptr, goAwayNormal);
}

bool Session::IsClosed() const {
  std::lock_guard g(core_->mu);
  return core_->closed;
}

std::exception_ptr Session::Err() const {
  std::lock_guard g(core_->mu);
  return core_->err;
}

size_t Session::NumStreams() const {
  std::lock_guard g(core_->mu);
  return core_->streams.size();
}

}  // namespace tunnel::yamux

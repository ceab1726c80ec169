#include "packages/tunnel/tunnel.h"

#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "packages/kit/task.h"
#include "packages/kit/error.h"
#include "packages/kit/http/websocket.h"

namespace tunnel {

namespace {

// The WebSocket as a byte stream: each write one binary message, reads through consecutive
// binary messages. The first read failure is kept, so that the hub's close frame can be told
// apart from the end that the session then reports.
class recording : public kit::net::Conn {
 public:
  explicit recording(kit::http::WebSocket& ws) : ws_(ws) {}

  size_t ReadSome(void* buf, size_t n) override {
    while (off_ == cur_.size()) {
      try {
        auto m = ws_.Read();
        if (m.kind != kit::http::WebSocket::Kind::Binary) throw kit::Error("the hub sent a text message on the tunnel");
        cur_ = std::move(m.data);
        off_ = 0;
      } catch (...) {
        std::lock_guard g(mu_);
        if (!first_) {
          first_ = std::current_exception();
          code_ = ws_.CloseCode();
          reason_ = ws_.CloseReason();
        }
        throw;
      }
    }
    size_t k = std::min(n, cur_.size() - off_);
    std::memcpy(buf, cur_.data() + off_, k);
    off_ += k;
    return k;
  }
  size_t WriteSome(const void* buf, size_t n) override {
    ws_.Write(kit::http::WebSocket::Kind::Binary, std::string_view(static_cast<const char*>(buf), n));
    return n;
  }
  void Shutdown() override { ws_.Shutdown(); }
  std::string Network() const override { return "websocket"; }

  // The first read failure and, when it was the hub's close frame, its code and reason.
  std::exception_ptr failure(int& code, std::string& reason) const {
    std::lock_guard g(mu_);
    code = code_;
    reason = reason_;
    return first_;
  }

 private:
  kit::http::WebSocket& ws_;
  std::string cur_;
  size_t off_ = 0;
  mutable std::mutex mu_;
  std::exception_ptr first_;
  int code_ = 0;
  std::string reason_;
};

bool fatalCode(int code) { return code == 4401 || code == 4409 || code == 4426; }

}  // namespace

FatalError::FatalError(int code, std::string reason)
    : kit::Error(fmt::format("hub refused the tunnel ({}): {}", code, reason)), Code(code), Reason(std::move(reason)) {}

std::string WebSocketURL(std::string hub) {
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  if (hub.rfind("https://", 0) == 0) hub = "wss://" + hub.substr(8);
  else if (hub.rfind("http://", 0) == 0) hub = "ws://" + hub.substr(7);
  return hub + "/api/v1/tunnel";
}

void Serve(const kit::Context& ctx, const std::string& hub, const std::string& key, kit::http::Handler handler,
           std::function<void()> onUp, const Options& o) {
  kit::http::WebSocket ws;
  {
    kit::http::Headers h;
    h.Set("Authorization", "Bearer " + key);
    h.Set("X-Qorv-Tunnel", "1");
    auto [hctx, cancel] = kit::WithTimeout(ctx, o.handshakeTimeout);
    try {
      ws = kit::http::WebSocket::Dial(hctx, WebSocketURL(hub), h);
    } catch (...) {
      if (kit::http::RefusedStatus(std::current_exception()) == 401) throw FatalError(4401, "the hub does not know this device key");
      if (ctx.Done()) ctx.Check();
      throw;
    }
  }
  ws.SetReadLimit(o.readLimit);

  auto [sctx, endSession] = kit::WithCancel(ctx);
  auto wire = std::make_unique<recording>(ws);
  auto* rec = wire.get();
  auto cut = sctx.OnCancel([&ws] { ws.Shutdown(); });
  std::optional<yamux::Session> mux;
  try {
    mux.emplace(std::move(wire), o.mux);
  } catch (...) {
    kit::IgnoreFailure("the setup's error is the one to report", [&] { ws.Close(1011, "tunnel setup failed"); });
    endSession();
    throw;
  }
  if (onUp) onUp();
  auto watch = sctx.OnCancel([&mux] { mux->Close(); });

  // Every stream is one connection with its own limits, and no more of them are served than
  // the session lets the hub open.
  kit::http::ServerOptions so;
  so.headerTimeout = o.headerTimeout;
  so.idleTimeout = o.idleTimeout;
  so.maxConns = o.mux.maxStreams;
  kit::http::Server srv(std::move(handler), so);
  std::exception_ptr served;
  try {
    srv.Serve(*mux);
  } catch (...) {
    served = std::current_exception();
  }
  srv.Close();
  watch.reset();
  // A session that ended by itself finishes its end first (a protocol error's go-away is
  // written before the socket goes); one still up is closed with a go-away.
  mux->Close();
  auto why = mux->Err();
  ws.Shutdown();
  // The session ended when its reader failed, so the failure is recorded by now; the recording
  // goes with the session.
  int code = 0;
  std::string reason;
  rec->failure(code, reason);
  mux.reset();
  cut.reset();
  endSession();
  if (fatalCode(code)) throw FatalError(code, reason);
  ctx.Check();
  if (why) std::rethrow_exception(why);
  if (!served) throw kit::Error("the tunnel closed", kit::ErrorKind::Closed);
  try {
    std::rethrow_exception(served);
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::Closed) throw kit::Error("the tunnel closed", kit::ErrorKind::Closed);
    throw;
  }
}

void KeepWith(const kit::Context& ctx, const std::string& hub,
              const std::function<void(std::function<void()> onUp)>& serve,
              const std::function<bool(std::chrono::milliseconds)>& sleep,
              const std::function<std::chrono::steady_clock::time_point()>& now, kit::Logger& log) {
  using namespace std::chrono_literals;
  std::chrono::milliseconds wait = 1s;
  while (!ctx.Done()) {
    auto started = now();
    try {
      serve([&] { log.Printf("tunnel: connected to {}", hub); });
    } catch (const FatalError& e) {
      if (ctx.Done()) return;
      if (e.Code != 4409) {
        log.Printf("tunnel: {}; not reconnecting", e.what());
        return;
      }
      log.Printf("tunnel: {}", e.what());
      wait = 60s;
    } catch (const std::exception& e) {
      if (ctx.Done()) return;
      log.Printf("tunnel: {}", e.what());
      if (now() - started > 60s) wait = 1s;
    }
    if (!sleep(wait)) return;
    if (wait < 30s) wait *= 2;
  }
}

void Keep(const kit::Context& ctx, const std::string& hub, const std::string& key, kit::http::Handler handler,
          kit::Logger& log, const Options& o) {
  KeepWith(
      ctx, hub, [&](std::function<void()> onUp) { Serve(ctx, hub, key, handler, std::move(onUp), o); },
      [&](std::chrono::milliseconds d) { return ctx.Sleep(d); }, [] { return std::chrono::steady_clock::now(); }, log);
}

}  // namespace tunnel

// The one place where Beast's WebSocket stream is instantiated.
#include "packages/kit/http/websocket.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/net/beast_stream.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/net/tls.h"
#include "packages/kit/task.h"

namespace kit::http {

namespace websocket = boost::beast::websocket;
namespace bhttp = boost::beast::http;

struct WebSocket::Impl {
  std::unique_ptr<net::Conn> conn;
  std::recursive_mutex wmu;
  bool closeSent = false;  // after our own close frame nothing more goes out (Beast's echo of the peer's)
  bool client = false;
  // Every frame is written whole under wmu, so frames of several writers and the pongs the
  // reader sends never interleave.
  websocket::stream<net::BeastStream> ws;
  boost::beast::flat_buffer rbuf;
  std::function<void(std::string_view)> onPong;
  Clock::duration writeLimit{0};  // under wmu
  std::atomic<bool> writeTimedOut = false;
  // Pongs received, for the keep-alive's wait.
  std::mutex pmu;
  std::condition_variable pongCame;
  uint64_t pongs = 0;  // under pmu
  // Declared last: its task uses the members above.
  std::unique_ptr<TaskGroup> keeper;

  explicit Impl(std::unique_ptr<net::Conn> c) : conn(std::move(c)), ws(*conn, &wmu, &closeSent) {
    ws.auto_fragment(false);
    ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard g(pmu);
        pongs++;
      }
      pongCame.notify_all();
      if (onPong) onPong(std::string_view(payload.data(), payload.size()));
    });
  }

  // Held (under wmu) around one write: the timer thread cuts the transport when the write has
  // not ended within the limit. Beast's synchronous writes have no deadline of their own.
  struct WriteBound {
    CancelFunc cancel;
    Registration cut;
    WriteBound(Impl& m) {
      if (m.writeLimit <= Clock::duration::zero()) return;
      auto [ctx, c] = WithTimeout(Context::Background(), m.writeLimit);
      cancel = std::move(c);
      // Only the deadline runs it: the registration ends before the cancel does.
      cut = ctx.OnCancel([&m] {
        m.writeTimedOut = true;
        m.conn->Shutdown();
      });
    }
  };

  void ping(std::string_view payload) {
    std::lock_guard g(wmu);
    if (closeSent) throw Error("websocket: close sent", ErrorKind::Closed);
    boost::system::error_code ec;
    {
      WriteBound bound(*this);
      ws.ping(websocket::ping_data(boost::beast::string_view(payload.data(), std::min<size_t>(payload.size(), 125))), ec);
    }
    if (ec) failWrite(ec);
  }

  bool closeSentNow() {
    std::lock_guard g(wmu);
    return closeSent;
  }

  [[noreturn]] void failWrite(const boost::system::error_code& ec) {
    if (writeTimedOut) throw Error("websocket: write timed out", ErrorKind::Timeout);
    fail(ec);
  }

  [[noreturn]] void fail(const boost::system::error_code& ec) {
    if (ec == websocket::error::closed) {
      auto& r = ws.reason();
      std::string text = fmt::format("websocket: close {}", static_cast<int>(r.code));
      if (!r.reason.empty()) text += ": " + std::string(r.reason.c_str());
      throw Error(text, ErrorKind::Closed);
    }
    if (auto e = ws.next_layer().takeError()) std::rethrow_exception(e);
    throw Error("websocket: " + ec.message());
  }
};

WebSocket::WebSocket() = default;
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

bool WebSocket::IsUpgrade(const Request& r) {
  return HasToken(r.headers.Get("Connection"), "upgrade") && EqualFold(r.headers.Get("Upgrade"), "websocket");
}

WebSocket WebSocket::Accept(Request& r, Response& w, const Headers& extra) {
  if (!IsUpgrade(r)) throw Error("websocket: the client is not using the websocket protocol", ErrorKind::Invalid);
  bhttp::request<bhttp::empty_body> up;
  up.method_string(r.method);
  up.target(r.target);
  up.version(11);
  for (auto& [k, v] : r.headers) up.insert(k, v);
  auto h = w.Hijack();
  if (!h) throw Error("websocket: the connection cannot be taken over", ErrorKind::Invalid);
  WebSocket s;
  s.impl_ = std::make_unique<Impl>(std::move(h->conn));
  s.impl_->ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& res) {
    for (auto& [k, v] : extra) res.set(k, v);
  }));
  boost::system::error_code ec;
  s.impl_->ws.accept(up, ec);
  if (ec) s.impl_->fail(ec);
  return s;
}

WebSocket WebSocket::Dial(const Context& ctx, const std::string& url, const Headers& headers, const ClientOptions& o) {
  auto wrap = [&](std::exception_ptr e) { return Wrap(fmt::format("dial {}", url), e); };
  try {
    std::string asHTTP;
    if (url.rfind("ws://", 0) == 0) {
      asHTTP = "http://" + url.substr(5);
    } else if (url.rfind("wss://", 0) == 0) {
      asHTTP = "https://" + url.substr(6);
    } else {
      throw Error("websocket: bad scheme", ErrorKind::Invalid);
    }
    URL u = ParseURL(asHTTP);
    std::unique_ptr<net::Conn> conn;
    if (o.dial) {
      conn = o.dial(ctx, u);
    } else {
      bool tls = u.scheme == "https";
      conn = net::DialTCP(ctx, net::JoinHostPort(u.hostname, u.port.empty() ? (tls ? "443" : "80") : u.port));
      if (tls) conn = net::ClientTLS(ctx, std::move(conn), net::TLSOptions{u.hostname, o.caFile});
    }
    WebSocket s;
    s.impl_ = std::make_unique<Impl>(std::move(conn));
    s.impl_->client = true;
    net::Conn* raw = s.impl_->conn.get();
    auto reg = ctx.OnCancel([raw] { raw->Shutdown(); });
    s.impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    boost::system::error_code ec;
    s.impl_->ws.handshake(res, u.host, u.target, ec);
    reg.reset();
    if (ec) {
      if (ctx.Done()) throw ctx.AsError();
      if (res.result_int() != 0 && res.result_int() != 101) {
        throw HandshakeError(fmt::format("websocket: bad handshake ({} {})", res.result_int(), std::string(res.reason())),
                             static_cast<int>(res.result_int()));
      }
      s.impl_->fail(ec);
    }
    return s;
  } catch (...) {
    throw wrap(std::current_exception());
  }
}

void WebSocket::SetReadLimit(size_t bytes) { impl_->ws.read_message_max(bytes); }

WebSocket::Message WebSocket::Read() {
  auto& m = *impl_;
  m.rbuf.clear();
  boost::system::error_code ec;
  m.ws.read(m.rbuf, ec);
  if (ec) m.fail(ec);
  return Message{m.ws.got_text() ? Kind::Text : Kind::Binary, boost::beast::buffers_to_string(m.rbuf.data())};
}

void WebSocket::Write(Kind kind, std::string_view data) {
  auto& m = *impl_;
  std::lock_guard g(m.wmu);
  if (m.closeSent) throw Error("websocket: close sent", ErrorKind::Closed);
  m.ws.text(kind == Kind::Text);
  boost::system::error_code ec;
  {
    Impl::WriteBound bound(m);
    m.ws.write(boost::asio::buffer(data.data(), data.size()), ec);
  }
  if (ec) m.failWrite(ec);
}

void WebSocket::Ping(std::string_view payload) { impl_->ping(payload); }

// The close frame is written here rather than by Beast, whose close also reads the answer and so
// cannot run beside the reading thread.
void WebSocket::Close(int code, std::string_view reason) {
  auto& m = *impl_;
  std::lock_guard g(m.wmu);
  if (m.closeSent) return;
  std::string payload;
  payload += static_cast<char>((code >> 8) & 0xff);
  payload += static_cast<char>(code & 0xff);
  payload += reason.substr(0, 123);
  std::string frame;
  frame += static_cast<char>(0x88);  // FIN, close
  frame += static_cast<char>((m.client ? 0x80 : 0) | payload.size());
  if (m.client) {
    std::string mask = RandomBytes(4);
    frame += mask;
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  }
  frame += payload;
  try {
    Impl::WriteBound bound(m);
    m.conn->WriteAll(frame);
  } catch (...) {
    m.closeSent = true;
    if (m.writeTimedOut) throw Error("websocket: write timed out", ErrorKind::Timeout);
    throw;
  }
  m.closeSent = true;
}

void WebSocket::SetWriteLimit(Clock::duration limit) {
  std::lock_guard g(impl_->wmu);
  impl_->writeLimit = limit;
}

void WebSocket::SetSendBuffer(size_t bytes) { impl_->conn->SetSendBuffer(bytes); }

void WebSocket::KeepAlive(Clock::duration every, Clock::duration wait) {
  Impl* m = impl_.get();
  if (!m->keeper) m->keeper = std::make_unique<TaskGroup>();
  m->keeper->Go("websocket keep-alive", [m, every, wait](Context ctx) {
    while (ctx.Sleep(every)) {
      uint64_t before;
      {
        std::lock_guard g(m->pmu);
        before = m->pongs;
      }
      bool sent = false;
      try {
        m->ping({});
        sent = true;
      } catch (const Error& e) {
        if (e.kind() == ErrorKind::Closed && m->closeSentNow()) return;  // the closing handshake is under way
      }
      std::unique_lock lk(m->pmu);
      bool answered = sent && ctx.WaitFor(lk, m->pongCame, wait, [&] { return m->pongs != before; });
      if (ctx.Done()) return;
      if (!answered) {
        m->conn->Shutdown();
        return;
      }
    }
  });
}

void WebSocket::Shutdown() {
  if (!impl_) return;
  if (impl_->conn) impl_->conn->Shutdown();
  if (impl_->keeper) impl_->keeper->Cancel();
}

void WebSocket::OnPong(std::function<void(std::string_view)> fn) { impl_->onPong = std::move(fn); }

int WebSocket::CloseCode() const { return impl_ ? static_cast<int>(impl_->ws.reason().code) : 0; }

std::string WebSocket::CloseReason() const {
  return impl_ ? std::string(impl_->ws.reason().reason.c_str()) : std::string();
}

int RefusedStatus(std::exception_ptr e) {
  while (e) {
    try {
      std::rethrow_exception(e);
    } catch (const HandshakeError& h) {
      return h.status;
    } catch (const Error& k) {
      e = k.cause();
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace kit::http

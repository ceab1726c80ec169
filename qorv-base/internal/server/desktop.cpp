// The bots' desktops: the viewer page with the host's noVNC, and the WebSocket that bridges it
// to the bot's VNC server, whose password the base answers itself.
#include <atomic>
#include <cstring>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/desktop.h"
#include "qorv-base/internal/server/desktop/desktop_files.h"
#include "qorv-base/internal/server/desktop_bridge.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"

namespace qorv::server {

namespace http = kit::http;
using namespace std::chrono_literals;

struct DesktopViewers {
  std::mutex mu;
  int count = 0;  // guarded by mu: viewer sockets past the limit check that have not ended
};

namespace {

constexpr int kMaxViewers = 8;
constexpr size_t kMaxMessage = 4 << 20;

bool regularFile(const std::string& path) {
  kit::os::FileStat st;
  return kit::os::Stat(path, st) == 0 && st.IsRegular();
}

void desktopHeaders(http::Response& w) {
  auto& h = w.Header();
  h.Set("Content-Security-Policy",
        "default-src 'none'; script-src 'self'; connect-src 'self'; img-src 'self' data: blob:; style-src 'self' "
        "'unsafe-inline'; font-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Referrer-Policy", "same-origin");
  h.Set("Cache-Control", "no-store");
}

void notFoundText(http::Response& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

// A relative slash path of plain names ending in .js, inside core/ or vendor/.
bool noVNCFileAllowed(std::string_view p) {
  if (p.empty() || p.front() == '/' || !p.ends_with(".js")) return false;
  if (!p.starts_with("core/") && !p.starts_with("vendor/")) return false;
  size_t at = 0;
  while (at <= p.size()) {
    size_t slash = p.find('/', at);
    auto part = p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return true;
}

// The WebSocket as a byte stream: each write one binary message, reads the bytes of the
// browser's binary messages in order.
class socketStream : public ByteStream {
 public:
  explicit socketStream(http::WebSocket& ws) : ws_(ws) {}
  size_t ReadSome(char* buf, size_t n) override {
    while (at_ == pending_.size()) {
      waiting = true;
      auto m = ws_.Read();
      waiting = false;
      if (m.kind != http::WebSocket::Kind::Binary) continue;
      pending_ = std::move(m.data);
      at_ = 0;
    }
    size_t k = std::min(n, pending_.size() - at_);
    std::memcpy(buf, pending_.data() + at_, k);
    at_ += k;
    return k;
  }
  void WriteAll(std::string_view data) override { ws_.Write(http::WebSocket::Kind::Binary, data); }

  std::atomic<bool> waiting{false};  // a read of the browser is under way

 private:
  http::WebSocket& ws_;
  std::string pending_;
  size_t at_ = 0;
};

class connStream : public ByteStream {
 public:
  explicit connStream(kit::net::Conn& c) : c_(c) {}
  size_t ReadSome(char* buf, size_t n) override { return c_.ReadSome(buf, n); }
  void WriteAll(std::string_view data) override { c_.WriteAll(data); }

 private:
  kit::net::Conn& c_;
};

// Whether the page asked for the "binary" subprotocol (noVNC does); answering one it did not ask
// for would fail its handshake.
bool offersBinary(const http::Request& r) {
  std::string header = r.headers.Get("Sec-WebSocket-Protocol");
  std::string_view all = header;
  while (!all.empty()) {
    auto comma = all.find(',');
    if (kit::TrimSpace(all.substr(0, comma)) == "binary") return true;
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string noVNCDir() {
  if (auto v = kit::os::Getenv("QORV_BASE_NOVNC"); !kit::TrimSpace(v).empty()) {
    std::string dir(kit::TrimSpace(v));
    return regularFile(dir + "/core/rfb.js") ? dir : "";
  }
  for (const char* dir : {"/usr/share/novnc", "/usr/share/webapps/novnc", "/usr/local/share/novnc"})
    if (regularFile(std::string(dir) + "/core/rfb.js")) return dir;
  return "";
}

DesktopViewers& Server::desktopState() {
  std::call_once(desktopOnce, [this] { desktop = std::make_shared<DesktopViewers>(); });
  return *desktop;
}

bool Server::desktopCaller(http::Response& w, http::Request& r) {
  if (!fromWeb(r)) {
    writeMessage(w, 404, "not found");
    return false;
  }
  if (!auth || !auth->Enabled()) {
    writeMessage(w, 403, texts::desktopNeedsSignIn);
    return false;
  }
  auto* p = principalOf(r);
  if (!p || p->username.empty()) {
    writeMessage(w, 401, "sign in");
    return false;
  }
  if (!viaHub(r) || shellOverHub) return true;
  writeMessage(w, 403, texts::desktopOffForHub);
  return false;
}

void Server::desktopRedirect(http::Request& r, http::Response& w) {
  if (!desktopCaller(w, r)) return;
  w.Header().Set("Location", r.path + "/");
  w.WriteHeader(303);
}

void Server::desktopPage(http::Request& r, http::Response& w) {
  if (!desktopCaller(w, r)) return;
  if (noVNCDir().empty()) return writeMessage(w, 503, texts::desktopNeedsNoVNC);
  desktopHeaders(w);
  bool script = r.URLPath().ends_with("/desktop.js");
  w.Header().Set("Content-Type", script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(script ? desktop::Script() : desktop::Page());
}

void Server::desktopNoVNC(http::Request& r, http::Response& w) {
  if (!desktopCaller(w, r)) return;
  std::string dir = noVNCDir();
  std::string file = r.PathValue("file");
  if (dir.empty() || !noVNCFileAllowed(file)) return notFoundText(w);
  std::string path = dir + "/" + file;
  if (!regularFile(path)) return notFoundText(w);
  std::string data;
  try {
    data = kit::ReadFile(path);
  } catch (const kit::Error&) {
    return notFoundText(w);
  }
  desktopHeaders(w);
  w.Header().Set("Cache-Control", "no-cache");
  w.Header().Set("Content-Type", "text/javascript; charset=utf-8");
  w.WriteHeader(200);
  w.Write(data);
}

void Server::desktopSocket(http::Request& r, http::Response& w) {
  if (!desktopCaller(w, r)) return;
  std::string o = r.headers.Get("Origin");
  while (!o.empty() && o.back() == '/') o.pop_back();
  if (o.empty() || !kit::EqualFold(o, origin(r))) return writeMessage(w, 403, texts::desktopForeignOrigin);
  std::string crewName = r.PathValue("crew"), agent = r.PathValue("agent");
  auto viewer = crew::DesktopViewerOf(crewName, agent);
  if (!viewer) return writeMessage(w, 404, texts::desktopNotRunning);

  auto& state = desktopState();
  {
    std::lock_guard g(state.mu);
    if (state.count >= kMaxViewers) return writeMessage(w, 429, "too many desktops open");
    state.count++;
  }
  struct countBack {
    DesktopViewers& s;
    ~countBack() {
      std::lock_guard g(s.mu);
      s.count--;
    }
  } back{state};

  std::unique_ptr<kit::net::Conn> vnc;
  try {
    auto dial = kit::WithTimeout(r.ctx, 5s);
    vnc = kit::net::DialTCP(dial.ctx, "127.0.0.1:" + std::to_string(viewer->port));
  } catch (const std::exception&) {
    return writeMessage(w, 502, texts::desktopNotAnswering);
  }

  http::WebSocket ws;
  try {
    http::Headers extra;
    if (offersBinary(r)) extra.Set("Sec-WebSocket-Protocol", "binary");
    ws = http::WebSocket::Accept(r, w, extra);
  } catch (const std::exception& e) {
    if (!w.Started()) writeMessage(w, 400, e.what());
    return;
  }
  ws.SetReadLimit(kMaxMessage);

  socketStream browser(ws);
  connStream server(*vnc);
  try {
    // Past the time, the side being waited for is cut; the page still gets its close frame
    // unless it is the browser that keeps the handshake waiting.
    auto limit = kit::WithTimeout(r.ctx, 10s);
    auto cut = limit.ctx.OnCancel([&] {
      if (browser.waiting) ws.Shutdown();
      vnc->Shutdown();
    });
    vncBridgeHandshake(browser, server, viewer->password);
    cut.reset();
  } catch (const std::exception& e) {
    log->Printf("desktop {}/{}: {}", crewName, agent, e.what());
    kit::IgnoreFailure("the page may be gone already", [&] { ws.Close(1011, "could not open the desktop"); });
    return;
  }
  log->Printf("desktop {}/{}: opened", crewName, agent);

  kit::Queue<int> ended(3);
  {
    kit::TaskGroup tasks(r.ctx, log.get());
    auto stop = tasks.ctx().OnCancel([&] {
      ws.Shutdown();
      vnc->Shutdown();
    });
    tasks.Go("desktop keep-alive", [&](kit::Context ctx) {
      kit::IgnoreFailure("a failed ping ends the desktop", [&] {
        while (ctx.Sleep(30s)) {
          auto bound = kit::WithTimeout(ctx, 30s);
          auto late = bound.ctx.OnCancel([&] {
            if (!ctx.Done()) ws.Shutdown();
          });
          ws.Ping();
          late.reset();
        }
      });
      ended.Push(0);
    });
    tasks.Go("desktop to browser", [&](kit::Context) {
      kit::IgnoreFailure("either side ended", [&] {
        std::string buf(64 << 10, '\0');
        size_t n;
        while ((n = vnc->ReadSome(buf.data(), buf.size())) > 0) ws.Write(http::WebSocket::Kind::Binary, {buf.data(), n});
      });
      ended.Push(1);
    });
    tasks.Go("browser to desktop", [&](kit::Context) {
      kit::IgnoreFailure("either side ended", [&] {
        char buf[64 << 10];
        size_t n;
        while ((n = browser.ReadSome(buf, sizeof buf)) > 0) vnc->WriteAll(buf, n);
      });
      ended.Push(2);
    });
    ended.Pop(tasks.ctx());
    log->Printf("desktop {}/{}: closed", crewName, agent);
    kit::IgnoreFailure("the page may be gone already", [&] { ws.Close(1000); });
    tasks.Cancel();
    tasks.Wait();
  }
}

Routes Server::desktopRoutes() {
  return {
      {"GET /v1/crews/{crew}/agents/{agent}/desktop", &Server::desktopRedirect},
      {"GET /v1/crews/{crew}/agents/{agent}/desktop/{$}", &Server::desktopPage},
      {"GET /v1/crews/{crew}/agents/{agent}/desktop/desktop.js", &Server::desktopPage},
      {"GET /v1/crews/{crew}/agents/{agent}/desktop/novnc/{file...}", &Server::desktopNoVNC},
      {"GET /v1/crews/{crew}/agents/{agent}/desktop/ws", &Server::desktopSocket},
  };
}

}  // namespace qorv::server

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/net/socket.h"
#include "qorv-base/internal/server/rules.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;
using namespace std::chrono_literals;

std::unique_ptr<kit::net::Listener> Listen(const std::string& endpoint) {
  constexpr std::string_view scheme = "unix://";
  if (endpoint.compare(0, scheme.size(), scheme) != 0)
    throw kit::Error(fmt::format("qorv-base listens on a unix socket, not {}", kit::Quote(endpoint)));
  return kit::net::ListenUnixExclusive(endpoint.substr(scheme.size()), 200ms,
                                       fmt::format("qorv-base daemon is already listening on {}", endpoint));
}

std::unique_ptr<kit::net::Listener> ListenWeb(const std::string& address, bool allowRemote) {
  std::string addr = address.empty() ? "127.0.0.1:3970" : address;
  std::string host;
  try {
    host = kit::net::SplitHostPort(addr).first;
  } catch (const std::exception& e) {
    throw kit::Wrap("web address", e);
  }
  if (!allowRemote && !loopbackHost(host))
    throw kit::Error(fmt::format(
        "refusing {}: set username and passwordHash in config.json before binding off loopback", addr));
  return kit::net::ListenTCP(addr);
}

http::Handler Server::pageHandler(const std::string& listenerPort) {
  http::Handler h = Handler();
  if (auth && auth->Enabled()) {
    h = protect(std::move(h));
  } else {
    h = guardCrossSite(std::move(h), listenerPort);
  }
  return [next = std::move(h)](http::Request& r, http::Response& w) {
    markWebRequest(r);
    next(r, w);
  };
}

void Server::Serve(const kit::Context& ctx, kit::net::Listener& listener) {
  http::Handler h = Handler();
  if (listener.Network() == "tcp") h = pageHandler(kit::net::SplitHostPort(listener.Address()).second);
  http::ServerOptions o;
  o.headerTimeout = 10s;
  o.idleTimeout = 120s;
  o.maxConns = kMaxConnections;
  http::Serve(ctx, listener, std::move(h), std::move(o), 5s);
}

}  // namespace qorv::server

#include "qorv-base/internal/unixhttp/unixhttp.h"

#include "packages/kit/net/endpoint.h"
#include "packages/kit/net/socket.h"

namespace qorv::unixhttp {

namespace {

// The platform's default client: shared, keeping connections for reuse, no overall time limit.
const kit::http::Client& defaultClient() {
  static const kit::http::Client c;
  return c;
}

// Sockets and pipes: a connection per request, no proxy, no time limits, no TLS.
kit::http::Client oneShot(kit::http::DialFunc dial) {
  kit::http::ClientOptions o;
  o.dial = std::move(dial);
  o.keepAlive = false;
  return kit::http::Client(o);
}

}  // namespace

std::string pipePath(std::string_view endpoint) { return kit::net::PipePath(endpoint); }

kit::http::DialFunc pipeDialer(std::string_view endpoint) {
  std::string path = pipePath(endpoint);
  return [path](const kit::Context& ctx, const kit::http::URL&) { return kit::net::DialPipe(ctx, path); };
}

Dialed Client(std::string_view endpoint, std::string_view hostWord) {
  auto e = kit::net::ParseEndpoint(endpoint);
  std::string word(hostWord);
  switch (e.scheme) {
    case kit::net::Scheme::Unix: {
      std::string path = e.address;
      return {oneShot([path](const kit::Context& ctx, const kit::http::URL&) { return kit::net::DialUnix(ctx, path); }),
              "http://" + word};
    }
    case kit::net::Scheme::Npipe:
      return {oneShot(pipeDialer(endpoint)), "http://" + word};
    case kit::net::Scheme::Tcp:
      return {defaultClient(), "http://" + e.address};
    case kit::net::Scheme::Http:
    case kit::net::Scheme::Https:
      return {defaultClient(), e.address};
  }
  return {defaultClient(), e.address};
}

}  // namespace qorv::unixhttp

#include "packages/kit/net/endpoint.h"

#include <boost/asio/ip/address.hpp>

#include "packages/kit/error.h"
#include "packages/kit/format.h"

namespace kit::net {

namespace {

bool cut(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

Endpoint ParseEndpoint(std::string_view text) {
  Endpoint e{Scheme::Unix, std::string(text), ""};
  std::string_view rest = text;
  if (text.empty()) throw Error("empty endpoint", ErrorKind::Invalid);
  if (cut(rest, "unix://")) {
    if (rest.empty()) throw Error("unix endpoint " + Quote(text) + " has no path", ErrorKind::Invalid);
    e.address = std::string(rest);
    return e;
  }
  if (cut(rest, "npipe://")) {
    e.scheme = Scheme::Npipe;
    e.address = PipePath(text);
    return e;
  }
  if (cut(rest, "tcp://")) {
    e.scheme = Scheme::Tcp;
    e.address = std::string(rest);
    return e;
  }
  if (rest.substr(0, 7) == "http://" || rest.substr(0, 8) == "https://") {
    e.scheme = rest[4] == 's' ? Scheme::Https : Scheme::Http;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    e.address = std::string(rest);
    return e;
  }
  throw Error("unsupported endpoint " + Quote(text), ErrorKind::Invalid);
}

std::string PipePath(std::string_view endpoint) {
  std::string_view s = endpoint;
  cut(s, "npipe://");
  cut(s, "//./pipe/");
  cut(s, "./pipe/");
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
  return "\\\\.\\pipe\\" + std::string(s);
}

bool LoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  // Only plain addresses: Windows' parser would also take a zone, brackets, a port or "127.1".
  if (host.empty() || host.find_first_of("%[]") != std::string_view::npos) return false;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (ip.is_v4()) return ip.to_string() == host && ip.to_v4().to_bytes()[0] == 127;
  auto v6 = ip.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && v6.to_bytes()[12] == 127);
}

}  // namespace kit::net

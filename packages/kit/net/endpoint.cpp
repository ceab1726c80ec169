#include "packages/kit/net/endpoint.h"

#include <arpa/inet.h>

#include <cstring>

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
  if (host.empty()) return false;
  std::string h(host);
  unsigned char b[16];
  if (inet_pton(AF_INET, h.c_str(), b) == 1) return b[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), b) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(b, one, 16) == 0) return true;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(b, mapped, 12) == 0 && b[12] == 127;
  }
  return false;
}

}  // namespace kit::net

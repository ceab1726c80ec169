// The socket calls both systems share: the endpoint forms, the dial loop over a name's
// addresses, the listeners' choices and every error text. What differs (descriptors or Winsock
// handles, the hang-up watch, the stand-in for unix sockets) is in socket_posix.cpp and
// socket_windows.cpp behind socket_sys.h.
#include "packages/kit/net/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/net/socket_sys.h"
#include "packages/kit/net/sys.h"
#include "packages/kit/os/fs.h"

namespace kit::net {

namespace sys {

std::string IPText(const IPEndpoint& ep) {
  auto ip = ep.address();
  // The zone stays out, as in the addresses the system writes.
  std::string host = ip.is_v6() ? boost::asio::ip::address_v6(ip.to_v6().to_bytes()).to_string() : ip.to_string();
  return JoinHostPort(host, std::to_string(ep.port()));
}

IPEndpoint EndpointOf(const void* sa, size_t len) {
  IPEndpoint ep;
  std::memcpy(ep.data(), sa, std::min(len, ep.capacity()));
  return ep;
}

std::string SockaddrText(const void* sa, size_t len) {
  auto ep = EndpointOf(sa, len);
  int family = ep.data()->sa_family;
  if (family != boost::asio::ip::tcp::v4().family() && family != boost::asio::ip::tcp::v6().family()) return "";
  return IPText(ep);
}

}  // namespace sys

namespace {

std::string localText(sys::Socket s) {
  sys::IPEndpoint ep;
  if (sys::LocalAddress(s, ep) != 0) return "";
  return sys::IPText(ep);
}

sys::Address unixAddress(const std::string& path) {
  sys::Address a;
  a.local = true;
  a.path = path;
  return a;
}

sys::Address ipAddress(const sys::IPEndpoint& ep) {
  sys::Address a;
  a.ip = ep;
  return a;
}

}  // namespace

std::unique_ptr<Conn> WrapSocket(int fd, std::string network, std::string remote, std::string local) {
  return sys::NewConn(sys::Socket(fd), std::move(network), std::move(remote), std::move(local));
}

std::unique_ptr<Conn> DialUnix(const Context& ctx, const std::string& path) {
  std::string what = "dial unix " + path;
  if (ctx.Done()) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
  if (path.size() >= sys::kUnixPathRoom) throw Error(what + ": connect: invalid argument", ErrorKind::Invalid);
  if (auto c = sys::DialUnixStandIn(ctx, path)) return c;
  auto a = unixAddress(path);
  sys::Socket s = sys::NewSocket(a);
  if (s == sys::kNoSocket) throw SysError(what + ": socket", errno);
  int r = sys::ConnectWithin(ctx, s, a);
  if (r != 0) {
    sys::CloseSocket(s);
    if (r < 0) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
    throw SysError(what + ": connect", r);
  }
  return sys::NewConn(s, "unix", path, "");
}

std::unique_ptr<Conn> DialTCP(const Context& ctx, const std::string& hostport) {
  std::string what = "dial tcp " + hostport;
  if (ctx.Done()) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
  auto [host, port] = SplitHostPort(hostport);
  std::vector<sys::IPEndpoint> addrs;
  // Name lookups are not cancellable here; callers reach loopback and well-known hosts.
  int g = sys::Resolve(host.empty() ? "localhost" : host, port, false, addrs);
  if (g == sys::kNoSuchHost) throw Error("dial tcp: lookup " + host + ": no such host", ErrorKind::NotFound);
  if (g != 0) throw SysError("dial tcp: lookup " + host, g);
  int last = ECONNREFUSED;
  for (const auto& ep : addrs) {
    auto a = ipAddress(ep);
    sys::Socket s = sys::NewSocket(a);
    if (s == sys::kNoSocket) {
      last = errno;
      continue;
    }
    int r = sys::ConnectWithin(ctx, s, a);
    if (r == 0) {
      sys::SetNoDelay(s);
      return sys::NewConn(s, "tcp", sys::IPText(ep), localText(s));
    }
    sys::CloseSocket(s);
    if (r < 0) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
    last = r;
  }
  throw SysError(what + ": connect", last);
}

std::unique_ptr<Listener> ListenUnix(const std::string& path) {
  std::string what = "listen unix " + path;
  if (path.size() >= sys::kUnixPathRoom) throw Error(what + ": bind: invalid argument", ErrorKind::Invalid);
  if (auto l = sys::ListenUnixStandIn(path)) return l;
  auto a = unixAddress(path);
  sys::Socket s = sys::NewSocket(a);
  if (s == sys::kNoSocket) throw SysError(what + ": socket", errno);
  if (sys::Bind(s, a, false) != 0) {
    int e = errno;
    sys::CloseSocket(s);
    throw SysError(what + ": bind", e);
  }
  if (sys::Listen(s) != 0) {
    int e = errno;
    sys::CloseSocket(s);
    os::Unlink(path);
    throw SysError(what + ": listen", e);
  }
  return sys::NewListener(s, "unix", path, true);
}

std::unique_ptr<Listener> ListenUnixExclusive(const std::string& path, std::chrono::milliseconds probe,
                                              const std::string& alreadyListening) {
  // Only the folders made here get the owner-only mode, as mkdir -p with 0700 would.
  MkdirAll(Dir(path), 0700);
  if (ProbeUnix(path, probe)) throw Error(alreadyListening, ErrorKind::AlreadyExists);
  if (os::Unlink(path) != 0 && errno != ENOENT) throw SysError("remove " + path, errno);
  auto l = ListenUnix(path);
  os::Chmod(path, 0600);
  return l;
}

std::unique_ptr<Listener> ListenTCP(const std::string& hostport) {
  std::string what = "listen tcp " + hostport;
  auto [host, port] = SplitHostPort(hostport);
  std::vector<sys::IPEndpoint> addrs;
  int g = sys::Resolve(host, port, true, addrs);
  if (g == sys::kNoSuchHost) throw Error("listen tcp: lookup " + host + ": no such host", ErrorKind::NotFound);
  if (g != 0) throw SysError(what, g);
  // With no host, one dual-stack socket; for a name, one of its addresses, IPv4 first (as Go).
  size_t pick = 0;
  for (size_t i = 0; i < addrs.size(); i++) {
    if (addrs[i].address().is_v6() == host.empty()) {
      pick = i;
      break;
    }
  }
  int last = 0;
  for (size_t i = pick; i < addrs.size(); i++) {
    auto a = ipAddress(addrs[i]);
    sys::Socket s = sys::NewSocket(a);
    if (s == sys::kNoSocket) {
      last = errno;
      continue;
    }
    if (sys::Bind(s, a, host.empty()) != 0) {
      last = errno;
      sys::CloseSocket(s);
      throw SysError(what + ": bind", last);
    }
    if (sys::Listen(s) != 0) {
      last = errno;
      sys::CloseSocket(s);
      throw SysError(what + ": listen", last);
    }
    return sys::NewListener(s, "tcp", localText(s), false);
  }
  throw SysError(what + ": socket", last ? last : EINVAL);
}

bool ProbeUnix(const std::string& path, std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  try {
    DialUnix(ctx, path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::pair<std::string, std::string> SplitHostPort(std::string_view hp) {
  auto fail = [&](const char* why) -> Error {
    return Error(fmt::format("address {}: {}", hp, why), ErrorKind::Invalid);
  };
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) throw fail("missing port in address");
  std::string_view host;
  size_t j = 0, k = 0;
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) throw fail("missing ']' in address");
    if (end + 1 == hp.size()) throw fail("missing port in address");
    if (end + 1 != i) {
      if (hp[end + 1] == ':') throw fail("too many colons in address");
      throw fail("missing port in address");
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) throw fail("too many colons in address");
  }
  if (hp.substr(j).find('[') != std::string_view::npos) throw fail("unexpected '[' in address");
  if (hp.substr(k).find(']') != std::string_view::npos) throw fail("unexpected ']' in address");
  return {std::string(host), std::string(hp.substr(i + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace kit::net

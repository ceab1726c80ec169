// TCP and unix-domain sockets over Winsock. Sockets block; a connect waits in slices so the
// context can end it, and Shutdown wakes a blocked call from another thread.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <afunix.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/net/socket_sys.h"
#include "packages/kit/net/sys.h"
#include "packages/kit/os/win.h"
#include "packages/kit/task.h"

namespace kit::net {

namespace {

void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

// Winsock's codes in the errno words the rest of the code speaks.
int errnoOf(int w) {
  switch (w) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEACCES: return EACCES;
    case WSAEINVAL: return EINVAL;
    case WSAENOTSOCK:
    case WSAESHUTDOWN: return EPIPE;
    case WSAEAFNOSUPPORT:
    case WSAEPROTONOSUPPORT: return EAFNOSUPPORT;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAENOTCONN: return ENOTCONN;
    default: return EIO;
  }
}

int lastErr() { return errnoOf(WSAGetLastError()); }

class SocketConn : public Conn {
 public:
  SocketConn(SOCKET s, std::string network, std::string remote, std::string local)
      : s_(s), network_(std::move(network)), remote_(std::move(remote)), local_(std::move(local)) {}
  ~SocketConn() override { closesocket(s_); }

  size_t ReadSome(void* buf, size_t n) override {
    int k = recv(s_, static_cast<char*>(buf), int(std::min<size_t>(n, 1 << 30)), 0);
    if (k >= 0) return size_t(k);
    int w = WSAGetLastError();
    if (w == WSAETIMEDOUT || w == WSAEWOULDBLOCK) throw Error("read: i/o timeout", ErrorKind::Timeout);
    // A socket shut down here reads as the end.
    if (w == WSAESHUTDOWN || w == WSAECONNABORTED || w == WSA_OPERATION_ABORTED || w == WSAEINTR) return 0;
    throw SysError("read", errnoOf(w));
  }

  size_t WriteSome(const void* buf, size_t n) override {
    if (n == 0) return 0;
    int k = send(s_, static_cast<const char*>(buf), int(std::min<size_t>(n, 1 << 30)), 0);
    if (k >= 0) return size_t(k);
    throw SysError("write", lastErr());
  }

  // shutdown alone leaves a blocked recv waiting on Windows; cancelling the socket's I/O ends it.
  void Shutdown() override {
    shutdown(s_, SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(s_), nullptr);
  }
  void CloseWrite() override { shutdown(s_, SD_SEND); }
  std::string Network() const override { return network_; }
  std::string RemoteAddress() const override { return remote_; }
  std::string LocalAddress() const override { return local_; }

  void SetReadTimeout(std::chrono::milliseconds d) override {
    DWORD ms = DWORD(d.count());
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }

  bool WaitReadable(std::chrono::milliseconds d) override {
    WSAPOLLFD p{s_, POLLRDNORM, 0};
    int n = WSAPoll(&p, 1, d.count() > 0 ? int(d.count()) : -1);
    return n != 0;
  }

 private:
  SOCKET s_;
  std::string network_, remote_, local_;
};

// Connects s (made non-blocking for it), waiting in slices so the context can end the wait;
// 0, an errno value, or -1 when the context ended.
int connectWithin(const Context& ctx, SOCKET s, const sockaddr* sa, int len) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  int rc = 0;
  if (connect(s, sa, len) != 0) {
    int w = WSAGetLastError();
    if (w != WSAEWOULDBLOCK && w != WSAEINPROGRESS) {
      rc = errnoOf(w);
    } else {
      for (;;) {
        if (ctx.Done()) {
          rc = -1;
          break;
        }
        fd_set wr, ex;
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(s, &wr);
        FD_SET(s, &ex);
        timeval tv{0, 20000};
        int n = select(0, nullptr, &wr, &ex, &tv);
        if (n < 0) {
          rc = lastErr();
          break;
        }
        if (n == 0) continue;
        if (FD_ISSET(s, &ex)) {
          int err = 0, el = sizeof err;
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el);
          rc = err ? errnoOf(err) : ECONNREFUSED;
        }
        break;
      }
    }
  }
  u_long off = 0;
  ioctlsocket(s, FIONBIO, &off);
  return rc;
}

bool fillUnix(sockaddr_un& sa, const std::string& path) {
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

class SocketListener : public Listener {
 public:
  SocketListener(SOCKET s, std::string network, std::string address, bool unlinkOnClose)
      : s_(s), network_(std::move(network)), address_(std::move(address)), unlink_(unlinkOnClose) {}
  ~SocketListener() override {
    Close();
    closesocket(s_);
  }

  std::unique_ptr<Conn> Accept() override {
    for (;;) {
      if (closed_) throw Error("accept: use of closed network connection", ErrorKind::Closed);
      // accept is woken by nothing but a connection: wait in slices to see Close.
      WSAPOLLFD p{s_, POLLRDNORM, 0};
      int n = WSAPoll(&p, 1, 100);
      if (n == 0) continue;
      if (closed_) throw Error("accept: use of closed network connection", ErrorKind::Closed);
      sockaddr_storage ss{};
      int len = sizeof ss;
      SOCKET c = accept(s_, reinterpret_cast<sockaddr*>(&ss), &len);
      if (c != INVALID_SOCKET) {
        SetHandleInformation(HANDLE(c), HANDLE_FLAG_INHERIT, 0);
        if (network_ == "tcp") {
          BOOL one = TRUE;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        }
        std::string remote = network_ == "unix" ? "@" : sys::SockaddrText(&ss, size_t(len));
        return sys::NewConn(sys::Socket(c), network_, remote, address_);
      }
      int w = WSAGetLastError();
      if (closed_) throw Error("accept: use of closed network connection", ErrorKind::Closed);
      if (w == WSAECONNRESET || w == WSAEWOULDBLOCK || w == WSAEINTR) continue;
      if (w == WSAEMFILE || w == WSAENOBUFS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // wait for a handle
        continue;
      }
      throw SysError("accept", errnoOf(w));
    }
  }

  void Close() override {
    std::lock_guard g(mu_);
    if (closed_.exchange(true)) return;
    if (unlink_) DeleteFileW(os::Wide(address_).c_str());
  }

  std::string Network() const override { return network_; }
  std::string Address() const override { return address_; }

 private:
  SOCKET s_;
  std::string network_, address_;
  bool unlink_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
};

SOCKET newSocket(int family, int type, int proto) {
  startup();
  SOCKET s = WSASocketW(family, type, proto, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return s;
}

// Windows before 10 1803, and Wine, have no unix-domain sockets. There a named pipe named after
// the socket's path stands in for the socket, owner-only as the socket file is, and a plain file
// marks the path, so that probes, stale files and the page file beside it behave the same.
bool unixSockets() {
  static const bool have = [] {
    SOCKET s = newSocket(AF_UNIX, SOCK_STREAM, 0);
    if (s != INVALID_SOCKET) {
      closesocket(s);
      return true;
    }
    int w = WSAGetLastError();
    return w != WSAEAFNOSUPPORT && w != WSAEPROTONOSUPPORT && w != WSAESOCKTNOSUPPORT;
  }();
  return have;
}

// One pipe per socket path, whichever way the path was written.
std::string standInPipe(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::u8path(path), ec);
  auto u8 = (ec ? std::filesystem::u8path(path) : p.lexically_normal()).u8string();
  std::string name(u8.begin(), u8.end());
  for (char& c : name) {
    if (c == '\\') c = '/';  // a pipe's name may hold anything but a backslash
  }
  return "\\\\.\\pipe\\qorv-unix-" + name;
}

// A pipe's connection speaking as the socket's.
class StandInConn : public Conn {
 public:
  StandInConn(std::unique_ptr<Conn> c, std::string remote) : c_(std::move(c)), remote_(std::move(remote)) {}
  size_t ReadSome(void* buf, size_t n) override { return c_->ReadSome(buf, n); }
  size_t WriteSome(const void* buf, size_t n) override { return c_->WriteSome(buf, n); }
  void Shutdown() override { c_->Shutdown(); }
  void CloseWrite() override { c_->CloseWrite(); }
  std::string Network() const override { return "unix"; }
  std::string RemoteAddress() const override { return remote_; }

 private:
  std::unique_ptr<Conn> c_;
  std::string remote_;
};

class StandInListener : public Listener {
 public:
  StandInListener(std::unique_ptr<Listener> l, std::string path) : l_(std::move(l)), path_(std::move(path)) {}
  ~StandInListener() override { Close(); }
  std::unique_ptr<Conn> Accept() override { return std::make_unique<StandInConn>(l_->Accept(), "@"); }
  void Close() override {
    l_->Close();
    if (!removed_.exchange(true)) DeleteFileW(os::Wide(path_).c_str());
  }
  std::string Network() const override { return "unix"; }
  std::string Address() const override { return path_; }

 private:
  std::unique_ptr<Listener> l_;
  std::string path_;
  std::atomic<bool> removed_{false};
};

std::unique_ptr<Conn> dialStandIn(const Context& ctx, const std::string& path) {
  try {
    return std::make_unique<StandInConn>(DialPipe(ctx, standInPipe(path)), path);
  } catch (const std::exception& e) {
    throw Wrap("dial unix " + path, e);
  }
}

std::unique_ptr<Listener> listenStandIn(const std::string& path) {
  std::string what = "listen unix " + path;
  std::unique_ptr<Listener> l;
  try {
    l = ListenPipe(standInPipe(path));
  } catch (const std::exception& e) {
    throw Wrap(what, e);
  }
  HANDLE f = CreateFileW(os::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    throw SysError(what + ": bind", e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EADDRINUSE : EACCES);
  }
  CloseHandle(f);
  return std::make_unique<StandInListener>(std::move(l), path);
}

}  // namespace

namespace sys {

int Resolve(const std::string& host, const std::string& port, bool passive, std::vector<IPEndpoint>& out) {
  startup();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  if (getaddrinfo(passive && host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0) return kNoSuchHost;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, freeaddrinfo);
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) out.push_back(sys::EndpointOf(ai->ai_addr, ai->ai_addrlen));
  }
  return 0;
}

Socket NewSocket(const Address& a) {
  SOCKET s = newSocket(a.local ? AF_UNIX : a.ip.protocol().family(), SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    errno = lastErr();
    return kNoSocket;
  }
  return Socket(s);
}

void CloseSocket(Socket s) { closesocket(SOCKET(s)); }

namespace {

static_assert(sizeof(sockaddr_un::sun_path) == kUnixPathRoom);

// Runs call with the system's form of a, whose path has been found to fit.
template <class F>
int withSockaddr(const Address& a, F call) {
  if (!a.local) return call(a.ip.data(), int(a.ip.size()));
  sockaddr_un sa;
  fillUnix(sa, a.path);
  return call(reinterpret_cast<const sockaddr*>(&sa), int(sizeof sa));
}

}  // namespace

int ConnectWithin(const Context& ctx, Socket s, const Address& a) {
  if (a.local && a.path.size() >= kUnixPathRoom) return EINVAL;
  int r = withSockaddr(a, [&](const sockaddr* sa, int len) { return connectWithin(ctx, SOCKET(s), sa, len); });
  // A missing socket file reads as nothing listening there.
  if (a.local && r == EIO && GetFileAttributesW(os::Wide(a.path).c_str()) == INVALID_FILE_ATTRIBUTES) r = ENOENT;
  return r;
}

int Bind(Socket s, const Address& a, bool dualStack) {
  if (!a.local) {
    // Windows' own rule against a second listener on the same port (SO_REUSEADDR would allow one).
    BOOL one = TRUE, zero = FALSE;
    setsockopt(SOCKET(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (dualStack && a.ip.address().is_v6()) {
      setsockopt(SOCKET(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
    }
  }
  if (a.local && a.path.size() >= kUnixPathRoom) {
    errno = EINVAL;
    return -1;
  }
  if (withSockaddr(a, [&](const sockaddr* sa, int len) { return bind(SOCKET(s), sa, len); }) == 0) return 0;
  errno = lastErr();
  return -1;
}

int Listen(Socket s) {
  if (listen(SOCKET(s), SOMAXCONN) == 0) return 0;
  errno = lastErr();
  return -1;
}

void SetNoDelay(Socket s) {
  BOOL one = TRUE;
  setsockopt(SOCKET(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int LocalAddress(Socket s, IPEndpoint& out) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(SOCKET(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    errno = lastErr();
    return -1;
  }
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  out = sys::EndpointOf(reinterpret_cast<sockaddr*>(&ss), size_t(len));
  return 0;
}

std::unique_ptr<Conn> NewConn(Socket s, std::string network, std::string remote, std::string local) {
  return std::make_unique<SocketConn>(SOCKET(s), std::move(network), std::move(remote), std::move(local));
}

std::unique_ptr<Listener> NewListener(Socket s, std::string network, std::string address, bool unlinkOnClose) {
  return std::make_unique<SocketListener>(SOCKET(s), std::move(network), std::move(address), unlinkOnClose);
}

std::unique_ptr<Conn> DialUnixStandIn(const Context& ctx, const std::string& path) {
  if (unixSockets()) return nullptr;
  return dialStandIn(ctx, path);
}

std::unique_ptr<Listener> ListenUnixStandIn(const std::string& path) {
  if (unixSockets()) return nullptr;
  return listenStandIn(path);
}

}  // namespace sys

}  // namespace kit::net

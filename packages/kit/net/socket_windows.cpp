// TCP and unix-domain sockets over Winsock. Sockets block; a connect waits in slices so the
// context can end it, and Shutdown wakes a blocked call from another thread.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <afunix.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/net/sys.h"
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

std::string sockaddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    auto in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return JoinHostPort(host, std::to_string(ntohs(in->sin_port)));
  }
  if (sa->sa_family == AF_INET6) {
    auto in = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    return JoinHostPort(host, std::to_string(ntohs(in->sin6_port)));
  }
  return "";
}

std::string localText(SOCKET s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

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
        std::string remote = network_ == "unix" ? "@" : sockaddrText(reinterpret_cast<sockaddr*>(&ss));
        return std::make_unique<SocketConn>(c, network_, remote, address_);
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
    if (unlink_) DeleteFileW(std::filesystem::u8path(address_).c_str());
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
    if (!removed_.exchange(true)) DeleteFileW(std::filesystem::u8path(path_).c_str());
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
  HANDLE f = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    throw SysError(what + ": bind", e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EADDRINUSE : EACCES);
  }
  CloseHandle(f);
  return std::make_unique<StandInListener>(std::move(l), path);
}

}  // namespace

std::unique_ptr<Conn> WrapSocket(int fd, std::string network, std::string remote, std::string local) {
  return std::make_unique<SocketConn>(SOCKET(fd), std::move(network), std::move(remote), std::move(local));
}

std::unique_ptr<Conn> DialUnix(const Context& ctx, const std::string& path) {
  std::string what = "dial unix " + path;
  if (ctx.Done()) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
  sockaddr_un sa;
  if (!fillUnix(sa, path)) throw Error(what + ": connect: invalid argument", ErrorKind::Invalid);
  if (!unixSockets()) return dialStandIn(ctx, path);
  SOCKET s = newSocket(AF_UNIX, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw SysError(what + ": socket", lastErr());
  int r = connectWithin(ctx, s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0) {
    closesocket(s);
    if (r < 0) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
    // A missing socket file reads as nothing listening there.
    if (r == EIO && GetFileAttributesW(std::filesystem::u8path(path).c_str()) == INVALID_FILE_ATTRIBUTES) r = ENOENT;
    throw SysError(what + ": connect", r);
  }
  return std::make_unique<SocketConn>(s, "unix", path, "");
}

std::unique_ptr<Conn> DialTCP(const Context& ctx, const std::string& hostport) {
  std::string what = "dial tcp " + hostport;
  if (ctx.Done()) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
  auto [host, port] = SplitHostPort(hostport);
  startup();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), port.c_str(), &hints, &res) != 0) {
    throw Error("dial tcp: lookup " + host + ": no such host", ErrorKind::NotFound);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, freeaddrinfo);
  int last = ECONNREFUSED;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    SOCKET s = newSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = lastErr();
      continue;
    }
    int r = connectWithin(ctx, s, ai->ai_addr, int(ai->ai_addrlen));
    if (r == 0) {
      BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return std::make_unique<SocketConn>(s, "tcp", sockaddrText(ai->ai_addr), localText(s));
    }
    closesocket(s);
    if (r < 0) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
    last = r;
  }
  throw SysError(what + ": connect", last);
}

std::unique_ptr<Listener> ListenUnix(const std::string& path) {
  std::string what = "listen unix " + path;
  sockaddr_un sa;
  if (!fillUnix(sa, path)) throw Error(what + ": bind: invalid argument", ErrorKind::Invalid);
  if (!unixSockets()) return listenStandIn(path);
  SOCKET s = newSocket(AF_UNIX, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw SysError(what + ": socket", lastErr());
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = lastErr();
    closesocket(s);
    throw SysError(what + ": bind", e);
  }
  if (listen(s, SOMAXCONN) != 0) {
    int e = lastErr();
    closesocket(s);
    DeleteFileW(std::filesystem::u8path(path).c_str());
    throw SysError(what + ": listen", e);
  }
  return std::make_unique<SocketListener>(s, "unix", path, true);
}

std::unique_ptr<Listener> ListenUnixExclusive(const std::string& path, std::chrono::milliseconds probe,
                                              const std::string& alreadyListening) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::u8path(path).parent_path(), ec);
  if (ProbeUnix(path, probe)) throw Error(alreadyListening, ErrorKind::AlreadyExists);
  fs::remove(fs::u8path(path), ec);
  return ListenUnix(path);
}

std::unique_ptr<Listener> ListenTCP(const std::string& hostport) {
  std::string what = "listen tcp " + hostport;
  auto [host, port] = SplitHostPort(hostport);
  startup();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0) {
    throw Error("listen tcp: lookup " + host + ": no such host", ErrorKind::NotFound);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, freeaddrinfo);
  addrinfo* pick = res;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == (host.empty() ? AF_INET6 : AF_INET)) {
      pick = ai;
      break;
    }
  }
  int last = EINVAL;
  for (addrinfo* ai = pick; ai; ai = ai->ai_next) {
    SOCKET s = newSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = lastErr();
      continue;
    }
    // Windows' own rule against a second listener on the same port (SO_REUSEADDR would allow one).
    BOOL one = TRUE, zero = FALSE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (ai->ai_family == AF_INET6 && host.empty()) {
      setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
    }
    if (bind(s, ai->ai_addr, int(ai->ai_addrlen)) != 0) {
      last = lastErr();
      closesocket(s);
      throw SysError(what + ": bind", last);
    }
    if (listen(s, SOMAXCONN) != 0) {
      last = lastErr();
      closesocket(s);
      throw SysError(what + ": listen", last);
    }
    return std::make_unique<SocketListener>(s, "tcp", localText(s), false);
  }
  throw SysError(what + ": socket", last);
}

}  // namespace kit::net

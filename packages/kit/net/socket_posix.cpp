#include "packages/kit/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/task.h"
#include "packages/kit/net/sys.h"

namespace kit::net {

namespace {

// One thread watches the connections whose handlers run for the peer's hang-up. The set lives in
// the kernel (epoll, one shot per watch), so adding or ending a watch neither wakes the thread
// nor rebuilds a list, and watches are found by id in shards with locks of their own.
class HangupWatcher {
 public:
  static HangupWatcher& get() {
    static HangupWatcher* w = new HangupWatcher();  // never destroyed: callbacks may run at exit
    return *w;
  }

  struct Watch {
    uint64_t id = 0;
    int fd = -1;
    std::function<void()> fn;
    std::mutex mu;
    std::condition_variable cv;
    bool running = false, over = false;
  };

  std::shared_ptr<Watch> add(int fd, std::function<void()> fn) {
    auto w = std::make_shared<Watch>();
    w->id = next_.fetch_add(1) + 1;
    w->fd = fd;
    w->fn = std::move(fn);
    auto& sh = shard(w->id);
    {
      std::lock_guard g(sh.mu);
      sh.watches[w->id] = w;
    }
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = w->id;
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      std::lock_guard g(sh.mu);
      sh.watches.erase(w->id);
      return nullptr;
    }
    return w;
  }

  void remove(const std::shared_ptr<Watch>& w) {
    {
      std::unique_lock lk(w->mu);
      w->over = true;
      // A callback under way finishes first (unless it is the one removing itself).
      if (std::this_thread::get_id() != thread_) w->cv.wait(lk, [&] { return !w->running; });
    }
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, w->fd, nullptr);
    auto& sh = shard(w->id);
    std::lock_guard g(sh.mu);
    sh.watches.erase(w->id);
  }

 private:
  struct Shard {
    std::mutex mu;
    std::map<uint64_t, std::shared_ptr<Watch>> watches;
  };
  static constexpr size_t kShards = 32;

  HangupWatcher() {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread t([this] { loop(); });
    thread_ = t.get_id();
    t.detach();  // lives as long as the process, like the watcher itself
  }

  Shard& shard(uint64_t id) { return shards_[id % kShards]; }

  void loop() {
    epoll_event evs[64];
    for (;;) {
      int n = ::epoll_wait(ep_, evs, 64, -1);
      if (n < 0) continue;
      for (int i = 0; i < n; i++) {
        uint64_t id = evs[i].data.u64;
        std::shared_ptr<Watch> w;
        {
          auto& sh = shard(id);
          std::lock_guard g(sh.mu);
          auto it = sh.watches.find(id);
          if (it == sh.watches.end()) continue;
          w = it->second;
        }
        {
          std::lock_guard g(w->mu);
          if (w->over) continue;
          w->running = true;
        }
        IgnoreFailure("a hang-up callback has nobody to tell", w->fn);
        std::lock_guard g(w->mu);
        w->running = false;
        w->over = true;
        w->cv.notify_all();
      }
    }
  }

  int ep_ = -1;
  std::atomic<uint64_t> next_{0};
  Shard shards_[kShards];
  std::thread::id thread_;
};

class SocketConn : public Conn {
 public:
  SocketConn(int fd, std::string network, std::string remote, std::string local)
      : fd_(fd), network_(std::move(network)), remote_(std::move(remote)), local_(std::move(local)) {}

  size_t ReadSome(void* buf, size_t n) override {
    ssize_t k = RetryEINTR([&] { return ::recv(fd_.get(), buf, n, 0); });
    if (k >= 0) return static_cast<size_t>(k);
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) throw Error("read: i/o timeout", ErrorKind::Timeout);
    throw SysError("read", e);
  }

  size_t WriteSome(const void* buf, size_t n) override {
    if (n == 0) return 0;
    ssize_t k = RetryEINTR([&] { return ::send(fd_.get(), buf, n, MSG_NOSIGNAL); });
    if (k < 0) throw SysError("write", errno);
    return static_cast<size_t>(k);
  }

  void Shutdown() override { ::shutdown(fd_.get(), SHUT_RDWR); }
  void CloseWrite() override { ::shutdown(fd_.get(), SHUT_WR); }
  std::string Network() const override { return network_; }
  std::string RemoteAddress() const override { return remote_; }
  std::string LocalAddress() const override { return local_; }

  std::optional<uint32_t> PeerUID() const override {
    if (network_ != "unix") return std::nullopt;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return static_cast<uint32_t>(cred.uid);
  }

  void SetReadTimeout(std::chrono::milliseconds d) override {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void SetSendBuffer(size_t bytes) override {
    int n = static_cast<int>(std::min<size_t>(bytes, 1 << 30));
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &n, sizeof n);
  }

  bool WaitReadable(std::chrono::milliseconds d) override {
    pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
    return RetryEINTR([&] { return ::poll(&p, 1, d.count() > 0 ? static_cast<int>(d.count()) : -1); }) != 0;
  }

  std::shared_ptr<void> OnHangup(std::function<void()> fn) override {
    auto w = HangupWatcher::get().add(fd_.get(), std::move(fn));
    if (!w) return nullptr;
    return std::shared_ptr<void>(nullptr, [w](void*) { HangupWatcher::get().remove(w); });
  }

 private:
  Fd fd_;
  std::string network_, remote_, local_;
};

std::string sockaddrText(const sockaddr* sa, socklen_t len) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    auto in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return JoinHostPort(host, std::to_string(ntohs(in->sin_port)));
  }
  if (sa->sa_family == AF_INET6) {
    auto in = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    return JoinHostPort(host, std::to_string(ntohs(in->sin6_port)));
  }
  if (sa->sa_family == AF_UNIX && len > static_cast<socklen_t>(offsetof(sockaddr_un, sun_path))) {
    auto un = reinterpret_cast<const sockaddr_un*>(sa);
    return std::string(un->sun_path, strnlen(un->sun_path, len - offsetof(sockaddr_un, sun_path)));
  }
  return "";
}

std::string localText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss), len);
}

// Connects a non-blocking socket, waiting on the context; returns 0 or an errno value.
int connectWithin(const Context& ctx, int fd, const sockaddr* sa, socklen_t len) {
  if (::connect(fd, sa, len) == 0) return 0;
  if (errno != EINPROGRESS && errno != EAGAIN) return errno;
  int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) return errno;
  auto reg = ctx.OnCancel([efd] {
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(efd, &one, sizeof one);
  });
  int result = 0;
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {efd, POLLIN, 0}};
    int timeout = -1;
    if (auto rem = ctx.Remaining()) {
      timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count()) + 1;
    }
    int n = RetryEINTR([&] { return ::poll(p, 2, timeout); });
    if (n < 0) {
      result = errno;
      break;
    }
    if (p[1].revents || ctx.Done()) {
      result = -1;
      break;
    }
    if (p[0].revents) {
      int err = 0;
      socklen_t el = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
      result = err;
      break;
    }
  }
  reg.reset();
  ::close(efd);
  return result;
}

void setBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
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
  SocketListener(int fd, std::string network, std::string address, bool unlinkOnClose)
      : fd_(fd), network_(std::move(network)), address_(std::move(address)), unlink_(unlinkOnClose) {}
  ~SocketListener() override { Close(); }

  std::unique_ptr<Conn> Accept() override {
    for (;;) {
      if (closed_) throw Error("accept: use of closed network connection", ErrorKind::Closed);
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      int c = RetryEINTR([&] { return ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC); });
      if (c >= 0) {
        if (network_ == "tcp") {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        std::string remote = network_ == "unix" ? "@" : sockaddrText(reinterpret_cast<sockaddr*>(&ss), len);
        return WrapSocket(c, network_, remote, address_);
      }
      int e = errno;
      if (closed_) throw Error("accept: use of closed network connection", ErrorKind::Closed);
      if (e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // wait for a descriptor
        continue;
      }
      throw SysError("accept", e);
    }
  }

  void Close() override {
    std::lock_guard g(mu_);
    if (closed_.exchange(true)) return;
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (unlink_) ::unlink(address_.c_str());
  }

  std::string Network() const override { return network_; }
  std::string Address() const override { return address_; }

 private:
  Fd fd_;
  std::string network_, address_;
  bool unlink_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<Conn> WrapSocket(int fd, std::string network, std::string remote, std::string local) {
  return std::make_unique<SocketConn>(fd, std::move(network), std::move(remote), std::move(local));
}

std::unique_ptr<Conn> DialUnix(const Context& ctx, const std::string& path) {
  std::string what = "dial unix " + path;
  if (ctx.Done()) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
  sockaddr_un sa;
  if (!fillUnix(sa, path)) throw Error(what + ": connect: invalid argument", ErrorKind::Invalid);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw SysError(what + ": socket", errno);
  int r = connectWithin(ctx, fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0) {
    ::close(fd);
    if (r < 0) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
    throw SysError(what + ": connect", r);
  }
  setBlocking(fd);
  return WrapSocket(fd, "unix", path, "");
}

std::unique_ptr<Conn> DialTCP(const Context& ctx, const std::string& hostport) {
  std::string what = "dial tcp " + hostport;
  if (ctx.Done()) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
  auto [host, port] = SplitHostPort(hostport);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // Name lookups are not cancellable here; callers reach loopback and well-known hosts.
  int g = ::getaddrinfo(host.empty() ? "localhost" : host.c_str(), port.c_str(), &hints, &res);
  if (g != 0) {
    if (g == EAI_SYSTEM) throw SysError("dial tcp: lookup " + host, errno);
    throw Error("dial tcp: lookup " + host + ": no such host", ErrorKind::NotFound);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, ::freeaddrinfo);
  int last = ECONNREFUSED;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int r = connectWithin(ctx, fd, ai->ai_addr, ai->ai_addrlen);
    if (r == 0) {
      setBlocking(fd);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string remote = sockaddrText(ai->ai_addr, ai->ai_addrlen);
      return WrapSocket(fd, "tcp", remote, localText(fd));
    }
    ::close(fd);
    if (r < 0) throw Wrap(what, std::make_exception_ptr(ctx.AsError()));
    last = r;
  }
  throw SysError(what + ": connect", last);
}

std::unique_ptr<Listener> ListenUnix(const std::string& path) {
  std::string what = "listen unix " + path;
  sockaddr_un sa;
  if (!fillUnix(sa, path)) throw Error(what + ": bind: invalid argument", ErrorKind::Invalid);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SysError(what + ": socket", errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    ::close(fd);
    throw SysError(what + ": bind", e);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw SysError(what + ": listen", e);
  }
  return std::make_unique<SocketListener>(fd, "unix", path, true);
}

std::unique_ptr<Listener> ListenUnixExclusive(const std::string& path, std::chrono::milliseconds probe,
                                              const std::string& alreadyListening) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    // Only the folders made here get the owner-only mode, as mkdir -p with 0700 would.
    std::vector<fs::path> made;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      made.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw SysError("mkdir " + it->string(), errno);
    }
  }
  if (ProbeUnix(path, probe)) throw Error(alreadyListening, ErrorKind::AlreadyExists);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SysError("remove " + path, errno);
  auto l = ListenUnix(path);
  ::chmod(path.c_str(), 0600);
  return l;
}

std::unique_ptr<Listener> ListenTCP(const std::string& hostport) {
  std::string what = "listen tcp " + hostport;
  auto [host, port] = SplitHostPort(hostport);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  int g = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (g != 0) {
    if (g == EAI_SYSTEM) throw SysError(what, errno);
    throw Error("listen tcp: lookup " + host + ": no such host", ErrorKind::NotFound);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, ::freeaddrinfo);
  // With no host, one dual-stack socket; for a name, one of its addresses, IPv4 first (as Go).
  addrinfo* pick = res;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == (host.empty() ? AF_INET6 : AF_INET)) {
      pick = ai;
      break;
    }
  }
  int last = 0;
  for (addrinfo* ai = pick; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6 && host.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      last = errno;
      ::close(fd);
      throw SysError(what + ": bind", last);
    }
    if (::listen(fd, SOMAXCONN) != 0) {
      last = errno;
      ::close(fd);
      throw SysError(what + ": listen", last);
    }
    return std::make_unique<SocketListener>(fd, "tcp", localText(fd), false);
  }
  throw SysError(what + ": socket", last ? last : EINVAL);
}

}  // namespace kit::net

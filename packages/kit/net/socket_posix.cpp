// Sockets as descriptors: the hang-up watch on epoll, connects that wait on an eventfd the
// context signals.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/task.h"
#include "packages/kit/net/socket_sys.h"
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
        std::string remote = network_ == "unix" ? "@" : sys::SockaddrText(&ss, size_t(len));
        return sys::NewConn(c, network_, remote, address_);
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

namespace sys {

int Resolve(const std::string& host, const std::string& port, bool passive, std::vector<IPEndpoint>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  int g = ::getaddrinfo(passive && host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (g != 0) return g == EAI_SYSTEM ? errno : kNoSuchHost;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, ::freeaddrinfo);
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) out.push_back(sys::EndpointOf(ai->ai_addr, ai->ai_addrlen));
  }
  return 0;
}

Socket NewSocket(const Address& a) {
  int family = a.local ? AF_UNIX : a.ip.protocol().family();
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void CloseSocket(Socket s) { ::close(static_cast<int>(s)); }

namespace {

static_assert(sizeof(sockaddr_un::sun_path) == kUnixPathRoom);

// A unix address, or false for a path with no room.
bool fillUnix(sockaddr_un& sa, const std::string& path) {
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

// Runs call with the system's form of a (EINVAL for a unix path with no room).
template <class F>
int withSockaddr(const Address& a, F call) {
  if (!a.local) return call(a.ip.data(), static_cast<socklen_t>(a.ip.size()));
  sockaddr_un sa;
  if (!fillUnix(sa, a.path)) {
    errno = EINVAL;
    return -1;
  }
  return call(reinterpret_cast<const sockaddr*>(&sa), static_cast<socklen_t>(sizeof sa));
}

void setBlocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, on ? fl & ~O_NONBLOCK : fl | O_NONBLOCK);
}

}  // namespace

int ConnectWithin(const Context& ctx, Socket s, const Address& a) {
  if (a.local && a.path.size() >= kUnixPathRoom) return EINVAL;
  int fd = static_cast<int>(s);
  setBlocking(fd, false);
  int r = withSockaddr(a, [&](const sockaddr* sa, socklen_t len) { return connectWithin(ctx, fd, sa, len); });
  setBlocking(fd, true);
  return r;
}

int Bind(Socket s, const Address& a, bool dualStack) {
  int fd = static_cast<int>(s);
  if (!a.local) {
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (dualStack && a.ip.address().is_v6()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  return withSockaddr(a, [&](const sockaddr* sa, socklen_t len) { return ::bind(fd, sa, len); });
}

int Listen(Socket s) { return ::listen(static_cast<int>(s), SOMAXCONN); }

void SetNoDelay(Socket s) {
  int one = 1;
  ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int LocalAddress(Socket s, IPEndpoint& out) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  out = sys::EndpointOf(reinterpret_cast<sockaddr*>(&ss), len);
  return 0;
}

std::unique_ptr<Conn> NewConn(Socket s, std::string network, std::string remote, std::string local) {
  return std::make_unique<SocketConn>(static_cast<int>(s), std::move(network), std::move(remote), std::move(local));
}

std::unique_ptr<Listener> NewListener(Socket s, std::string network, std::string address, bool unlinkOnClose) {
  return std::make_unique<SocketListener>(static_cast<int>(s), std::move(network), std::move(address), unlinkOnClose);
}

// This system has unix sockets of its own.
std::unique_ptr<Conn> DialUnixStandIn(const Context&, const std::string&) { return nullptr; }
std::unique_ptr<Listener> ListenUnixStandIn(const std::string&) { return nullptr; }

}  // namespace sys

}  // namespace kit::net

// A small HTTP/1.1 load generator that every server under test faces alike: a task per
// client, blocking sockets, each client one request at a time, either over one kept-alive
// connection or over a new connection per request. Prints {"requestsPerSecond":N,"errors":E}.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace {

using Clock = std::chrono::steady_clock;

struct figures {
  int64_t requestsPerSecond = 0, errors = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("requestsPerSecond", &figures::requestsPerSecond),
                                                kit::Field("errors", &figures::errors)};
};

struct Options {
  std::string tcp, unixPath, path = "/v1/health";
  int conns = 16;
  double seconds = 3, warmup = 0.5;
  bool fresh = false;
};

int dial(const Options& o) {
  if (!o.unixPath.empty()) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, o.unixPath.c_str(), sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  auto colon = o.tcp.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(o.tcp.c_str() + colon + 1)));
  ::inet_pton(AF_INET, o.tcp.substr(0, colon).c_str(), &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t k = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (k <= 0) return false;
    s.remove_prefix(static_cast<size_t>(k));
  }
  return true;
}

bool hasToken(std::string_view head, std::string_view name, std::string_view token) {
  // Header names and the token compared without regard to case.
  std::string h = kit::ToLowerASCII(head);
  auto at = h.find("\r\n" + kit::ToLowerASCII(name) + ":");
  if (at == std::string::npos) return false;
  auto end = h.find("\r\n", at + 2);
  return h.substr(at, end - at).find(kit::ToLowerASCII(token)) != std::string::npos;
}

long contentLength(std::string_view head) {
  std::string h = kit::ToLowerASCII(head);
  auto at = h.find("\r\ncontent-length:");
  if (at == std::string::npos) return -1;
  return std::atol(h.c_str() + at + 17);
}

// Reads one whole answer (with a Content-Length) into buf; returns its status, or -1. close is
// set when the server ends the connection after it.
int readAnswer(int fd, std::string& buf, bool& close) {
  char chunk[16384];
  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
    if (k <= 0) return -1;
    buf.append(chunk, static_cast<size_t>(k));
  }
  std::string_view head(buf.data(), headEnd);
  long len = contentLength(head);
  if (len < 0) return -1;
  int status = std::atoi(buf.c_str() + 9);
  close = hasToken(head, "Connection", "close");
  size_t total = headEnd + 4 + static_cast<size_t>(len);
  while (buf.size() < total) {
    ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
    if (k <= 0) return -1;
    buf.append(chunk, static_cast<size_t>(k));
  }
  buf.erase(0, total);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--tcp") o.tcp = next();
    else if (a == "--unix") o.unixPath = next();
    else if (a == "--path") o.path = next();
    else if (a == "--conns") o.conns = std::atoi(next().c_str());
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--warmup") o.warmup = std::atof(next().c_str());
    else if (a == "--new") o.fresh = true;
    else {
      std::fprintf(stderr, "usage: serving_load (--tcp host:port | --unix path) [--path p] [--conns n] "
                           "[--seconds s] [--warmup s] [--new]\n");
      return 2;
    }
  }
  if (o.tcp.empty() == o.unixPath.empty()) {
    std::fprintf(stderr, "serving_load: give one of --tcp and --unix\n");
    return 2;
  }
  std::string request = "GET " + o.path + " HTTP/1.1\r\nHost: " + (o.tcp.empty() ? "qorv-base" : o.tcp) +
                        "\r\nUser-Agent: serving_load\r\n" + (o.fresh ? "Connection: close\r\n" : "") + "\r\n";

  auto start = Clock::now();
  auto from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  auto until = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::atomic<long> done{0}, errors{0};
  kit::TaskGroup clients;
  for (int c = 0; c < o.conns; c++) {
    clients.Go("client " + std::to_string(c), [&](kit::Context ctx) {
      long mine = 0, bad = 0;
      int fd = -1;
      std::string buf;
      for (;;) {
        auto now = Clock::now();
        if (now >= until) break;
        if (fd < 0) {
          fd = dial(o);
          buf.clear();
          if (fd < 0) {
            bad++;
            if (!ctx.Sleep(std::chrono::milliseconds(1))) break;
            continue;
          }
        }
        bool close = o.fresh;
        int status = sendAll(fd, request) ? readAnswer(fd, buf, close) : -1;
        bool counted = Clock::now() >= from;
        if (status == 200) {
          if (counted) mine++;
        } else if (counted) {
          bad++;
        }
        if (status != 200 || close || o.fresh) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
      done += mine;
      errors += bad;
    });
  }
  clients.Wait();
  std::printf("%s\n", kit::ToJSON(figures{static_cast<int64_t>(done / o.seconds), errors.load()}).c_str());
  return 0;
}

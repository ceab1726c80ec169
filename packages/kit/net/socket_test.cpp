#include "packages/kit/net/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/testing.h"

namespace kit::net {
namespace {

namespace fs = std::filesystem;

using kit::testing::TempDir;

// A loopback TCP listener whose accept queue is full, so that a further connect hangs.
struct FullBacklog {
  int lfd = -1;
  std::vector<int> fillers;
  std::string addr;
  FullBacklog() {
    lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(lfd, 0);
    socklen_t len = sizeof sa;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    for (int i = 0; i < 8; i++) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers) ::close(fd);
    ::close(lfd);
  }
};

TEST(Dial, EndsWithTheContext) {
  FullBacklog full;
  {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(200));
    try {
      DialTCP(ctx, full.addr);
      ADD_FAILURE() << "connected to a full backlog";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "dial tcp " + full.addr + ": context deadline exceeded");
      EXPECT_EQ(e.kind(), ErrorKind::DeadlineExceeded);
    }
  }
  {
    auto [ctx, cancel] = WithCancel(Context());
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel();
    });
    EXPECT_THROW(
        {
          try {
            DialTCP(ctx, full.addr);
          } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Canceled);
            throw;
          }
        },
        Error);
    t.join();
  }
  {
    auto [ctx, cancel] = WithCancel(Context());
    cancel();
    TempDir d;
    EXPECT_THROW(DialUnix(ctx, (d / "none").string()), Error);
  }
}

TEST(Dial, ReportsMissingAndRefusedPeers) {
  TempDir d;
  std::string path = (d / "none.sock").string();
  try {
    DialUnix(Context(), path);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "dial unix " + path + ": connect: no such file or directory");
  }
  // A port that was just free refuses.
  auto l = ListenTCP("127.0.0.1:0");
  std::string addr = l->Address();
  l.reset();
  try {
    DialTCP(Context(), addr);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "dial tcp " + addr + ": connect: connection refused");
  }
}

TEST(ListenUnixExclusive, TakesAStaleSocketAndRefusesALiveOne) {
  TempDir d;
  std::string path = (d / "deep" / "er" / "q.sock").string();
  // A socket file left behind by a process that ended.
  fs::create_directories(fs::path(path).parent_path());
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::close(fd);
  }
  auto l = ListenUnixExclusive(path, std::chrono::milliseconds(200), "already listening on unix://" + path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::thread acceptor([&] {
    try {
      for (;;) l->Accept();
    } catch (const Error&) {
    }
  });
  try {
    ListenUnixExclusive(path, std::chrono::milliseconds(200), "already listening on unix://" + path);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "already listening on unix://" + path);
  }
  l->Close();
  acceptor.join();
  EXPECT_FALSE(fs::exists(path));  // closing removes the socket file

  // Folders it makes are owner-only.
  std::string fresh = (d / "new" / "s.sock").string();
  auto l2 = ListenUnixExclusive(fresh, std::chrono::milliseconds(200), "busy");
  ASSERT_EQ(::stat((d / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ListenTCP, NamesTheAddressItGot) {
  auto named = ListenTCP("localhost:0");
  EXPECT_EQ(named->Address().rfind("127.0.0.1:", 0), 0u) << named->Address();
  auto any = ListenTCP(":0");
  auto [host, port] = SplitHostPort(any->Address());
  EXPECT_NE(port, "0");
  // Every interface includes loopback.
  EXPECT_NO_THROW(DialTCP(Context(), "127.0.0.1:" + port));
  EXPECT_THROW(ListenTCP("127.0.0.1"), Error);
  EXPECT_THROW(ListenTCP("127.0.0.1:" + SplitHostPort(named->Address()).second), Error);
}

TEST(SplitHostPort, MatchesGo) {
  struct Case {
    std::string in, host, port, err;
  };
  std::vector<Case> cases = {
      {"127.0.0.1:3970", "127.0.0.1", "3970", ""},
      {"localhost:4000", "localhost", "4000", ""},
      {":3970", "", "3970", ""},
      {"[::1]:80", "::1", "80", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a]:80", "", "", "address a]:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      auto [h, p] = SplitHostPort(c.in);
      EXPECT_EQ(c.err, "");
      EXPECT_EQ(h, c.host);
      EXPECT_EQ(p, c.port);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.err);
    }
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("127.0.0.1", "80"), "127.0.0.1:80");
}

}  // namespace
}  // namespace kit::net

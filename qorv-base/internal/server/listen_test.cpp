#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/net/socket.h"
#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/server/server.h"
#include "packages/kit/testing.h"

namespace qorv::server {
namespace {

namespace fs = std::filesystem;

using kit::testing::ErrorOf;

using kit::testing::TempDir;

// One whole HTTP/1.1 exchange on a fresh connection.
std::string exchange(std::unique_ptr<kit::net::Conn> c, const std::string& request) {
  c->WriteAll(request);
  std::string out;
  char buf[4096];
  for (size_t n; (n = c->ReadSome(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

TEST(Listeners, LocalSocket) {
  EXPECT_EQ(ErrorOf([] { Listen("tcp://127.0.0.1:1"); }),
            "qorv-base listens on a unix socket, not \"tcp://127.0.0.1:1\"");
  EXPECT_EQ(ErrorOf([] { Listen("UNIX:///tmp/x.sock"); }),
            "qorv-base listens on a unix socket, not \"UNIX:///tmp/x.sock\"");

  TempDir dir;
  auto sock = dir / "run" / "base.sock";
  // A dead socket file of an earlier daemon is taken over.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    fs::create_directories(sock.parent_path());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  auto endpoint = "unix://" + sock.string();
  auto l = Listen(endpoint);
  EXPECT_EQ(l->Network(), "unix");
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::thread accepter([&] {
    try {
      auto c = l->Accept();
    } catch (const std::exception&) {
    }
  });
  EXPECT_EQ(ErrorOf([&] { Listen(endpoint); }), "qorv-base daemon is already listening on " + endpoint);
  l->Close();
  accepter.join();

  auto fresh = dir / "new" / "deeper" / "base.sock";
  auto l2 = Listen("unix://" + fresh.string());
  ASSERT_EQ(::stat(fresh.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder it makes is owner-only";
}

TEST(Listeners, PageListenerStaysOnLoopbackWithoutALogin) {
  struct Case {
    std::string address;
    bool allow;
    std::string error;
  } cases[] = {
      {"192.168.1.5:3970", false,
       "refusing 192.168.1.5:3970: set username and passwordHash in config.json before binding off loopback"},
      {":3970", false, "refusing :3970: set username and passwordHash in config.json before binding off loopback"},
      {"0.0.0.0:3970", false,
       "refusing 0.0.0.0:3970: set username and passwordHash in config.json before binding off loopback"},
      {"127.0.0.1", false, "web address: address 127.0.0.1: missing port in address"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { ListenWeb(c.address, c.allow); }), c.error) << c.address;
  for (std::string ok : {"localhost:0", "127.0.0.1:0", "[::1]:0"}) {
    std::unique_ptr<kit::net::Listener> l;
    EXPECT_EQ(ErrorOf([&] { l = ListenWeb(ok, false); }), "") << ok;
    if (l) {
      EXPECT_EQ(l->Network(), "tcp");
    }
  }
  std::unique_ptr<kit::net::Listener> any;
  EXPECT_EQ(ErrorOf([&] { any = ListenWeb("0.0.0.0:0", true); }), "");
}

TEST(Listeners, ServeGatesOnlyThePageListener) {
  TempDir dir;
  auto s = New(nullptr, nullptr, nullptr);
  auth::Settings settings;
  settings.username = "ops";
  settings.passwordHash = auth::HashPasswordAt("pw", 4);
  s->UseGate(auth::New(settings));
  auto sock = (dir / "b.sock").string();
  auto local = Listen("unix://" + sock);
  auto page = ListenWeb("127.0.0.1:0", false);
  auto pageAddr = page->Address();
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  std::string localErr = "running", pageErr = "running";
  std::thread a([&, c = ctx] { localErr = ErrorOf([&] { s->Serve(c, *local); }); });
  std::thread b([&, c = ctx] { pageErr = ErrorOf([&] { s->Serve(c, *page); }); });

  const std::string get = "GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto viaSocket = exchange(kit::net::DialUnix(kit::Context::Background(), sock), get);
  EXPECT_EQ(viaSocket.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(viaSocket.find("{\"qorvBase\":\"ok\",\"vantrel\":\"unknown\"}"), std::string::npos);
  auto viaPage = exchange(kit::net::DialTCP(kit::Context::Background(), pageAddr), get);
  EXPECT_EQ(viaPage.substr(0, 12), "HTTP/1.1 401");
  EXPECT_NE(viaPage.find("{\"message\":\"sign in\"}"), std::string::npos);
  EXPECT_NE(viaPage.find("X-Content-Type-Options: nosniff"), std::string::npos);

  cancel();
  a.join();
  b.join();
  EXPECT_EQ(localErr, "") << "an ended context is a normal end";
  EXPECT_EQ(pageErr, "");
}

}  // namespace
}  // namespace qorv::server

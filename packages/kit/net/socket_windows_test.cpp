// Sockets on Windows, run under Wine: the texts of the shared dial and listen code over Winsock,
// and unix-socket paths that are not ASCII.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <string>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/testing.h"
#include "packages/kit/fd.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"

namespace kit::net {
namespace {

using namespace std::chrono_literals;

// Sends a line each way.
void roundTrip(Listener& l, const std::function<std::unique_ptr<Conn>()>& dial, std::string* dialerLocal,
               std::string* acceptedRemote) {
  std::unique_ptr<Conn> accepted;
  std::thread t([&] { accepted = l.Accept(); });
  auto c = dial();
  t.join();
  ASSERT_TRUE(accepted);
  c->WriteAll("ping");
  char buf[8];
  size_t n = accepted->ReadSome(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "ping");
  accepted->WriteAll("pong");
  n = c->ReadSome(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "pong");
  if (dialerLocal) *dialerLocal = c->LocalAddress();
  if (acceptedRemote) *acceptedRemote = accepted->RemoteAddress();
}

TEST(WindowsSockets, TCPAddressesAndRefusal) {
  auto l = ListenTCP("127.0.0.1:0");
  auto [host, port] = SplitHostPort(l->Address());
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_NE(port, "0");
  std::string local, remote;
  roundTrip(*l, [&] { return DialTCP(Context::Background(), l->Address()); }, &local, &remote);
  EXPECT_EQ(local, remote);
  EXPECT_EQ(testing::ErrorOf([&] { ListenTCP(l->Address()); }).find("listen tcp " + l->Address() + ": bind: "), 0u);
  std::string addr = l->Address();
  l->Close();
  l.reset();
  EXPECT_EQ(testing::ErrorOf([&] { DialTCP(Context::Background(), addr); }),
            "dial tcp " + addr + ": connect: connection refused");
}

bool exists(const std::string& path) {
  os::FileStat st;
  return os::Stat(path, st) == 0;
}

TEST(WindowsSockets, UnixSocketAtANonASCIIPath) {
  std::string dir;
  ASSERT_EQ(os::MkdirTemp(os::Getenv("TEMP") + "\\kt-XXXXXX", dir), 0);
  std::string path = dir + "\\d\xc3\xa9j\xc3\xa0.sock";
  auto l = ListenUnixExclusive(path, 200ms, "already listening");
  EXPECT_TRUE(exists(path));
  roundTrip(*l, [&] { return DialUnix(Context::Background(), path); }, nullptr, nullptr);
  EXPECT_EQ(testing::ErrorOf([&] { ListenUnixExclusive(path, 200ms, "already listening"); }), "already listening");
  l->Close();
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(ProbeUnix(path, 100ms));
  EXPECT_EQ(testing::ErrorOf([&] { DialUnix(Context::Background(), path); }).rfind("dial unix " + path + ": ", 0), 0u);
  // A stale file is taken over.
  ASSERT_TRUE(Fd(os::Open(path, O_WRONLY | O_CREAT)).valid());
  l = ListenUnixExclusive(path, 200ms, "already listening");
  roundTrip(*l, [&] { return DialUnix(Context::Background(), path); }, nullptr, nullptr);
  l.reset();
  EXPECT_FALSE(exists(path));
  os::Rmdir(dir);
}

}  // namespace
}  // namespace kit::net

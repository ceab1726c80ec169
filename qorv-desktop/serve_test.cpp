#include "qorv-desktop/serve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <boost/json.hpp>

#include "packages/kit/net/socket.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"
#include "qorv-desktop/testing_test.h"

namespace qorv::desktop {
namespace {

using namespace std::chrono_literals;

std::string textOf(const std::string& result) {
  auto v = boost::json::parse(result);
  return std::string(v.at("content").at(0).at("text").as_string());
}

struct served {
  served() : screen(800, 600) {
    path = dir.path() + "/qorv/desktop.sock";
    tasks.Go("serve", [this](kit::Context ctx) { ServeHelper(ctx, path, screen); });
    for (int i = 0; i < 200 && !kit::net::ProbeUnix(path, 50ms); i++) std::this_thread::sleep_for(10ms);
  }
  kit::testing::TempDir dir{"qd"};
  testing::FakeScreen screen;
  std::string path;
  kit::Logger log;
  kit::TaskGroup tasks{kit::Context::Background(), &log};
};

TEST(Serve, ForwardedCallsShareOneHistory) {
  served s;
  Remote a(s.path), b(s.path);
  EXPECT_EQ(textOf(a.Call("type_text", R"({"text":"java"})")), "OK");
  EXPECT_EQ(textOf(b.Call("type_text", R"({"text":"script:x"})")), "javascript: addresses are not typed");
  EXPECT_EQ(textOf(b.Call("click", R"({"x":1,"y":1})")), "OK");
  EXPECT_EQ(textOf(a.Call("type_text", R"({"text":"script:x"})")), "OK");
  EXPECT_EQ(textOf(a.Call("_permissions", "{}")), "Windows needs no permission for the screen tools.");
  EXPECT_EQ(textOf(a.Call("_other", "{}")), "unknown tool");
  EXPECT_EQ(s.screen.log, (std::vector<std::string>{"type java", "click 1,1", "type script:x"}));

  struct stat st;
  ASSERT_EQ(::stat(s.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((s.dir.path() + "/qorv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second copy finds the first.
  EXPECT_EQ(kit::testing::ErrorOf([&] { ServeHelper(kit::Context::Background(), s.path, s.screen); }),
            "the helper is already running");
}

TEST(Serve, RefusalsAndSilence) {
  served s;
  // Something that is not JSON gets no reply.
  auto conn = kit::net::DialUnix(kit::Context::Background(), s.path);
  conn->WriteAll("not json\n");
  char buf[16];
  // The server closes with the rest of the line unread, which may reach us as a reset.
  size_t got = 0;
  try {
    got = conn->ReadSome(buf, sizeof buf);
  } catch (const kit::Error&) {
  }
  EXPECT_EQ(got, 0u);

  // No serving copy: the signed-out text.
  Remote gone(s.dir.path() + "/nothing.sock");
  EXPECT_EQ(textOf(gone.Call("screenshot", "{}")),
            "no one is signed in to this Windows computer, so there is no screen to use (qorv-base started at boot, "
            "before a sign-in). Sign in to Windows, then try again");

  // A server that closes without replying.
  auto silent = kit::net::ListenUnix(s.dir.path() + "/silent.sock");
  kit::Logger log;
  kit::TaskGroup tasks(kit::Context::Background(), &log);
  tasks.Go("close unanswered", [&](kit::Context) {
    auto c = silent->Accept();
    char buf[256];
    kit::IgnoreFailure("the request is only read", [&] { c->ReadSome(buf, sizeof buf); });
    c->Shutdown();
  });
  Remote mute(s.dir.path() + "/silent.sock");
  EXPECT_EQ(textOf(mute.Call("screenshot", "{}")), "the desktop helper did not answer");
}

// The folder and the socket are the first guard; the peer's account is the second, for when
// someone loosens them.
TEST(Serve, AnotherAccountGetsNoReply) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  served s;
  ASSERT_EQ(::chmod((s.dir.path() + "/qorv").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(s.path.c_str(), 0666), 0);
  auto tryAs = [&](uid_t uid) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (uid != 0 && (::setgid(65534) != 0 || ::setuid(uid) != 0)) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::strncpy(sa.sun_path, s.path.c_str(), sizeof sa.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ::_exit(4);
      const char req[] = "{\"name\":\"click\",\"arguments\":{\"x\":1,\"y\":1}}\n";
      // The server may have closed already: a failed send is no reply either.
      if (::send(fd, req, sizeof req - 1, MSG_NOSIGNAL) < 0) ::_exit(1);
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::_exit(n > 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(tryAs(65534), 1) << "a reply reached another account";
  EXPECT_TRUE(s.screen.log.empty());
  EXPECT_EQ(tryAs(0), 0);
  EXPECT_EQ(s.screen.log, std::vector<std::string>{"click 1,1"});
}

}  // namespace
}  // namespace qorv::desktop

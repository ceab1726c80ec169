#include "packages/kit/net/endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace kit::net {
namespace {

TEST(ParseEndpoint, FormsAndRefusals) {
  struct Case {
    std::string in;
    Scheme scheme;
    std::string address, err;
  };
  std::vector<Case> cases = {
      {"unix:///home/a/.qorv/qorv-base.sock", Scheme::Unix, "/home/a/.qorv/qorv-base.sock", ""},
      {"unix://rel.sock", Scheme::Unix, "rel.sock", ""},
      {"npipe:////./pipe/vantrel_engine", Scheme::Npipe, R"(\\.\pipe\vantrel_engine)", ""},
      {"npipe://", Scheme::Npipe, R"(\\.\pipe\)", ""},
      {"tcp://127.0.0.1:3970", Scheme::Tcp, "127.0.0.1:3970", ""},
      {"tcp://", Scheme::Tcp, "", ""},
      {"http://127.0.0.1:3970///", Scheme::Http, "http://127.0.0.1:3970", ""},
      {"https://base.example/x/", Scheme::Https, "https://base.example/x", ""},
      {"", Scheme::Unix, "", "empty endpoint"},
      {"unix://", Scheme::Unix, "", "unix endpoint \"unix://\" has no path"},
      {"UNIX:///tmp/x.sock", Scheme::Unix, "", "unsupported endpoint \"UNIX:///tmp/x.sock\""},
      {"HTTP://x", Scheme::Unix, "", "unsupported endpoint \"HTTP://x\""},
      {"ws://x", Scheme::Unix, "", "unsupported endpoint \"ws://x\""},
      {"/tmp/x.sock", Scheme::Unix, "", "unsupported endpoint \"/tmp/x.sock\""},
      {"unix", Scheme::Unix, "", "unsupported endpoint \"unix\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      auto e = ParseEndpoint(c.in);
      EXPECT_EQ(c.err, "");
      EXPECT_EQ(e.scheme, c.scheme);
      EXPECT_EQ(e.address, c.address);
      EXPECT_EQ(e.text, c.in);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.err);
    }
  }
}

TEST(LoopbackHost, OnlyLoopbackAddressesAndLocalhost) {
  struct Case {
    std::string host;
    bool loopback;
  };
  for (const auto& c : std::vector<Case>{
           {"localhost", true}, {"127.0.0.1", true}, {"127.255.3.4", true}, {"::1", true},
           {"::ffff:127.0.0.1", true}, {"0:0:0:0:0:0:0:1", true},
           {"", false}, {"128.0.0.1", false}, {"::2", false}, {"::ffff:10.0.0.1", false},
           {"127.1", false}, {"127.0.0.01", false}, {"[::1]", false}, {"::1%lo", false},
           {"127.0.0.1:80", false}, {"localhost.example", false}, {"example.com", false}}) {
    EXPECT_EQ(LoopbackHost(c.host), c.loopback) << c.host;
  }
}

TEST(PipePath, DropsPrefixesBeforeSlashes) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"npipe:////./pipe/vantrel_engine", R"(\\.\pipe\vantrel_engine)"},
      {"npipe://./pipe/vantrel_engine", R"(\\.\pipe\vantrel_engine)"},
      {"npipe://vantrel_engine", R"(\\.\pipe\vantrel_engine)"},
      {"npipe://", R"(\\.\pipe\)"},
      {"npipe:///./pipe/x", R"(\\.\pipe\./pipe/x)"},
      {R"(npipe://\\/x)", R"(\\.\pipe\x)"},
      {"npipe:////./pipe//x", R"(\\.\pipe\x)"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(PipePath(in), want) << in;
}

#ifndef _WIN32
// Off Windows a pipe is an owner-only unix socket with a fixed path per name.
TEST(Pipes, StandInsOffWindows) {
  kit::testing::TempDir dir("kp");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(PipeSocketPath(R"(\\.\pipe\vantrel_engine)"), dir.path() + "/qorv-pipes/vantrel_engine.sock");
  EXPECT_EQ(PipeSocketPath(R"(\\.\pipe\a/b\..)"), dir.path() + "/qorv-pipes/a%2Fb%5C...sock");
  EXPECT_EQ(PipeSocketPath(R"(\\.\pipe\.x)"), dir.path() + "/qorv-pipes/%2Ex.sock");

  auto l = ListenPipe(R"(\\.\pipe\p1)");
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() + "/qorv-pipes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() + "/qorv-pipes/p1.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::thread server([&] {
    auto c = l->Accept();
    c->WriteSome("hi", 2);
  });
  auto c = DialPipe(Context(), R"(\\.\pipe\p1)");
  char buf[2];
  EXPECT_EQ(c->ReadSome(buf, 2), 2u);
  server.join();
  EXPECT_EQ(std::string(buf, 2), "hi");
  // The first listener keeps the name; its probe is accepted and closed.
  std::thread prober([&] { l->Accept(); });
  EXPECT_EQ(kit::testing::ErrorOf([] { ListenPipe(R"(\\.\pipe\p1)"); }), R"(listen \\.\pipe\p1: the pipe is in use)");
  prober.join();
  EXPECT_EQ(kit::testing::ErrorOf([] { DialPipe(Context(), R"(\\.\pipe\none)"); }).rfind(R"(open \\.\pipe\none: )", 0),
            0u);
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}
#endif

}  // namespace
}  // namespace kit::net

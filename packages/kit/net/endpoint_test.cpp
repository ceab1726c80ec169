#include "packages/kit/net/endpoint.h"

#include <gtest/gtest.h>

#include "packages/kit/error.h"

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

TEST(Pipes, AreRefusedOffWindows) {
#ifndef _WIN32
  try {
    DialPipe(Context(), R"(\\.\pipe\x)");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), R"(open \\.\pipe\x: named pipes are only available on Windows)");
  }
  EXPECT_THROW(ListenPipe(R"(\\.\pipe\x)"), Error);
#endif
}

}  // namespace
}  // namespace kit::net

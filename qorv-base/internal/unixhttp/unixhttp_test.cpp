#include "qorv-base/internal/unixhttp/unixhttp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace qorv::unixhttp {
namespace {

namespace fs = std::filesystem;

TEST(Dialer, BaseURLsAndRefusals) {
  struct Case {
    std::string endpoint, word, base, err;
  };
  std::vector<Case> cases = {
      {"unix:///tmp/q/qorv-base.sock", "qorv-base", "http://qorv-base", ""},
      {"unix:///tmp/q/engine.sock", "vantrel", "http://vantrel", ""},
      {"npipe:////./pipe/vantrel_engine", "vantrel", "http://vantrel", ""},
      {"npipe://", "vantrel", "http://vantrel", ""},
      {"tcp://127.0.0.1:3970", "qorv-base", "http://127.0.0.1:3970", ""},
      {"http://127.0.0.1:3970///", "qorv-base", "http://127.0.0.1:3970", ""},
      {"https://base.example/", "qorv-base", "https://base.example", ""},
      {"", "qorv-base", "", "empty endpoint"},
      {"unix://", "qorv-base", "", "unix endpoint \"unix://\" has no path"},
      {"UNIX:///tmp/x.sock", "qorv-base", "", "unsupported endpoint \"UNIX:///tmp/x.sock\""},
      {"ftp://x", "qorv-base", "", "unsupported endpoint \"ftp://x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    try {
      auto d = Client(c.endpoint, c.word);
      EXPECT_EQ(c.err, "");
      EXPECT_EQ(d.base, c.base);
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.err);
    }
  }
}

TEST(Dialer, PipePaths) {
  EXPECT_EQ(pipePath("npipe:////./pipe/vantrel_engine"), R"(\\.\pipe\vantrel_engine)");
  EXPECT_EQ(pipePath("npipe://./pipe/vantrel_engine"), R"(\\.\pipe\vantrel_engine)");
  EXPECT_EQ(pipePath("npipe://vantrel_engine"), R"(\\.\pipe\vantrel_engine)");
  EXPECT_EQ(pipePath("npipe://"), R"(\\.\pipe\)");
  EXPECT_EQ(pipePath("npipe:///./pipe/x"), R"(\\.\pipe\./pipe/x)");
}

TEST(Dialer, SocketRequestsCarryTheHostWordOnTheirOwnConnection) {
  kit::testing::TempDir dir("ux");
  std::string sock = (dir / "engine.sock").string();
  kit::http::Router r;
  r.Handle("GET /v1/who", [](kit::http::Request& q, kit::http::Response& w) { w.Write(q.host + " " + q.remoteAddr); });
  auto l = kit::net::ListenUnix(sock);
  kit::http::Server srv(r);
  std::thread serving([&] { srv.Serve(*l); });

  for (const char* word : {"qorv-base", "vantrel"}) {
    auto d = Client("unix://" + sock, word);
    auto a = d.http.Get(kit::Context(), d.base + "/v1/who");
    EXPECT_EQ(a.ReadAll(), std::string(word) + " @");
    EXPECT_EQ(a.headers.Get("Connection"), "close");
  }
  srv.Shutdown(std::chrono::seconds(5));
  serving.join();

  // With nobody there the failure comes with the first request, in the transport's words.
  auto d = Client("unix://" + sock, "qorv-base");
  try {
    d.http.Get(kit::Context(), d.base + "/v1/health");
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Get \"http://qorv-base/v1/health\": dial unix " + sock + ": connect: no such file or directory");
  }
  // A pipe endpoint builds; off Windows its requests fail clearly.
  auto p = Client("npipe://x", "vantrel");
  EXPECT_THROW(p.http.Get(kit::Context(), p.base + "/v1/_ping"), kit::Error);
}

}  // namespace
}  // namespace qorv::unixhttp

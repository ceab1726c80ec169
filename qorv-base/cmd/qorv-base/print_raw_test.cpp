#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "packages/kit/http/server.h"
#include "packages/kit/net/socket.h"
#include "qorv-base/cmd/qorv-base/flags.h"

namespace qorv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A daemon stand-in on a unix socket that answers GET /v1/crews with a fixed status and body;
// QORV_BASE_HOST points the command line at it.
class FakeDaemon {
 public:
  FakeDaemon(int status, std::string body) {
    dir_ = fs::path("/tmp") / ("q-raw-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    socket_ = (dir_ / "b.sock").string();
    listener_ = kit::net::ListenUnix(socket_);
    server_ = std::make_unique<kit::http::Server>([status, body](kit::http::Request& r, kit::http::Response& w) {
      w.Header().Set("Content-Type", "application/json");
      w.WriteHeader(r.path == "/v1/crews" ? status : 404);
      w.Write(body);
    });
    thread_ = std::jthread([this] { server_->Serve(*listener_); });
    ::setenv("QORV_BASE_HOST", ("unix://" + socket_).c_str(), 1);
  }
  ~FakeDaemon() {
    server_->Close();
    thread_.join();
    ::unsetenv("QORV_BASE_HOST");
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
  std::string socket_;
  std::unique_ptr<kit::net::Listener> listener_;
  std::unique_ptr<kit::http::Server> server_;
  std::jthread thread_;
};

std::string printCrews() {
  CaptureStdout();
  try {
    printRaw([](const kit::Context& ctx, const client::Client& c) { return c.Crews(ctx); });
  } catch (...) {
    GetCapturedStdout();
    throw;
  }
  return GetCapturedStdout();
}

TEST(PrintRaw, PrintsTheAnswerIndented) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {200, "[{\"name\":\"main\",\"cwd\":\"/w\"}]", "[\n  {\n    \"name\": \"main\",\n    \"cwd\": \"/w\"\n  }\n]\n"},
      // The client keeps the value only, so the newline after it does not print.
      {200, "{}\n", "{}\n"},
      {204, "", "\n"},
      {200, "  ", "\n"},
  };
  for (const auto& [status, body, want] : cases) {
    FakeDaemon d(status, body);
    EXPECT_EQ(printCrews(), want) << body;
  }
}

TEST(PrintRaw, ErrorsComeBackUnprinted) {
  {
    FakeDaemon d(404, "{\"message\":\"crew \\\"x\\\" not found\"}");
    CaptureStdout();
    try {
      printRaw([](const kit::Context& ctx, const client::Client& c) { return c.Crews(ctx); });
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "crew \"x\" not found");
    }
    EXPECT_EQ(GetCapturedStdout(), "");
  }
  // Nobody listens at the endpoint.
  ::setenv("QORV_BASE_HOST", "unix:///tmp/q-nobody-here.sock", 1);
  try {
    printCrews();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("qorv-base daemon is not running: ")) << e.what();
  }
  ::setenv("QORV_BASE_HOST", "ftp://x", 1);
  try {
    dial();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "unsupported endpoint \"ftp://x\"");
  }
  ::unsetenv("QORV_BASE_HOST");
}

}  // namespace
}  // namespace qorv::cmd

// SChannel against a TLS server of another make: the end-to-end suite starts Node's TLS servers
// with self-signed certificates and names them in the environment.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/http/client.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/net/tls.h"
#include "packages/kit/os/system.h"

namespace kit::net {
namespace {

std::string peer(const char* name) {
  std::string v = os::Getenv(name);
  if (v.empty()) throw std::runtime_error(std::string(name) + " is not set: run this through tests/e2e/wine_ports.test.mjs");
  return v;
}

std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(SChannel, VerifiesTheServerByNameOrAddress) {
  std::string port = peer("QORV_TLS_PORT");
  kit::http::ClientOptions trusting;
  trusting.caFile = peer("QORV_TLS_CA");
  kit::http::Client good(trusting);
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto a = good.Get(Context(), "https://" + host + ":" + port + "/x");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.ReadAll(), "ok");
  }
  // The same refusals, in the same words, as the OpenSSL build.
  kit::http::ClientOptions otherAnchor;
  otherAnchor.caFile = peer("QORV_TLS_OTHER_CA");
  struct Case {
    kit::http::ClientOptions opts;
    std::string url, want;
  } cases[] = {
      {{}, "https://localhost:" + port + "/x", "self-signed certificate"},
      {otherAnchor, "https://localhost:" + port + "/x", "self-signed certificate"},
      {otherAnchor, "https://localhost:" + peer("QORV_TLS_OTHER_PORT") + "/", "Hostname mismatch"},
      {otherAnchor, "https://127.0.0.1:" + peer("QORV_TLS_OTHER_PORT") + "/", "IP address mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { kit::http::Client(c.opts).Get(Context(), c.url); }),
              "Get \"" + c.url + "\": tls: failed to verify certificate: x509: " + c.want);
  }
  kit::http::ClientOptions missing;
  missing.caFile = "Z:\\no\\such\\anchors.pem";
  EXPECT_NE(failureOf([&] { kit::http::Client(missing).Get(Context(), "https://localhost:" + port + "/"); })
                .find("tls: load trust anchors: "),
            std::string::npos);
}

TEST(SChannel, OneThreadReadsWhileAnotherWrites) {
  auto conn = ClientTLS(Context(), DialTCP(Context(), "127.0.0.1:" + peer("QORV_TLS_ECHO_PORT")),
                        TLSOptions{"127.0.0.1", peer("QORV_TLS_CA")});
  const int chunks = 2000;
  auto chunk = [](int i) { return std::string(1000, static_cast<char>('a' + i % 26)) + "\n"; };
  std::thread writer([&] {
    for (int i = 0; i < chunks; i++) conn->WriteAll(chunk(i));
  });
  std::string want, got;
  for (int i = 0; i < chunks; i++) want += chunk(i);
  char buf[8192];
  while (got.size() < want.size()) {
    size_t n = conn->ReadSome(buf, sizeof buf);
    if (n == 0) break;
    got.append(buf, n);
  }
  writer.join();
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes came back";
  // A reader blocked with nothing to read is woken by Shutdown.
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    conn->Shutdown();
  });
  size_t after = 1;
  try {
    after = conn->ReadSome(buf, sizeof buf);
  } catch (const Error&) {
    after = 0;
  }
  cutter.join();
  EXPECT_EQ(after, 0u);
}

TEST(SChannel, APeerThatSpeaksNoTLSFailsTheHandshake) {
  // One answers the greeting with bytes that are no TLS record, one hangs up at once.
  auto handshake = [](const std::string& port) {
    return failureOf([&] {
      ClientTLS(Context(), DialTCP(Context(), "127.0.0.1:" + port), TLSOptions{"127.0.0.1", peer("QORV_TLS_CA")});
    });
  };
  std::string garbage = handshake(peer("QORV_TLS_GARBAGE_PORT"));
  EXPECT_EQ(garbage.rfind("tls: handshake: ", 0), 0u) << garbage;
  std::string closed = handshake(peer("QORV_TLS_CLOSING_PORT"));
  EXPECT_NE(closed, "(no failure)");
  EXPECT_FALSE(closed.empty());
}

TEST(SChannel, ACanceledHandshakeEndsAsCanceled) {
  // A plain TCP listener of the test that never answers the greeting.
  auto raw = DialTCP(Context(), "127.0.0.1:" + peer("QORV_TLS_SILENT_PORT"));
  auto [ctx, cancel] = WithCancel(Context());
  std::thread canceler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  EXPECT_EQ(failureOf([&] { ClientTLS(ctx, std::move(raw), TLSOptions{"127.0.0.1", peer("QORV_TLS_CA")}); }),
            "context canceled");
  canceler.join();
}

}  // namespace
}  // namespace kit::net

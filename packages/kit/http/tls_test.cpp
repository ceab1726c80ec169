#include "packages/kit/net/tls.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/http/client.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace kit::net {
namespace {

namespace fs = std::filesystem;

// A self-signed certificate for the given subject alternative names, as PEM files.
struct SelfSigned {
  kit::testing::TempDir dir;
  fs::path cert = dir / "cert.pem", key = dir / "key.pem";
  explicit SelfSigned(const char* san) {
    EVP_PKEY* pk = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pk);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, pk, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pk, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pk);
  }
};

// A loopback TLS server that answers every request with "ok", or echoes every byte.
struct TLSServer {
  bool echo = false;
  int lfd;
  int port;
  SSL_CTX* ctx;
  std::thread t;
  std::atomic<bool> stop{false};
  explicit TLSServer(const SelfSigned& c, bool echoing = false) : echo(echoing) {
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, c.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, c.key.c_str(), SSL_FILETYPE_PEM);
    lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(lfd, 16);
    socklen_t len = sizeof sa;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    t = std::thread([this] {
      for (;;) {
        int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0 || stop) {
          if (fd >= 0) ::close(fd);
          return;
        }
        SSL* s = SSL_new(ctx);
        SSL_set_fd(s, fd);
        if (SSL_accept(s) == 1 && echo) {
          char buf[16384];
          for (;;) {
            int n = SSL_read(s, buf, sizeof buf);
            if (n <= 0 || SSL_write(s, buf, n) <= 0) break;
          }
        } else if (!echo) {
          std::string req;
          char buf[4096];
          while (req.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(s, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
          }
          std::string ans = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
          SSL_write(s, ans.data(), static_cast<int>(ans.size()));
          SSL_shutdown(s);
        }
        SSL_free(s);
        ::close(fd);
      }
    });
  }
  ~TLSServer() {
    stop = true;
    ::shutdown(lfd, SHUT_RDWR);
    t.join();
    ::close(lfd);
    SSL_CTX_free(ctx);
  }
};

TEST(TLS, VerifiesTheServerByNameOrAddress) {
  SelfSigned cert("DNS:localhost,IP:127.0.0.1");
  TLSServer srv(cert);
  std::string port = std::to_string(srv.port);
  kit::http::ClientOptions trusting;
  trusting.caFile = cert.cert.string();
  kit::http::Client good(trusting);
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto a = good.Get(Context(), "https://" + host + ":" + port + "/x");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.ReadAll(), "ok");
  }
  try {
    kit::http::Client().Get(Context(), "https://localhost:" + port + "/x");
    ADD_FAILURE() << "an unknown issuer was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Get \"https://localhost:" + port +
                                         "/x\": tls: failed to verify certificate: x509: self-signed certificate");
  }
}

TEST(TLS, RefusesACertificateForAnotherName) {
  SelfSigned cert("DNS:elsewhere.example");
  TLSServer srv(cert);
  kit::http::ClientOptions trusting;
  trusting.caFile = cert.cert.string();
  kit::http::Client c(trusting);
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    try {
      c.Get(Context(), "https://" + host + ":" + std::to_string(srv.port) + "/");
      ADD_FAILURE() << "a foreign certificate was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("tls: failed to verify certificate: x509: "), std::string::npos) << e.what();
    }
  }
}

TEST(TLS, OneThreadReadsWhileAnotherWrites) {
  SelfSigned cert("IP:127.0.0.1");
  TLSServer srv(cert, true);
  auto conn = ClientTLS(Context(), DialTCP(Context(), "127.0.0.1:" + std::to_string(srv.port)),
                        TLSOptions{"127.0.0.1", cert.cert.string()});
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
  EXPECT_TRUE(got == want);
  // A reader blocked with nothing to read is woken by Shutdown.
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    conn->Shutdown();
  });
  // It ends as the end of the stream or as a broken one.
  size_t after = 1;
  try {
    after = conn->ReadSome(buf, sizeof buf);
  } catch (const Error&) {
    after = 0;
  }
  cutter.join();
  EXPECT_EQ(after, 0u);
}

}  // namespace
}  // namespace kit::net

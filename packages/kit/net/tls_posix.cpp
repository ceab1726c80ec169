#include "packages/kit/net/tls.h"

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "packages/kit/error.h"

namespace kit::net {

namespace {

struct BioState {
  Conn* conn;
  std::exception_ptr err;
  // While set, a read with nothing to read asks OpenSSL to come back instead of blocking, so
  // that a reader never holds the stream's lock while it waits.
  bool polling = false;
};

int bioWrite(BIO* b, const char* data, int len) {
  auto* s = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  try {
    return static_cast<int>(s->conn->WriteSome(data, static_cast<size_t>(len)));
  } catch (...) {
    s->err = std::current_exception();
    return -1;
  }
}

int bioRead(BIO* b, char* data, int len) {
  auto* s = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  try {
    if (s->polling && !s->conn->WaitReadable(std::chrono::milliseconds(1))) {
      BIO_set_retry_read(b);
      return -1;
    }
    return static_cast<int>(s->conn->ReadSome(data, static_cast<size_t>(len)));
  } catch (...) {
    s->err = std::current_exception();
    return -1;
  }
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* bioMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* x = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kit-conn");
    BIO_meth_set_write(x, bioWrite);
    BIO_meth_set_read(x, bioRead);
    BIO_meth_set_ctrl(x, bioCtrl);
    BIO_meth_set_create(x, bioCreate);
    return x;
  }();
  return m;
}

std::string sslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// One client context per trust file, freed at exit (an SSL keeps its own reference).
SSL_CTX* contextFor(const std::string& caFile) {
  struct FreeCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<SSL_CTX, FreeCtx>> cache;
  std::lock_guard g(mu);
  auto it = cache.find(caFile);
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<SSL_CTX, FreeCtx> c(SSL_CTX_new(TLS_client_method()));
  if (!c) throw Error("tls: " + sslErrors());
  SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(c.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(c.get())
                          : SSL_CTX_load_verify_locations(c.get(), caFile.c_str(), nullptr);
  if (ok != 1) throw Error("tls: load trust anchors: " + sslErrors());
  return (cache[caFile] = std::move(c)).get();
}

class TLSConn : public Conn {
 public:
  TLSConn(std::unique_ptr<Conn> raw, SSL* ssl, std::unique_ptr<BioState> st)
      : raw_(std::move(raw)), ssl_(ssl), st_(std::move(st)) {}
  ~TLSConn() override { SSL_free(ssl_); }

  // One reader and one writer may work at once: OpenSSL is only entered under the lock, and a
  // reader waits for data outside it.
  size_t ReadSome(void* buf, size_t n) override {
    for (;;) {
      {
        std::lock_guard g(mu_);
        st_->polling = true;
        size_t got = 0;
        int r = SSL_read_ex(ssl_, buf, n, &got);
        st_->polling = false;
        if (r == 1) return got;
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e != SSL_ERROR_WANT_READ) {
          rethrowTransport();
          if (e == SSL_ERROR_SYSCALL) return 0;
          throw Error("tls: read: " + sslErrors());
        }
        ERR_clear_error();
      }
      raw_->WaitReadable(std::chrono::milliseconds(0));
    }
  }

  size_t WriteSome(const void* buf, size_t n) override {
    std::lock_guard g(mu_);
    size_t put = 0;
    if (SSL_write_ex(ssl_, buf, n, &put) == 1) return put;
    rethrowTransport();
    throw Error("tls: write: " + sslErrors());
  }

  void Shutdown() override { raw_->Shutdown(); }
  std::string Network() const override { return raw_->Network(); }
  std::string RemoteAddress() const override { return raw_->RemoteAddress(); }
  std::string LocalAddress() const override { return raw_->LocalAddress(); }
  void SetReadTimeout(std::chrono::milliseconds d) override { raw_->SetReadTimeout(d); }
  bool WaitReadable(std::chrono::milliseconds d) override {
    {
      std::lock_guard g(mu_);
      if (SSL_pending(ssl_) > 0) return true;
    }
    return raw_->WaitReadable(d);
  }
  std::shared_ptr<void> OnHangup(std::function<void()> fn) override { return raw_->OnHangup(std::move(fn)); }

 private:
  void rethrowTransport() {
    if (st_->err) {
      auto e = std::exchange(st_->err, nullptr);
      ERR_clear_error();
      std::rethrow_exception(e);
    }
  }

  std::unique_ptr<Conn> raw_;
  SSL* ssl_;
  std::unique_ptr<BioState> st_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<Conn> ClientTLS(const Context& ctx, std::unique_ptr<Conn> raw, const TLSOptions& o) {
  SSL_CTX* c = contextFor(o.caFile);
  SSL* ssl = SSL_new(c);
  if (!ssl) throw Error("tls: " + sslErrors());
  auto st = std::make_unique<BioState>(BioState{raw.get(), nullptr});
  BIO* bio = BIO_new(bioMethod());
  BIO_set_data(bio, st.get());
  SSL_set_bio(ssl, bio, bio);
  auto conn = std::make_unique<TLSConn>(std::move(raw), ssl, std::move(st));
  if (!o.serverName.empty()) {
    unsigned char addr[16];
    bool isIP = inet_pton(AF_INET, o.serverName.c_str(), addr) == 1 || inet_pton(AF_INET6, o.serverName.c_str(), addr) == 1;
    if (isIP) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), o.serverName.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, o.serverName.c_str());
      SSL_set1_host(ssl, o.serverName.c_str());
    }
  }
  Conn* rawp = conn.get();
  auto reg = ctx.OnCancel([rawp] { rawp->Shutdown(); });
  ERR_clear_error();
  if (SSL_connect(ssl) != 1) {
    reg.reset();
    if (ctx.Done()) throw ctx.AsError();
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) {
      ERR_clear_error();
      throw Error(std::string("tls: failed to verify certificate: x509: ") + X509_verify_cert_error_string(v));
    }
    throw Error("tls: handshake: " + sslErrors());
  }
  return conn;
}

}  // namespace kit::net

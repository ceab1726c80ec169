// TLS for the client side over any stream, through Windows' own SChannel. SChannel runs the
// handshake and the records; the certificate is checked here, against the system's roots or
// the trust file's alone, with the texts the OpenSSL build gives.
#define SECURITY_WIN32
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/net/tls.h"

namespace kit::net {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string statusText(SECURITY_STATUS st) {
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, DWORD(st), 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string s = n ? std::string(buf, n) : "";
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(st));
  return s.empty() ? std::string("error ") + code : s + " (" + code + ")";
}

struct Credentials {
  CredHandle h{};
  bool set = false;
  ~Credentials() {
    if (set) FreeCredentialsHandle(&h);
  }
};

struct SecContext {
  CtxtHandle h{};
  bool set = false;
  ~SecContext() {
    if (set) DeleteSecurityContext(&h);
  }
};

struct CertStore {
  HCERTSTORE h = nullptr;
  ~CertStore() {
    if (h) CertCloseStore(h, 0);
  }
};

struct Cert {
  PCCERT_CONTEXT c = nullptr;
  ~Cert() {
    if (c) CertFreeCertificateContext(c);
  }
};

struct Chain {
  PCCERT_CHAIN_CONTEXT c = nullptr;
  ~Chain() {
    if (c) CertFreeCertificateChain(c);
  }
};

// The policy check's flag for a root we have already judged (it lives with WinINet's headers).
constexpr DWORD ignoreUnknownCA = 0x00000100;

[[noreturn]] void unverified(const std::string& why) {
  throw Error("tls: failed to verify certificate: x509: " + why);
}

// The certificates of a PEM file, in a store of their own.
void loadAnchors(const std::string& path, CertStore& store) {
  std::string text;
  try {
    text = ReadFile(path);
  } catch (const std::exception&) {
    throw Error("tls: load trust anchors: cannot open " + path);
  }
  store.h = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store.h) throw Error("tls: load trust anchors: " + statusText(SECURITY_STATUS(GetLastError())));
  static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  int count = 0;
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
    size_t from = at + begin.size(), to = text.find(end, from);
    if (to == std::string::npos) break;
    std::string body;
    for (char c : text.substr(from, to - from))
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
    std::string der;
    try {
      der = Base64Decode(body);
    } catch (const Error&) {
      throw Error("tls: load trust anchors: " + path + " holds a certificate that is not base64");
    }
    if (!CertAddEncodedCertificateToStore(store.h, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr))
      throw Error("tls: load trust anchors: " + path + " holds a certificate that cannot be read");
    count++;
    at = to;
  }
  if (count == 0) throw Error("tls: load trust anchors: no certificate in " + path);
}

// The address's bytes (4 or 16), or "" for a name that is not an address.
std::string addressBytes(const std::string& name) {
  unsigned char addr[16];
  if (inet_pton(AF_INET, name.c_str(), addr) == 1) return std::string(reinterpret_cast<char*>(addr), 4);
  if (inet_pton(AF_INET6, name.c_str(), addr) == 1) return std::string(reinterpret_cast<char*>(addr), 16);
  return "";
}

// Whether the certificate's alternative names hold this address (the system's policy check
// matches host names only on some versions).
bool namesAddress(PCCERT_CONTEXT c, const std::string& addr) {
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < info->cAltEntry && !found; i++) {
    const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            std::string_view(reinterpret_cast<const char*>(e.IPAddress.pbData), e.IPAddress.cbData) == addr;
  }
  LocalFree(info);
  return found;
}

// The server's certificate must chain to a trusted root and name the server.
void verifyPeer(const CtxtHandle& ctx, const TLSOptions& o) {
  Cert leaf;
  if (QueryContextAttributesW(const_cast<CtxtHandle*>(&ctx), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.c) != SEC_E_OK || !leaf.c)
    unverified("the server sent no certificate");
  CertStore anchors, extra;
  if (!o.caFile.empty()) {
    loadAnchors(o.caFile, anchors);
    // The chain may end at an anchor, built with what the server sent beside its certificate.
    extra.h = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (!extra.h) throw Error("tls: " + statusText(SECURITY_STATUS(GetLastError())));
    CertAddStoreToCollection(extra.h, anchors.h, 0, 0);
    if (leaf.c->hCertStore) CertAddStoreToCollection(extra.h, leaf.c->hCertStore, 0, 0);
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  Chain chain;
  if (!CertGetCertificateChain(nullptr, leaf.c, nullptr, extra.h ? extra.h : leaf.c->hCertStore, &para, 0, nullptr, &chain.c) ||
      !chain.c || chain.c->cChain == 0)
    unverified("unable to get local issuer certificate");
  const CERT_SIMPLE_CHAIN* simple = chain.c->rgpChain[0];
  DWORD errors = chain.c->TrustStatus.dwErrorStatus;
  errors &= ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (!o.caFile.empty()) {
    // Only the trust file's roots count, whatever the system trusts.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    Cert found;
    found.c = CertFindCertificateInStore(anchors.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    bool selfSigned = CertCompareCertificateName(X509_ASN_ENCODING, &root->pCertInfo->Subject, &root->pCertInfo->Issuer);
    if (!found.c || !selfSigned) {
      if (errors & CERT_TRUST_IS_PARTIAL_CHAIN || !selfSigned) unverified("unable to get local issuer certificate");
      unverified(simple->cElement == 1 ? "self-signed certificate" : "self-signed certificate in certificate chain");
    }
    errors &= ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT);
  }
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    for (DWORD i = 0; i < simple->cElement; i++) {
      if (CompareFileTime(&now, &simple->rgpElement[i]->pCertContext->pCertInfo->NotBefore) < 0)
        unverified("certificate is not yet valid");
    }
    unverified("certificate has expired");
  }
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT)
    unverified(simple->cElement == 1 ? "self-signed certificate" : "self-signed certificate in certificate chain");
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) unverified("unable to get local issuer certificate");
  if (errors & CERT_TRUST_IS_REVOKED) unverified("certificate revoked");
  if (errors & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE)) unverified("certificate signature failure");
  if (errors) unverified("certificate verify failed");

  std::string addr = addressBytes(o.serverName);
  if (!addr.empty() && !namesAddress(leaf.c, addr)) unverified("IP address mismatch");
  std::wstring name = widen(o.serverName);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = o.caFile.empty() ? 0 : ignoreUnknownCA;
  ssl.pwszServerName = addr.empty() && !name.empty() ? name.data() : nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.c, &policy, &status))
    unverified("certificate verify failed");
  if (status.dwError == DWORD(CERT_E_CN_NO_MATCH)) unverified("Hostname mismatch");
  if (status.dwError == DWORD(CERT_E_EXPIRED)) unverified("certificate has expired");
  if (status.dwError != 0) unverified("certificate verify failed");
}

constexpr ULONG requestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

// Sends a token SChannel made and frees it.
void sendToken(Conn& raw, SecBuffer& b) {
  if (!b.pvBuffer) return;
  std::unique_ptr<void, decltype(&FreeContextBuffer)> owned(b.pvBuffer, FreeContextBuffer);
  b.pvBuffer = nullptr;
  if (b.cbBuffer) raw.WriteAll(owned.get(), b.cbBuffer);
}

class SChannelConn : public Conn {
 public:
  SChannelConn(std::unique_ptr<Conn> raw) : raw_(std::move(raw)) {}

  // The handshake: tokens to and fro until SChannel has its keys; what came after the last
  // handshake record is the start of the data.
  void Handshake(const TLSOptions& o) {
    SCHANNEL_CRED sc{};
    sc.dwVersion = SCHANNEL_CRED_VERSION;
    // SCHANNEL_CRED offers TLS 1.3 on no Windows version; 1.2 is what every peer here speaks.
    sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                   nullptr, &sc, nullptr, nullptr, &cred_.h, nullptr);
    if (st != SEC_E_OK) throw Error("tls: " + statusText(st));
    cred_.set = true;
    std::wstring target = widen(o.serverName);
    wchar_t* targetName = target.empty() ? nullptr : target.data();
    ULONG attrs = 0;
    std::string in;
    bool first = true, askedForCert = false;
    for (;;) {
      SecBuffer inBufs[2] = {{ULONG(in.size()), SECBUFFER_TOKEN, in.data()}, {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
      SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
      st = InitializeSecurityContextW(&cred_.h, first ? nullptr : &ctx_.h, targetName, requestFlags, 0, 0,
                                      first ? nullptr : &inDesc, 0, first ? &ctx_.h : nullptr, &outDesc, &attrs, nullptr);
      if (first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) ctx_.set = true;
      first = false;
      sendToken(*raw_, outBufs[0]);
      if (st == SEC_E_INCOMPLETE_MESSAGE) {
        readMore(in, "handshake");
        continue;
      }
      // A server that asks for a client certificate goes on without one, as in the OpenSSL build.
      if (st == SEC_I_INCOMPLETE_CREDENTIALS && !askedForCert) {
        askedForCert = true;
        continue;
      }
      if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) throw Error("tls: handshake: " + statusText(st));
      std::string rest = inBufs[1].BufferType == SECBUFFER_EXTRA ? in.substr(in.size() - inBufs[1].cbBuffer) : "";
      in = rest;
      if (st == SEC_E_OK) break;
      if (in.empty()) readMore(in, "handshake");
    }
    enc_ = in;
    if (QueryContextAttributesW(&ctx_.h, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK)
      throw Error("tls: handshake: no record sizes");
    verifyPeer(ctx_.h, o);
  }

  // One reader and one writer may work at once: SChannel is only entered under the lock, and
  // the reader waits for bytes outside it.
  size_t ReadSome(void* buf, size_t n) override {
    for (;;) {
      {
        std::lock_guard g(readMu_);
        if (!plain_.empty()) {
          size_t k = std::min(n, plain_.size());
          std::memcpy(buf, plain_.data(), k);
          plain_.erase(0, k);
          return k;
        }
        if (ended_) return 0;
      }
      if (!enc_.empty() && decrypt()) continue;
      {
        std::lock_guard g(readMu_);
        if (ended_) return 0;
      }
      // The peer's end without its closing alert reads as the end, as in the OpenSSL build.
      if (!readMore(enc_, "read")) return 0;
    }
  }

  size_t WriteSome(const void* buf, size_t n) override {
    std::lock_guard writing(writeMu_);
    size_t k = std::min<size_t>(n, sizes_.cbMaximumMessage);
    std::string rec(sizes_.cbHeader + k + sizes_.cbTrailer, '\0');
    std::memcpy(rec.data() + sizes_.cbHeader, buf, k);
    SecBuffer b[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, rec.data()},
                      {ULONG(k), SECBUFFER_DATA, rec.data() + sizes_.cbHeader},
                      {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, rec.data() + sizes_.cbHeader + k},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS st;
    {
      std::lock_guard g(sspiMu_);
      st = EncryptMessage(&ctx_.h, 0, &d, 0);
    }
    if (st != SEC_E_OK) throw Error("tls: write: " + statusText(st));
    raw_->WriteAll(rec.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
    return k;
  }

  void Shutdown() override { raw_->Shutdown(); }
  std::string Network() const override { return raw_->Network(); }
  std::string RemoteAddress() const override { return raw_->RemoteAddress(); }
  std::string LocalAddress() const override { return raw_->LocalAddress(); }
  void SetReadTimeout(std::chrono::milliseconds d) override { raw_->SetReadTimeout(d); }
  bool WaitReadable(std::chrono::milliseconds d) override {
    {
      std::lock_guard reading(readMu_);
      if (!plain_.empty() || ended_) return true;
    }
    return raw_->WaitReadable(d);
  }
  std::shared_ptr<void> OnHangup(std::function<void()> fn) override { return raw_->OnHangup(std::move(fn)); }

 private:
  // Appends what the stream has; false at its end.
  bool readMore(std::string& to, const char* stage) {
    char chunk[16384];
    size_t got = raw_->ReadSome(chunk, sizeof chunk);
    if (got == 0) {
      if (std::string_view(stage) == "handshake") throw Error("tls: handshake: the server closed the connection");
      return false;
    }
    to.append(chunk, got);
    return true;
  }

  // Opens the records at the front of enc_ into plain_; false when a record is still incomplete.
  bool decrypt() {
    SecBuffer b[4] = {{ULONG(enc_.size()), SECBUFFER_DATA, enc_.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS st;
    {
      std::lock_guard g(sspiMu_);
      st = DecryptMessage(&ctx_.h, &d, 0, nullptr);
    }
    if (st == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (st == SEC_I_CONTEXT_EXPIRED) {
      std::lock_guard g(readMu_);
      ended_ = true;
      return false;
    }
    if (st == SEC_I_RENEGOTIATE) throw Error("tls: read: the server asked to renegotiate, which is not supported");
    if (st != SEC_E_OK) throw Error("tls: read: " + statusText(st));
    std::string rest;
    {
      std::lock_guard g(readMu_);
      for (auto& x : b) {
        if (x.BufferType == SECBUFFER_DATA && x.pvBuffer) plain_.append(static_cast<char*>(x.pvBuffer), x.cbBuffer);
        if (x.BufferType == SECBUFFER_EXTRA && x.pvBuffer) rest.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
      }
    }
    enc_ = std::move(rest);
    return true;
  }

  std::unique_ptr<Conn> raw_;
  Credentials cred_;
  SecContext ctx_;
  SecPkgContext_StreamSizes sizes_{};
  std::mutex readMu_, writeMu_, sspiMu_;
  std::string enc_;    // the reader's alone: records not yet opened
  std::string plain_;  // opened bytes not yet read, under readMu_ as is ended_
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Conn> ClientTLS(const kit::Context& ctx, std::unique_ptr<Conn> raw, const TLSOptions& o) {
  Conn* rawp = raw.get();
  auto conn = std::make_unique<SChannelConn>(std::move(raw));
  auto reg = ctx.OnCancel([rawp] { rawp->Shutdown(); });
  try {
    conn->Handshake(o);
  } catch (const Error&) {
    reg.reset();
    if (ctx.Done()) throw ctx.AsError();
    throw;
  }
  return conn;
}

}  // namespace kit::net

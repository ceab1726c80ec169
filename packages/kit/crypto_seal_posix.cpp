// Sealing: AES-256-GCM, HKDF-SHA-256 and P-256 key agreement, through OpenSSL 3's EVP layer.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <memory>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace kit {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

CipherCtx gcm(std::string_view key, std::string_view nonce, bool encrypt) {
  if (key.size() != 32 || nonce.size() != 12) throw Error("aes-256-gcm needs a 32-byte key and a 12-byte nonce", ErrorKind::Invalid);
  CipherCtx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!c || !EVP_CipherInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0))
    throw Error("aes-256-gcm failed");
  return c;
}

void addAAD(EVP_CIPHER_CTX* c, std::string_view aad) {
  int n = 0;
  if (!aad.empty() && (aad.size() > INT_MAX || !EVP_CipherUpdate(c, nullptr, &n, bytes(aad), int(aad.size()))))
    throw Error("aes-256-gcm failed");
}

}  // namespace

void Wipe(std::string& s) noexcept {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

std::string AESGCMSeal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad) {
  auto c = gcm(key, nonce, true);
  addAAD(c.get(), aad);
  std::string out(plain.size() + 16, '\0');
  int n = 0, fin = 0;
  if (plain.size() > INT_MAX ||
      !EVP_CipherUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, bytes(plain), int(plain.size())) ||
      !EVP_CipherFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) ||
      !EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()))
    throw Error("aes-256-gcm failed");
  return out;
}

std::string AESGCMOpen(std::string_view key, std::string_view nonce, std::string_view sealed, std::string_view aad) {
  if (sealed.size() < 16) throw Error("message authentication failed", ErrorKind::Invalid);
  auto c = gcm(key, nonce, false);
  addAAD(c.get(), aad);
  size_t len = sealed.size() - 16;
  std::string out(len, '\0');
  std::string tag(sealed.substr(len));
  int n = 0, fin = 0;
  bool ok = len <= INT_MAX &&
            EVP_CipherUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, bytes(sealed), int(len)) &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) &&
            EVP_CipherFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) > 0;
  if (!ok) {
    Wipe(out);
    throw Error("message authentication failed", ErrorKind::Invalid);
  }
  return out;
}

std::string HKDFSHA256(std::string_view secret, std::string_view salt, std::string_view info, size_t n) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  if (!kdf) throw Error("hkdf is not available");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(n, '\0');
  if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), n, params) <= 0)
    throw Error("hkdf failed");
  return out;
}

P256Key::P256Key(P256Key&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
P256Key& P256Key::operator=(P256Key&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    key_ = o.key_;
    o.key_ = nullptr;
  }
  return *this;
}
P256Key::~P256Key() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

P256Key P256Key::Generate() {
  P256Key k;
  k.key_ = EVP_EC_gen("P-256");
  if (!k.key_) throw Error("p-256 key generation failed");
  return k;
}

std::string P256Key::PublicRaw() const {
  unsigned char buf[65];
  size_t len = 0;
  if (!EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &len) ||
      len != 65)
    throw Error("p-256 public key export failed");
  return std::string(reinterpret_cast<char*>(buf), len);
}

std::string P256Key::ECDH(std::string_view peerRaw) const {
  if (peerRaw.size() != 65 || peerRaw[0] != 0x04) throw Error("not an uncompressed P-256 point", ErrorKind::Invalid);
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(peerRaw.data()), peerRaw.size()),
      OSSL_PARAM_construct_end(),
  };
  PKeyCtx from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* peer = nullptr;
  if (!from || EVP_PKEY_fromdata_init(from.get()) <= 0 || EVP_PKEY_fromdata(from.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    throw Error("not an uncompressed P-256 point", ErrorKind::Invalid);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peerKey(peer, EVP_PKEY_free);
  // fromdata does not check that the point is on the curve.
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr), EVP_PKEY_CTX_free);
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) throw Error("not an uncompressed P-256 point", ErrorKind::Invalid);
  PKeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr), EVP_PKEY_CTX_free);
  size_t len = 0;
  if (!derive || EVP_PKEY_derive_init(derive.get()) <= 0 || EVP_PKEY_derive_set_peer(derive.get(), peer) <= 0 ||
      EVP_PKEY_derive(derive.get(), nullptr, &len) <= 0)
    throw Error("ecdh failed");
  std::string out(len, '\0');
  if (EVP_PKEY_derive(derive.get(), reinterpret_cast<unsigned char*>(out.data()), &len) <= 0) throw Error("ecdh failed");
  out.resize(len);
  return out;
}

}  // namespace kit

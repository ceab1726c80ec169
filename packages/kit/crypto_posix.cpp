#include "packages/kit/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

#include "packages/kit/error.h"

namespace kit {

std::string SHA256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  if (!EVP_Digest(data.data(), data.size(), out, nullptr, EVP_sha256(), nullptr)) {
    throw Error("sha256 failed");
  }
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

SHA256Stream::SHA256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr)) throw Error("sha256 failed");
}

SHA256Stream::~SHA256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void SHA256Stream::Write(std::string_view data) {
  if (!EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size())) throw Error("sha256 failed");
}

std::string SHA256Stream::Sum() {
  unsigned char out[SHA256_DIGEST_LENGTH];
  unsigned int n = 0;
  if (!EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &n)) throw Error("sha256 failed");
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string HMACSHA256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char empty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
  if (key.size() > INT_MAX ||
      !HMAC(EVP_sha256(), k, int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len)) {
    throw Error("hmac-sha256 failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && (n > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)) {
    throw Error("crypto/rand: cannot read random bytes");
  }
  return out;
}

void Wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kit

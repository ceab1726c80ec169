// Hashes and random bytes through Windows' own CNG.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace kit {

namespace {

struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  Provider(const wchar_t* name, ULONG flags) {
    if (BCryptOpenAlgorithmProvider(&alg, name, nullptr, flags) < 0) alg = nullptr;
  }
  ~Provider() {
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

std::string digest(bool hmac, std::string_view key, std::string_view data, const char* what) {
  // Opened once: a provider handle may be shared by threads.
  static Provider plain(BCRYPT_SHA256_ALGORITHM, 0);
  static Provider keyed(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  const Provider& p = hmac ? keyed : plain;
  BCRYPT_HASH_HANDLE h = nullptr;
  unsigned char out[32];
  static unsigned char empty = 0;
  auto* k = key.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  bool ok = p.alg && key.size() <= ULONG_MAX && data.size() <= ULONG_MAX &&
            BCryptCreateHash(p.alg, &h, nullptr, 0, hmac ? k : nullptr, hmac ? ULONG(key.size()) : 0, 0) >= 0;
  if (ok) {
    ok = BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), ULONG(data.size()), 0) >= 0 &&
         BCryptFinishHash(h, out, sizeof out, 0) >= 0;
    BCryptDestroyHash(h);
  }
  if (!ok) throw Error(what);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

std::string SHA256(std::string_view data) { return digest(false, {}, data, "sha256 failed"); }

SHA256Stream::SHA256Stream() : ctx_(nullptr) {
  static Provider plain(BCRYPT_SHA256_ALGORITHM, 0);
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!plain.alg || BCryptCreateHash(plain.alg, &h, nullptr, 0, nullptr, 0, 0) < 0) throw Error("sha256 failed");
  ctx_ = h;
}

SHA256Stream::~SHA256Stream() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_)); }

void SHA256Stream::Write(std::string_view data) {
  while (!data.empty()) {
    ULONG n = ULONG(std::min<size_t>(data.size(), 1 << 30));
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(ctx_), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                       n, 0) < 0) {
      throw Error("sha256 failed");
    }
    data.remove_prefix(n);
  }
}

std::string SHA256Stream::Sum() {
  unsigned char out[32];
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_), out, sizeof out, 0) < 0) throw Error("sha256 failed");
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string HMACSHA256(std::string_view key, std::string_view data) {
  return digest(true, key, data, "hmac-sha256 failed");
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && (n > ULONG_MAX || BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), ULONG(n),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)) {
    throw Error("crypto/rand: cannot read random bytes");
  }
  return out;
}

void Wipe(void* p, size_t n) { SecureZeroMemory(p, n); }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is compared, whatever the first difference.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) {
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    asm volatile("" : "+r"(diff));
  }
  return diff == 0;
}

}  // namespace kit

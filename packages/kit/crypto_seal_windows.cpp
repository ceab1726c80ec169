// Sealing on Windows belongs to CNG; until that port is done, sealing and key agreement refuse
// plainly rather than fall back to something weaker.
#include <windows.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace kit {

namespace {

[[noreturn]] void unavailable(const char* what) {
  throw Error(std::string(what) + " is not available in the Windows build yet");
}

}  // namespace

void Wipe(std::string& s) noexcept { SecureZeroMemory(s.data(), s.size()); }

std::string AESGCMSeal(std::string_view, std::string_view, std::string_view, std::string_view) { unavailable("aes-gcm"); }
std::string AESGCMOpen(std::string_view, std::string_view, std::string_view, std::string_view) { unavailable("aes-gcm"); }

// RFC 5869 over the HMAC that CNG gives.
std::string HKDFSHA256(std::string_view secret, std::string_view salt, std::string_view info, size_t n) {
  if (n > 255 * 32) throw Error("hkdf: too many bytes asked for");
  std::string prk = HMACSHA256(salt.empty() ? std::string(32, '\0') : std::string(salt), secret);
  std::string out, block;
  for (unsigned char i = 1; out.size() < n; i++) {
    block = HMACSHA256(prk, block + std::string(info) + char(i));
    out += block;
  }
  Wipe(prk);
  out.resize(n);
  return out;
}

P256Key::P256Key(P256Key&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
P256Key& P256Key::operator=(P256Key&& o) noexcept {
  std::swap(key_, o.key_);
  return *this;
}
P256Key::~P256Key() = default;
P256Key P256Key::Generate() { unavailable("p-256"); }
std::string P256Key::PublicRaw() const { unavailable("p-256"); }
std::string P256Key::ECDH(std::string_view) const { unavailable("p-256"); }

}  // namespace kit

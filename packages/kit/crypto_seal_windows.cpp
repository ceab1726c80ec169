// Sealing: AES-256-GCM and P-256 key agreement through Windows' own CNG; HKDF over its HMAC.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace kit {

namespace {

PUCHAR bytes(std::string_view s) {
  // CNG wants a pointer even for no bytes.
  static UCHAR none = 0;
  return s.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

// Algorithm handles are opened once and shared by every thread, as CNG allows.
struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  Provider(const wchar_t* name, const wchar_t* chainMode) {
    if (BCryptOpenAlgorithmProvider(&alg, name, nullptr, 0) < 0) {
      alg = nullptr;
      return;
    }
    if (chainMode && BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainMode)),
                                       ULONG((wcslen(chainMode) + 1) * sizeof(wchar_t)), 0) < 0) {
      BCryptCloseAlgorithmProvider(alg, 0);
      alg = nullptr;
    }
  }
  ~Provider() {
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

BCRYPT_ALG_HANDLE aesGCM() {
  static Provider p(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_GCM);
  if (!p.alg) throw Error("aes-256-gcm is not available from the system");
  return p.alg;
}

BCRYPT_ALG_HANDLE ecdhP256() {
  static Provider p(BCRYPT_ECDH_P256_ALGORITHM, nullptr);
  if (!p.alg) throw Error("p-256 is not available from the system");
  return p.alg;
}

struct Key {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~Key() {
    if (h) BCryptDestroyKey(h);
  }
};

void gcmKey(Key& k, std::string_view key, std::string_view nonce) {
  if (key.size() != 32 || nonce.size() != 12) throw Error("aes-256-gcm needs a 32-byte key and a 12-byte nonce", ErrorKind::Invalid);
  if (BCryptGenerateSymmetricKey(aesGCM(), &k.h, nullptr, 0, bytes(key), 32, 0) < 0) throw Error("aes-256-gcm failed");
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcmInfo(std::string_view nonce, std::string_view aad, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = ULONG(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad);
  info.cbAuthData = ULONG(aad.size());
  info.pbTag = tag;
  info.cbTag = 16;
  return info;
}

constexpr NTSTATUS authTagMismatch = NTSTATUS(0xC000A002L);

// The 64-byte X and Y of an uncompressed point, behind CNG's blob header.
std::string publicBlob(std::string_view raw) {
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDH_PUBLIC_P256_MAGIC, 32};
  std::string blob(reinterpret_cast<const char*>(&head), sizeof head);
  blob.append(raw.substr(1));
  return blob;
}

}  // namespace

void Wipe(std::string& s) noexcept { SecureZeroMemory(s.data(), s.size()); }

std::string AESGCMSeal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad) {
  if (plain.size() > ULONG_MAX - 16 || aad.size() > ULONG_MAX) throw Error("aes-256-gcm failed");
  Key k;
  gcmKey(k, key, nonce);
  std::string out(plain.size() + 16, '\0');
  auto info = gcmInfo(nonce, aad, reinterpret_cast<PUCHAR>(out.data() + plain.size()));
  ULONG got = 0;
  if (BCryptEncrypt(k.h, bytes(plain), ULONG(plain.size()), &info, nullptr, 0, reinterpret_cast<PUCHAR>(out.data()),
                    ULONG(plain.size()), &got, 0) < 0 ||
      got != plain.size())
    throw Error("aes-256-gcm failed");
  return out;
}

std::string AESGCMOpen(std::string_view key, std::string_view nonce, std::string_view sealed, std::string_view aad) {
  if (sealed.size() < 16) throw Error("message authentication failed", ErrorKind::Invalid);
  if (sealed.size() > ULONG_MAX || aad.size() > ULONG_MAX) throw Error("aes-256-gcm failed");
  Key k;
  gcmKey(k, key, nonce);
  size_t len = sealed.size() - 16;
  std::string tag(sealed.substr(len));
  std::string out(len, '\0');
  auto info = gcmInfo(nonce, aad, reinterpret_cast<PUCHAR>(tag.data()));
  ULONG got = 0;
  // Room for one byte more, so that no plaintext means a valid output buffer too.
  out.reserve(len + 1);
  NTSTATUS st = BCryptDecrypt(k.h, bytes(sealed.substr(0, len)), ULONG(len), &info, nullptr, 0,
                              reinterpret_cast<PUCHAR>(out.data()), ULONG(len), &got, 0);
  if (st < 0 || got != len) {
    Wipe(out);
    if (st == authTagMismatch || st >= 0) throw Error("message authentication failed", ErrorKind::Invalid);
    throw Error("aes-256-gcm failed");
  }
  return out;
}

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
  Wipe(block);
  out.resize(n);
  return out;
}

P256Key::P256Key(P256Key&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
P256Key& P256Key::operator=(P256Key&& o) noexcept {
  std::swap(key_, o.key_);
  return *this;
}
P256Key::~P256Key() {
  if (key_) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key_));
}

P256Key P256Key::Generate() {
  BCRYPT_KEY_HANDLE h = nullptr;
  if (BCryptGenerateKeyPair(ecdhP256(), &h, 256, 0) < 0) throw Error("p-256 key generation failed");
  P256Key k;
  k.key_ = h;
  if (BCryptFinalizeKeyPair(h, 0) < 0) throw Error("p-256 key generation failed");
  return k;
}

std::string P256Key::PublicRaw() const {
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  ULONG got = 0;
  if (BCryptExportKey(static_cast<BCRYPT_KEY_HANDLE>(key_), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &got, 0) < 0 ||
      got != sizeof blob)
    throw Error("p-256 public key export failed");
  BCRYPT_ECCKEY_BLOB head;
  std::memcpy(&head, blob, sizeof head);
  if (head.cbKey != 32) throw Error("p-256 public key export failed");
  return "\x04" + std::string(reinterpret_cast<char*>(blob) + sizeof head, 64);
}

std::string P256Key::ECDH(std::string_view peerRaw) const {
  if (peerRaw.size() != 65 || peerRaw[0] != 0x04) throw Error("not an uncompressed P-256 point", ErrorKind::Invalid);
  std::string blob = publicBlob(peerRaw);
  Key peer;
  // CNG checks on import that the point lies on the curve.
  if (BCryptImportKeyPair(ecdhP256(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &peer.h, bytes(blob), ULONG(blob.size()), 0) < 0)
    throw Error("not an uncompressed P-256 point", ErrorKind::Invalid);
  BCRYPT_SECRET_HANDLE secret = nullptr;
  NTSTATUS st = BCryptSecretAgreement(static_cast<BCRYPT_KEY_HANDLE>(key_), peer.h, &secret, 0);
  if (st < 0) throw Error("ecdh failed", st == NTSTATUS(0xC000000DL) ? ErrorKind::Invalid : ErrorKind::None);
  std::string out(32, '\0');
  ULONG got = 0;
  st = BCryptDeriveKey(secret, BCRYPT_KDF_RAW_SECRET, nullptr, reinterpret_cast<PUCHAR>(out.data()), 32, &got, 0);
  BCryptDestroySecret(secret);
  if (st < 0 || got != 32) throw Error("ecdh failed");
  // The raw secret comes least significant byte first; the x-coordinate is written the other way.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kit

#pragma once
// Hashes, MACs, encodings and random bytes. Byte strings are std::string.
#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// Raw 32-byte digests.
std::string SHA256(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);

// SHA-256 of data that comes in pieces (a file or a download read once).
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;
  void Write(std::string_view data);
  // The raw 32-byte digest of everything written.
  std::string Sum();

 private:
  void* ctx_;
};

// Lower-case hex, and its inverse (throws kit::Error "encoding/hex: invalid byte: ..." /
// "encoding/hex: odd length hex string").
std::string HexEncode(std::string_view data);
std::string HexDecode(std::string_view text);

// Standard base64 with padding (Go's base64.StdEncoding).
std::string Base64Encode(std::string_view data);
std::string Base64Decode(std::string_view text);
// URL-safe base64 without padding (Go's base64.RawURLEncoding).
std::string Base64RawURLEncode(std::string_view data);
std::string Base64RawURLDecode(std::string_view text);
// URL-safe with padding (base64.URLEncoding) and standard without (base64.RawStdEncoding).
std::string Base64URLEncode(std::string_view data);
std::string Base64URLDecode(std::string_view text);
std::string Base64RawStdEncode(std::string_view data);
std::string Base64RawStdDecode(std::string_view text);
// The decoders throw kit::Error "illegal base64 data at input byte N" as Go does.

// n bytes from the system's cryptographic random source (throws when it fails).
std::string RandomBytes(size_t n);

// Overwrites n bytes in a way the compiler cannot leave out (for secrets before they are freed).
void Wipe(void* p, size_t n);

// Compares in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Overwrites the bytes with zeros in a way the compiler keeps (for passwords and keys).
void Wipe(std::string& s) noexcept;

// AES-256-GCM with a 32-byte key and a 12-byte nonce: the ciphertext with its 16-byte tag
// appended. Open throws kit::Error (kind Invalid) when the tag does not match.
std::string AESGCMSeal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad);
std::string AESGCMOpen(std::string_view key, std::string_view nonce, std::string_view sealed, std::string_view aad);

// bcrypt of phrase (up to a NUL; its first 72 bytes count) with the cost and salt of setting:
// "$2a$", "$2b$" or "$2y$", two cost digits from 04 to 31, "$" and 22 salt characters. A whole
// stored hash serves as its own setting (what follows the salt is not read). Throws kit::Error
// "bcrypt: hashing failed" for a setting that is none of these.
std::string Bcrypt(std::string_view phrase, std::string_view setting);
// The "$2b$" setting of a cost (4..31) and 16 salt bytes; throws kit::Error "bcrypt: cannot make
// a salt" for any other cost or length.
std::string BcryptSetting(int cost, std::string_view salt);

// HKDF with SHA-256 (RFC 5869): n bytes from secret, salt and info.
std::string HKDFSHA256(std::string_view secret, std::string_view salt, std::string_view info, size_t n);

// A P-256 key pair; public keys travel as the 65-byte uncompressed point (0x04, X, Y).
class P256Key {
 public:
  static P256Key Generate();
  P256Key(P256Key&& o) noexcept;
  P256Key& operator=(P256Key&& o) noexcept;
  P256Key(const P256Key&) = delete;
  P256Key& operator=(const P256Key&) = delete;
  ~P256Key();
  std::string PublicRaw() const;
  // The 32-byte x-coordinate shared with the peer; throws kit::Error (kind Invalid) for bytes
  // that are not an uncompressed point on the curve.
  std::string ECDH(std::string_view peerRaw) const;

 private:
  P256Key() = default;
  void* key_ = nullptr;
};

}  // namespace kit

// bcrypt over the Blowfish that the bcrypt npm package ships (OpenBSD's), giving the hashes
// libxcrypt gives on Linux ("$2a$", "$2b$" and "$2y$"; the "$2x$" of the old sign-extension
// fault is refused).
#include <cstdint>
#include <cstring>
#include <string>

#include "node_blf.h"
#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace kit {

namespace {

constexpr char alphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int digit(char c) {
  const char* p = c ? std::strchr(alphabet, c) : nullptr;
  return p ? int(p - alphabet) : -1;
}

std::string encode(const unsigned char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = unsigned(data[i]) << 16 | (i + 1 < n ? unsigned(data[i + 1]) << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
    size_t chars = i + 2 < n ? 4 : i + 1 < n ? 3 : 2;
    for (size_t c = 0; c < chars; c++) out += alphabet[(v >> (18 - 6 * c)) & 63];
  }
  return out;
}

// The 16 salt bytes from their 22 characters; false on a character outside the alphabet.
bool decodeSalt(const char* text, unsigned char salt[16]) {
  unsigned acc = 0;
  int bits = 0;
  size_t n = 0;
  for (int i = 0; i < 22; i++) {
    int d = digit(text[i]);
    if (d < 0) return false;
    acc = acc << 6 | unsigned(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (n < 16) salt[n++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  return true;
}

// The "$2a$" countermeasure: where the old sign-extension fault would have made a password's
// key equal to another's, the first subkey is altered, as libxcrypt does.
uint32_t safetyFlip(const char* key) {
  const char* p = key;
  uint32_t sign = 0, diff = 0;
  for (int i = 0; i < BLF_N + 2; i++) {
    uint32_t right = 0, faulty = 0;
    for (int j = 0; j < 4; j++) {
      right = right << 8 | static_cast<unsigned char>(*p);
      faulty = faulty << 8 | uint32_t(int32_t(static_cast<signed char>(*p)));
      if (j) sign |= faulty & 0x80;
      p = *p ? p + 1 : key;
    }
    diff |= right ^ faulty;
  }
  diff |= diff >> 16;
  diff &= 0xffff;
  diff += 0xffff;
  sign <<= 9;
  return sign & ~diff & 0x10000;
}

// "$2?$NN$" and 22 salt characters; what follows (a stored hash) is not read.
bool hash(const char* key, const char* setting, std::string& out) {
  if (std::strlen(setting) < 29 || setting[0] != '$' || setting[1] != '2' || setting[3] != '$' || setting[6] != '$')
    return false;
  char variant = setting[2];
  if (variant != 'a' && variant != 'b' && variant != 'y') return false;
  if (setting[4] < '0' || setting[4] > '9' || setting[5] < '0' || setting[5] > '9') return false;
  int cost = (setting[4] - '0') * 10 + (setting[5] - '0');
  if (cost < 4 || cost > 31) return false;
  unsigned char salt[16];
  if (!decodeSalt(setting + 7, salt)) return false;

  // The key is the password with its closing NUL, as far as the 72 bytes the subkeys take.
  size_t keyLen = std::strlen(key);
  if (keyLen > 72) keyLen = 72;
  keyLen++;
  const auto* k = reinterpret_cast<const u_int8_t*>(key);

  blf_ctx state;
  Blowfish_initstate(&state);
  if (variant == 'a') state.P[0] ^= safetyFlip(key);
  Blowfish_expandstate(&state, salt, 16, k, static_cast<u_int16_t>(keyLen));
  for (uint64_t round = 0, rounds = uint64_t(1) << cost; round < rounds; round++) {
    Blowfish_expand0state(&state, k, static_cast<u_int16_t>(keyLen));
    Blowfish_expand0state(&state, salt, 16);
  }
  static const char magic[] = "OrpheanBeholderScryDoubt";
  u_int32_t words[6];
  u_int16_t at = 0;
  for (auto& w : words) w = Blowfish_stream2word(reinterpret_cast<const u_int8_t*>(magic), 24, &at);
  for (int i = 0; i < 64; i++) blf_enc(&state, words, 3);
  unsigned char digest[24];
  for (int i = 0; i < 6; i++) {
    for (int b = 0; b < 4; b++) digest[4 * i + b] = static_cast<unsigned char>(words[i] >> (24 - 8 * b));
  }
  out = std::string(setting, 7) + encode(salt, 16) + encode(digest, 23);
  kit::Wipe(&state, sizeof state);
  kit::Wipe(words, sizeof words);
  kit::Wipe(digest, sizeof digest);
  return true;
}

}  // namespace

std::string Bcrypt(std::string_view phrase, std::string_view setting) {
  std::string key(phrase), set(setting), out;
  bool ok = hash(key.c_str(), set.c_str(), out);
  Wipe(key);
  if (!ok) throw Error("bcrypt: hashing failed");
  return out;
}

std::string BcryptSetting(int cost, std::string_view salt) {
  if (cost < 4 || cost > 31 || salt.size() != 16) throw Error("bcrypt: cannot make a salt");
  return "$2b$" + std::to_string(cost / 10) + std::to_string(cost % 10) + "$" +
         encode(reinterpret_cast<const unsigned char*>(salt.data()), 16);
}

}  // namespace kit

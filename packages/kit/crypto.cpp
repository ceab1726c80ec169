#include "packages/kit/crypto.h"

#include <cstdint>
#include <cstdio>

#include "packages/kit/error.h"
#include "packages/kit/format.h"

namespace kit {

std::string HexEncode(std::string_view data) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = uint32_t(b(i)) << 16 | uint32_t(b(i + 1)) << 8 | b(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(b(i)) << 16;
    if (rest == 2) v |= uint32_t(b(i + 1)) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

// Go's decoder, one quantum of four symbols at a time: newlines are skipped, anything else
// outside the alphabet is an error at its offset, padding must be complete when the encoding has
// it and absent when it has not.
std::string decode(std::string_view src, const char* alphabet, bool pad) {
  int8_t table[256];
  for (auto& t : table) t = -1;
  for (int k = 0; k < 64; k++) table[static_cast<unsigned char>(alphabet[k])] = int8_t(k);
  const auto illegal = [](size_t at) {
    return Error("illegal base64 data at input byte " + std::to_string(at), ErrorKind::Invalid);
  };
  const auto newline = [&](size_t k) { return src[k] == '\n' || src[k] == '\r'; };
  std::string out;
  size_t si = 0;
  while (si < src.size()) {
    uint32_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool trailing = false;
    for (int j = 0; j < 4; j++) {
      if (src.size() == si) {
        if (j == 0) return out;
        if (j == 1 || pad) throw illegal(si - size_t(j));
        dlen = j;
        break;
      }
      unsigned char in = static_cast<unsigned char>(src[si++]);
      if (table[in] >= 0) {
        dbuf[j] = uint32_t(table[in]);
        continue;
      }
      if (in == '\n' || in == '\r') {
        j--;
        continue;
      }
      if (!pad || in != '=') throw illegal(si - 1);
      if (j < 2) throw illegal(si - 1);
      if (j == 2) {  // a second '=' must follow
        while (si < src.size() && newline(si)) si++;
        if (si == src.size()) throw illegal(src.size());
        if (src[si] != '=') throw illegal(si - 1);
        si++;
      }
      while (si < src.size() && newline(si)) si++;
      if (si < src.size()) trailing = true;
      dlen = j;
      break;
    }
    uint32_t val = dbuf[0] << 18 | dbuf[1] << 12 | dbuf[2] << 6 | dbuf[3];
    if (dlen >= 2) out += char(val >> 16 & 0xFF);
    if (dlen >= 3) out += char(val >> 8 & 0xFF);
    if (dlen == 4) out += char(val & 0xFF);
    if (trailing) throw illegal(si);
  }
  return out;
}

}  // namespace

std::string HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = hexVal(text[i]), lo = hexVal(text[i + 1]);
    if (hi < 0 || lo < 0) {
      unsigned char bad = static_cast<unsigned char>(hi < 0 ? text[i] : text[i + 1]);
      // Go's %#U: the code point, then the character when it prints.
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", bad);
      std::string msg = std::string("encoding/hex: invalid byte: ") + buf;
      if (IsPrint(bad)) {
        msg += " '";
        AppendUTF8(msg, bad);
        msg += "'";
      }
      throw Error(msg, ErrorKind::Invalid);
    }
    out += char(hi << 4 | lo);
  }
  if (i < text.size()) throw Error("encoding/hex: odd length hex string", ErrorKind::Invalid);
  return out;
}

std::string Base64Encode(std::string_view d) { return encode(d, kStd, true); }
std::string Base64Decode(std::string_view t) { return decode(t, kStd, true); }
std::string Base64RawURLEncode(std::string_view d) { return encode(d, kURL, false); }
std::string Base64RawURLDecode(std::string_view t) { return decode(t, kURL, false); }
std::string Base64URLEncode(std::string_view d) { return encode(d, kURL, true); }
std::string Base64URLDecode(std::string_view t) { return decode(t, kURL, true); }
std::string Base64RawStdEncode(std::string_view d) { return encode(d, kStd, false); }
std::string Base64RawStdDecode(std::string_view t) { return decode(t, kStd, false); }

}  // namespace kit

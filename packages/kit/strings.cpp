#include "packages/kit/strings.h"

#include <algorithm>

#include "packages/kit/format.h"
#include "packages/kit/unicode.h"

namespace kit {

bool EqualFold(std::string_view a, std::string_view b) {
  auto lower = ToLowerRune;
  auto upper = ToUpperRune;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto x = DecodeRune(a, i), y = DecodeRune(b, j);
    if (x.r != y.r && lower(x.r) != lower(y.r) && upper(x.r) != upper(y.r)) return false;
    i += static_cast<size_t>(x.width);
    j += static_cast<size_t>(y.width);
  }
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view s) {
  // Most texts are ASCII, which needs no Unicode case folding.
  if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; })) return ToLowerASCII(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = DecodeRune(s, i);
    if (r < 0x80) {
      out += (r >= 'A' && r <= 'Z') ? char(r + ('a' - 'A')) : char(r);
    } else if (width == 1 && r == 0xFFFD) {
      out += s[i];
    } else {
      AppendUTF8(out, ToLowerRune(r));
    }
    i += static_cast<size_t>(width);
  }
  return out;
}

std::optional<int64_t> ParseDigits(std::string_view s, int64_t max) {
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > max) return std::nullopt;
  }
  return n;
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto r = DecodeRune(s, start);
    if (!IsSpace(r.r)) break;
    start += static_cast<size_t>(r.width);
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    auto r = DecodeRune(s, i);
    i += static_cast<size_t>(r.width);
    if (!IsSpace(r.r)) end = i;
  }
  return s.substr(start, end - start);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
  }
  if (r < 0x100) return false;
  auto c = CategoryOf(r);
  return c == Category::Zs || c == Category::Zl || c == Category::Zp;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = DecodeRune(s, i);
    // An invalid byte is no white space; it stays in its word as it was.
    bool space = !(width == 1 && r == 0xFFFD) && IsSpace(r);
    if (space) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(s.substr(i, static_cast<size_t>(width)));
    }
    i += static_cast<size_t>(width);
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string CollapseSpace(std::string_view s) {
  std::string out;
  for (auto& w : Fields(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) i += static_cast<size_t>(DecodeRune(s, i).width);
  return n;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kit

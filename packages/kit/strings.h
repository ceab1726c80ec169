#pragma once
// Small text helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// s without the ASCII white space (space, \t, \n, \v, \f, \r) at either end.
inline std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// s with A-Z in lower case and every other byte as it is: for names and tags that are ASCII.
inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// s with every letter in lower case, rune by rune as Unicode maps it; bytes that are not UTF-8
// stay as they are.
std::string ToLower(std::string_view s);

// a and b are equal when letter case is ignored, rune by rune under Unicode's simple case
// folding (Go's strings.EqualFold).
bool EqualFold(std::string_view a, std::string_view b);

// Go's unicode.IsSpace.
bool IsSpace(char32_t r);
// s without Unicode white space (U+3000, U+00A0, ...) at either end, as Go's strings.TrimSpace.
std::string_view TrimUnicodeSpace(std::string_view s);
// The words of s between runs of Unicode white space (Go's strings.Fields).
std::vector<std::string> Fields(std::string_view s);
// The words of s joined by single blanks: white space collapsed, none at either end.
std::string CollapseSpace(std::string_view s);
// The number of runes in s (an invalid byte counts as one).
size_t RuneCount(std::string_view s);

// s as a whole decimal number of ASCII digits only (leading zeros allowed, as Go's Atoi reads
// them); nullopt for anything else or a number above max.
std::optional<int64_t> ParseDigits(std::string_view s, int64_t max);

// The text with & ' < > " replaced by character references, as Go's html.EscapeString.
std::string HTMLEscape(std::string_view s);

}  // namespace kit

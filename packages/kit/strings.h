#pragma once
// Small text helpers.
#include <string>
#include <string_view>

namespace kit {

// s without the ASCII white space (space, \t, \n, \v, \f, \r) at either end.
inline std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// s with every letter in lower case, rune by rune as Unicode maps it; bytes that are not UTF-8
// stay as they are.
std::string ToLower(std::string_view s);

}  // namespace kit

#pragma once
// One argument in the form that Windows programs split back into the same argument (the inverse
// of the rule of CommandLineToArgvW). Header only: the launcher quotes the same way.
#include <string>
#include <string_view>

namespace qorvwin {

inline std::string quoteArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '"') {
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else if (c == '\\') {
      slashes++;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, '\\');
  out += '"';
  return out;
}

}  // namespace qorvwin

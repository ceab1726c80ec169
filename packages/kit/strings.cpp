#include "packages/kit/strings.h"

#include <utf8proc.h>

#include "packages/kit/format.h"

namespace kit {

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = DecodeRune(s, i);
    if (r < 0x80) {
      out += (r >= 'A' && r <= 'Z') ? char(r + ('a' - 'A')) : char(r);
    } else if (width == 1 && r == 0xFFFD) {
      out += s[i];
    } else {
      AppendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
    }
    i += static_cast<size_t>(width);
  }
  return out;
}

}  // namespace kit

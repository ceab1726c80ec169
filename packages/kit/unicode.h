#pragma once
// Unicode's general categories and simple case mapping of single runes: utf8proc on Linux,
// Windows' own ICU (or kernel32's tables where a system has none) on Windows.
#include <cstdint>

namespace kit {

// In utf8proc's order.
enum class Category : uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po, Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};

Category CategoryOf(char32_t r);
// A letter (Lu, Ll, Lt, Lm, Lo) or a decimal digit (Nd).
bool IsLetterOrDigit(char32_t r);
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);

}  // namespace kit

// Unicode categories and case mapping on Windows: its ICU when the system has one, kernel32's
// tables otherwise (Wine, older Windows).
#include <windows.h>

#include <iterator>
#include <mutex>

#include "packages/kit/unicode.h"

namespace kit {

namespace {

struct ICU {
  int8_t (*charType)(int32_t) = nullptr;
  int32_t (*toLower)(int32_t) = nullptr;
  int32_t (*toUpper)(int32_t) = nullptr;
};

const ICU& icu() {
  static ICU funcs;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE m = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return;
    auto charType = reinterpret_cast<int8_t (*)(int32_t)>(reinterpret_cast<void*>(GetProcAddress(m, "u_charType")));
    auto toLower = reinterpret_cast<int32_t (*)(int32_t)>(reinterpret_cast<void*>(GetProcAddress(m, "u_tolower")));
    auto toUpper = reinterpret_cast<int32_t (*)(int32_t)>(reinterpret_cast<void*>(GetProcAddress(m, "u_toupper")));
    if (charType && toLower && toUpper) funcs = {charType, toLower, toUpper};
  });
  return funcs;
}

// ICU's UCharCategory numbering.
constexpr Category fromICU[] = {
    Category::Cn, Category::Lu, Category::Ll, Category::Lt,
    Category::Lm, Category::Lo, Category::Mn, Category::Me,
    Category::Mc, Category::Nd, Category::Nl, Category::No,
    Category::Zs, Category::Zl, Category::Zp, Category::Cc,
    Category::Cf, Category::Co, Category::Cs, Category::Pd,
    Category::Ps, Category::Pe, Category::Pc, Category::Po,
    Category::Sm, Category::Sc, Category::Sk, Category::So,
    Category::Pi, Category::Pf,
};

int utf16(int32_t c, wchar_t* w) {
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c < 0x10000) {
    w[0] = wchar_t(c);
    return 1;
  }
  c -= 0x10000;
  w[0] = wchar_t(0xD800 + (c >> 10));
  w[1] = wchar_t(0xDC00 + (c & 0x3FF));
  return 2;
}

int32_t mapCase(int32_t c, DWORD how) {
  wchar_t in[2], out[4];
  int n = utf16(c, in);
  if (n == 0) return c;
  int m = LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 4, nullptr, nullptr, 0);
  if (m == 1) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] < 0xDC00) return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
  return c;
}

}  // namespace

Category CategoryOf(char32_t r) {
  if (r > 0x10FFFF) return Category::Cn;
  int32_t c = int32_t(r);
  if (auto& i = icu(); i.charType) {
    int t = i.charType(c);
    return t >= 0 && t < int(std::size(fromICU)) ? fromICU[t] : Category::Cn;
  }
  if (c == 0x2028) return Category::Zl;
  if (c == 0x2029) return Category::Zp;
  wchar_t w[2];
  int n = utf16(c, w);
  if (n == 0) return c >= 0xD800 && c <= 0xDFFF ? Category::Cs : Category::Cn;
  WORD t1[2] = {}, t3[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, w, n, t1) || !GetStringTypeW(CT_CTYPE3, w, n, t3)) return Category::Cn;
  WORD a = t1[0], b = t3[0];
  if (a & C1_CNTRL) return a & C1_SPACE && c != '\t' && c != '\n' && c != '\r' && c != 0x0B && c != 0x0C && c != 0x85
                               ? Category::Cf : Category::Cc;
  if (a & C1_SPACE) return Category::Zs;
  if (a & C1_DIGIT) return Category::Nd;
  if (a & C1_UPPER) return Category::Lu;
  if (a & C1_LOWER) return Category::Ll;
  if (b & C3_NONSPACING) return Category::Mn;
  if (a & C1_ALPHA) return Category::Lo;
  if (a & C1_PUNCT) return b & C3_SYMBOL ? Category::So : Category::Po;
  if (b & C3_SYMBOL) return Category::So;
  if (a & C1_DEFINED) return Category::So;
  return Category::Cn;
}

char32_t ToLowerRune(char32_t r) {
  if (r > 0x10FFFF) return r;
  if (auto& i = icu(); i.toLower) return char32_t(i.toLower(int32_t(r)));
  return char32_t(mapCase(int32_t(r), LCMAP_LOWERCASE));
}

char32_t ToUpperRune(char32_t r) {
  if (r > 0x10FFFF) return r;
  if (auto& i = icu(); i.toUpper) return char32_t(i.toUpper(int32_t(r)));
  return char32_t(mapCase(int32_t(r), LCMAP_UPPERCASE));
}

}  // namespace kit

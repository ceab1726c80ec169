// Unicode categories and case mapping on Windows: its ICU when the system has one, kernel32's
// tables otherwise (Wine, older Windows).
#include <windows.h>

#include <utf8proc.h>

#include <mutex>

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

// ICU's UCharCategory numbering, in utf8proc's names.
constexpr utf8proc_category_t fromICU[] = {
    UTF8PROC_CATEGORY_CN, UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LL, UTF8PROC_CATEGORY_LT,
    UTF8PROC_CATEGORY_LM, UTF8PROC_CATEGORY_LO, UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_ME,
    UTF8PROC_CATEGORY_MC, UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_NL, UTF8PROC_CATEGORY_NO,
    UTF8PROC_CATEGORY_ZS, UTF8PROC_CATEGORY_ZL, UTF8PROC_CATEGORY_ZP, UTF8PROC_CATEGORY_CC,
    UTF8PROC_CATEGORY_CF, UTF8PROC_CATEGORY_CO, UTF8PROC_CATEGORY_CS, UTF8PROC_CATEGORY_PD,
    UTF8PROC_CATEGORY_PS, UTF8PROC_CATEGORY_PE, UTF8PROC_CATEGORY_PC, UTF8PROC_CATEGORY_PO,
    UTF8PROC_CATEGORY_SM, UTF8PROC_CATEGORY_SC, UTF8PROC_CATEGORY_SK, UTF8PROC_CATEGORY_SO,
    UTF8PROC_CATEGORY_PI, UTF8PROC_CATEGORY_PF,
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

utf8proc_category_t utf8proc_category(utf8proc_int32_t c) {
  if (auto& i = icu(); i.charType) {
    int t = i.charType(c);
    return t >= 0 && t < int(std::size(fromICU)) ? fromICU[t] : UTF8PROC_CATEGORY_CN;
  }
  if (c == 0x2028) return UTF8PROC_CATEGORY_ZL;
  if (c == 0x2029) return UTF8PROC_CATEGORY_ZP;
  wchar_t w[2];
  int n = utf16(c, w);
  if (n == 0) return c >= 0xD800 && c <= 0xDFFF ? UTF8PROC_CATEGORY_CS : UTF8PROC_CATEGORY_CN;
  WORD t1[2] = {}, t3[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, w, n, t1) || !GetStringTypeW(CT_CTYPE3, w, n, t3)) return UTF8PROC_CATEGORY_CN;
  WORD a = t1[0], b = t3[0];
  if (a & C1_CNTRL) return a & C1_SPACE && c != '\t' && c != '\n' && c != '\r' && c != 0x0B && c != 0x0C && c != 0x85
                               ? UTF8PROC_CATEGORY_CF : UTF8PROC_CATEGORY_CC;
  if (a & C1_SPACE) return UTF8PROC_CATEGORY_ZS;
  if (a & C1_DIGIT) return UTF8PROC_CATEGORY_ND;
  if (a & C1_UPPER) return UTF8PROC_CATEGORY_LU;
  if (a & C1_LOWER) return UTF8PROC_CATEGORY_LL;
  if (b & C3_NONSPACING) return UTF8PROC_CATEGORY_MN;
  if (a & C1_ALPHA) return UTF8PROC_CATEGORY_LO;
  if (a & C1_PUNCT) return b & C3_SYMBOL ? UTF8PROC_CATEGORY_SO : UTF8PROC_CATEGORY_PO;
  if (b & C3_SYMBOL) return UTF8PROC_CATEGORY_SO;
  if (a & C1_DEFINED) return UTF8PROC_CATEGORY_SO;
  return UTF8PROC_CATEGORY_CN;
}

utf8proc_int32_t utf8proc_tolower(utf8proc_int32_t c) {
  if (auto& i = icu(); i.toLower) return i.toLower(c);
  return mapCase(c, LCMAP_LOWERCASE);
}

utf8proc_int32_t utf8proc_toupper(utf8proc_int32_t c) {
  if (auto& i = icu(); i.toUpper) return i.toUpper(c);
  return mapCase(c, LCMAP_UPPERCASE);
}

utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t* s, utf8proc_ssize_t len, utf8proc_int32_t* c) {
  *c = -1;
  if (len == 0) return 0;
  uint8_t b = s[0];
  int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || (len >= 0 && len < n)) return -3;
  int32_t v = n == 1 ? b : b & (0x7F >> n);
  for (int k = 1; k < n; k++) {
    if ((s[k] & 0xC0) != 0x80) return -3;
    v = v << 6 | (s[k] & 0x3F);
  }
  static constexpr int32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -3;
  *c = v;
  return n;
}

utf8proc_ssize_t utf8proc_encode_char(utf8proc_int32_t c, utf8proc_uint8_t* out) {
  if (c < 0) return 0;
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = uint8_t(0xC0 | c >> 6);
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = uint8_t(0xE0 | c >> 12);
    out[1] = uint8_t(0x80 | (c >> 6 & 0x3F));
    out[2] = uint8_t(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > 0x10FFFF) return 0;
  out[0] = uint8_t(0xF0 | c >> 18);
  out[1] = uint8_t(0x80 | (c >> 12 & 0x3F));
  out[2] = uint8_t(0x80 | (c >> 6 & 0x3F));
  out[3] = uint8_t(0x80 | (c & 0x3F));
  return 4;
}

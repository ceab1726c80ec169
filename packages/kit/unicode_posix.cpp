#include <utf8proc.h>

#include "packages/kit/unicode.h"

namespace kit {

static_assert(int(Category::Lu) == UTF8PROC_CATEGORY_LU && int(Category::Nd) == UTF8PROC_CATEGORY_ND &&
              int(Category::Zs) == UTF8PROC_CATEGORY_ZS && int(Category::Co) == UTF8PROC_CATEGORY_CO);

Category CategoryOf(char32_t r) {
  if (r > 0x10FFFF) return Category::Cn;
  return Category(utf8proc_category(utf8proc_int32_t(r)));
}

char32_t ToLowerRune(char32_t r) { return r > 0x10FFFF ? r : char32_t(utf8proc_tolower(utf8proc_int32_t(r))); }

char32_t ToUpperRune(char32_t r) { return r > 0x10FFFF ? r : char32_t(utf8proc_toupper(utf8proc_int32_t(r))); }

}  // namespace kit

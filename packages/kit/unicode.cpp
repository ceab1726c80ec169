#include "packages/kit/unicode.h"

namespace kit {

bool IsLetterOrDigit(char32_t r) {
  auto c = CategoryOf(r);
  return (c >= Category::Lu && c <= Category::Lo) || c == Category::Nd;
}

}  // namespace kit

#include <cctype>

#include "packages/kit/strings.h"
#include "qorv-base/internal/hostfs/svg.h"

namespace qorv::hostfs {

bool isSVGDocument(std::string_view d) {
  size_t i = 0;
  while (i < d.size()) {
    size_t lt = d.find('<', i);
    if (lt == std::string_view::npos) return false;
    std::string_view rest = d.substr(lt);
    size_t end;
    if (rest.starts_with("<?")) end = rest.find("?>");
    else if (rest.starts_with("<!--")) end = rest.find("-->");
    else if (rest.starts_with("<![CDATA[")) end = rest.find("]]>");
    else if (rest.starts_with("<!")) {
      // a declaration, with an internal subset in brackets
      int depth = 0;
      end = std::string_view::npos;
      for (size_t k = 2; k < rest.size(); k++) {
        if (rest[k] == '[') depth++;
        else if (rest[k] == ']') depth--;
        else if (rest[k] == '>' && depth <= 0) {
          end = k;
          break;
        }
      }
    } else if (rest.starts_with("</")) end = rest.find('>');
    else {
      size_t k = 1;
      while (k < rest.size() && !std::isspace(static_cast<unsigned char>(rest[k])) && rest[k] != '/' && rest[k] != '>')
        k++;
      std::string_view name = rest.substr(1, k - 1);
      if (name.empty()) return false;
      if (auto colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
      return kit::ToLowerASCII(name) == "svg";
    }
    if (end == std::string_view::npos) return false;
    i = lt + end + 1;
  }
  return false;
}

}  // namespace qorv::hostfs

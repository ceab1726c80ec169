#include "qorv-win/system.h"

#include <cstdlib>

#include "qorv-win/paths.h"

namespace qorvwin {

std::string systemRoot() {
  const char* r = std::getenv("SystemRoot");
  return r && *r ? r : "C:\\Windows";
}

std::string system32(std::string_view name) { return Join({systemRoot(), "System32", name}); }

bool loginMissing(std::string_view body) { return body.find("\"login\":false") != std::string_view::npos; }

}  // namespace qorvwin

#include "vantrel/internal/engine/patterns.h"

namespace vantrel::engine {

const RE2& retiredCopyPattern() {
  static const RE2 re(R"(^\.[^.].*-[A-Za-z0-9]{8}$)");
  return re;
}

const RE2& allowPattern() {
  static const RE2 re(R"((?i)^\s*(allow|accept|approve|yes|proceed|continue))");
  return re;
}

const RE2& denyPattern() {
  static const RE2 re(R"((?i)(reject|deny|cancel|abort|refuse|never))");
  return re;
}

}  // namespace vantrel::engine

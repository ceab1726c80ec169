#pragma once
// The engine's regular expressions, compiled once.
#include <re2/re2.h>

namespace vantrel::engine {

// A retired copy of a package folder in npm's npx cache.
const RE2& retiredCopyPattern();
// Permission option texts that allow, and texts that deny.
const RE2& allowPattern();
const RE2& denyPattern();

}  // namespace vantrel::engine

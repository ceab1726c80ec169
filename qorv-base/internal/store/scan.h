#pragma once
// Small helpers the record files share: time columns, the store's own failure texts.
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-base/internal/store/store.h"

namespace qorv::store {

inline std::optional<std::string> stampOpt(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return stamp(*t);
}

inline Time timeAt(const sql::Rows& r, int col) { return parseTime(r.Text(col)); }

// A nullable time column: absent for null or the empty text.
inline std::optional<Time> optTimeAt(const sql::Rows& r, int col) {
  auto s = r.OptText(col);
  if (!s) return std::nullopt;
  return parseTime(*s);
}

// "<what> \"<name>\" <rest>", as the store words its own failures.
inline kit::Error notFound(std::string_view what, std::string_view name) {
  return kit::Error(std::string(what) + " " + kit::Quote(name) + " not found",
                    kit::ErrorKind::NotFound);
}
inline kit::Error alreadyExists(std::string_view what, std::string_view name) {
  return kit::Error(std::string(what) + " " + kit::Quote(name) + " already exists",
                    kit::ErrorKind::AlreadyExists);
}

}  // namespace qorv::store

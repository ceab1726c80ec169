#pragma once
// JSON answers and request bodies of the base's API.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "packages/kit/http/server.h"

namespace qorv::server {

constexpr size_t oneMiB = 1 << 20;

// Compact JSON with object keys sorted and "<", ">", "&", U+2028 and U+2029 escaped, so that an
// answer can never be read as markup.
std::string encodeJSON(const boost::json::value& v);

// One member of a request record: its JSON key and where its value goes.
struct Field {
  std::string_view name;
  std::variant<std::string*, bool*, int64_t*, std::optional<std::string>*, std::optional<bool>*,
               std::vector<std::string>*, boost::json::value*>
      dest;
};

// Decodes the first JSON value of the body into the fields: keys matched without regard to
// case, a key no field has refused, at most limit bytes read. On false the 400 "invalid JSON"
// answer has been written. An empty body is accepted only with allowEmpty.
bool decodeSized(kit::http::Response& w, kit::http::Request& r, const std::vector<Field>& fields, bool allowEmpty,
                 size_t limit);
inline bool decodeJSON(kit::http::Response& w, kit::http::Request& r, const std::vector<Field>& fields) {
  return decodeSized(w, r, fields, false, oneMiB);
}
inline bool decodeOptional(kit::http::Response& w, kit::http::Request& r, const std::vector<Field>& fields) {
  return decodeSized(w, r, fields, true, oneMiB);
}
inline bool decodeLimited(kit::http::Response& w, kit::http::Request& r, const std::vector<Field>& fields,
                          size_t limit) {
  return decodeSized(w, r, fields, false, limit);
}

// As decodeSized on a text; throws kit::Error on any failure.
void decodeFields(std::string_view body, const std::vector<Field>& fields, bool allowEmpty);

}  // namespace qorv::server

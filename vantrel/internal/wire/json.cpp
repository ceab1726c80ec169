#include "vantrel/internal/wire/json.h"

#include <boost/json.hpp>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"

#include <charconv>
#include <cmath>

namespace vantrel::wire {

namespace json = boost::json;

std::string JSONString(std::string_view s) {
  std::string out;
  kit::AppendJSONString(out, s);
  return out;
}

std::string requestID(std::string_view rawID) {
  json::error_code ec;
  auto v = json::parse(json::string_view(rawID.data(), rawID.size()), ec);
  if (ec) return std::string(rawID);
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_number()) {
    double d = v.to_number<double>(ec);
    if (ec) return std::string(rawID);
    return kit::FormatFloat(d);
  }
  return std::string(rawID);
}

std::string BuildObject(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (auto& [k, v] : members) {
    if (out.size() > 1) out += ',';
    out += JSONString(k) + ":" + v;
  }
  return out + "}";
}

std::optional<std::string> ReplyError(std::string_view reply) {
  auto err = RawMember(reply, "error");
  if (!err || kit::TrimSpace(*err) == "null") return std::nullopt;
  if (auto data = RawMember(*err, "data")) {
    if (auto details = RawMember(*data, "details")) {
      if (auto s = StringValue(*details); s && !s->empty()) return s;
    }
  }
  if (auto msg = RawMember(*err, "message")) {
    if (auto s = StringValue(*msg); s && !s->empty()) return s;
  }
  return std::string("the agent refused the session");
}

}  // namespace vantrel::wire

#include "vantrel/internal/wire/json.h"

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"

#include <charconv>

namespace vantrel::wire {

std::string TextAt(std::string_view object, std::string_view key) {
  auto m = RawMember(object, key);
  return m ? StringValue(*m).value_or("") : "";
}

std::optional<std::string_view> ObjectAt(std::string_view object, std::string_view key) {
  auto m = RawMember(object, key);
  auto t = m ? kit::TrimSpace(*m) : std::string_view();
  if (t.empty() || t[0] != '{') return std::nullopt;
  return t;
}

std::optional<std::vector<std::string_view>> ArrayAt(std::string_view object, std::string_view key) {
  auto m = RawMember(object, key);
  if (!m) return std::nullopt;
  return RawElements(*m);
}

std::string requestID(std::string_view rawID) {
  if (!kit::ValidJSON(rawID)) return std::string(rawID);
  if (auto s = StringValue(rawID)) return *s;
  auto t = kit::TrimSpace(rawID);
  if (t.empty() || !(t[0] == '-' || (t[0] >= '0' && t[0] <= '9'))) return std::string(rawID);
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size()) return std::string(rawID);
  return kit::FormatFloat(d);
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

#include "qorv-base/internal/server/json.h"

#include <algorithm>
#include <cctype>

#include <boost/json/stream_parser.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace {

void encodeString(std::string& out, std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': case '>': case '&':
        out += "\\u00";
        out += digits[c >> 4];
        out += digits[c & 15];
        continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript.
    if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
}

void encode(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& kv : o) members.push_back(&kv);
      std::sort(members.begin(), members.end(), [](auto a, auto b) { return a->key() < b->key(); });
      out += '{';
      bool first = true;
      for (auto kv : members) {
        if (!first) out += ',';
        first = false;
        encodeString(out, kv->key());
        out += ':';
        encode(out, kv->value());
      }
      out += '}';
      return;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        encode(out, e);
      }
      out += ']';
      return;
    }
    case boost::json::kind::string: encodeString(out, v.get_string()); return;
    default: out += boost::json::serialize(v); return;
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

kit::Error invalid() { return kit::Error("invalid JSON", kit::ErrorKind::Invalid); }

std::string text(const boost::json::value& v) {
  if (!v.is_string()) throw invalid();
  return std::string(v.get_string());
}

void assign(const Field& f, const boost::json::value& v) {
  // As the decoder of the design: null leaves a member as it is.
  if (v.is_null()) {
    if (auto p = std::get_if<std::optional<std::string>*>(&f.dest)) (*p)->reset();
    if (auto p = std::get_if<std::optional<bool>*>(&f.dest)) (*p)->reset();
    if (auto p = std::get_if<boost::json::value*>(&f.dest)) **p = nullptr;
    return;
  }
  std::visit(
      [&](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          *p = text(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_bool()) throw invalid();
          *p = v.get_bool();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          if (v.is_int64()) *p = v.get_int64();
          else if (v.is_uint64() && v.get_uint64() <= INT64_MAX) *p = static_cast<int64_t>(v.get_uint64());
          else throw invalid();
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          *p = text(v);
        } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
          if (!v.is_bool()) throw invalid();
          *p = v.get_bool();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (!v.is_array()) throw invalid();
          p->clear();
          for (const auto& e : v.get_array()) p->push_back(e.is_null() ? std::string() : text(e));
        } else {
          *p = v;
        }
      },
      f.dest);
}

}  // namespace

std::string encodeJSON(const boost::json::value& v) {
  std::string out;
  encode(out, v);
  return out;
}

void decodeFields(std::string_view body, const std::vector<Field>& fields, bool allowEmpty) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    if (allowEmpty) return;
    throw invalid();
  }
  boost::json::stream_parser p;
  boost::system::error_code ec;
  // Only the first value counts; what follows it is not examined.
  size_t used = p.write_some(body.data(), body.size(), ec);
  (void)used;
  if (!ec && !p.done()) p.finish(ec);
  if (ec || !p.done()) throw invalid();
  boost::json::value v = p.release();
  if (v.is_null()) return;
  if (!v.is_object()) throw invalid();
  for (const auto& kv : v.get_object()) {
    const Field* match = nullptr;
    for (const auto& f : fields)
      if (f.name == kv.key()) match = &f;
    if (!match)
      for (const auto& f : fields)
        if (equalFold(f.name, kv.key())) {
          match = &f;
          break;
        }
    if (!match) throw invalid();
    assign(*match, kv.value());
  }
}

bool decodeSized(kit::http::Response& w, kit::http::Request& r, const std::vector<Field>& fields, bool allowEmpty,
                 size_t limit) {
  try {
    std::string body = r.ReadBody(limit);
    decodeFields(body, fields, allowEmpty);
    return true;
  } catch (const std::exception&) {
    writeMessage(w, 400, "invalid JSON");
    return false;
  }
}

}  // namespace qorv::server

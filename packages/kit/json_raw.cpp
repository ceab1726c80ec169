#include <boost/json.hpp>

#include "packages/kit/error.h"
#include "packages/kit/json.h"

namespace kit {

namespace json = boost::json;

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && space(s[i])) i++;
}

// Moves i past one string token (i at its opening quote); false on a malformed one.
bool skipString(std::string_view s, size_t& i) {
  i++;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '\\') {
      i++;
    } else if (c == '"') {
      return true;
    }
  }
  return false;
}

// Moves i past one value; false on malformed text.
bool skipValue(std::string_view s, size_t& i) {
  skipSpace(s, i);
  if (i >= s.size()) return false;
  char c = s[i];
  if (c == '"') return skipString(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        if (!skipString(s, i)) return false;
        continue;
      }
      if (d == '{' || d == '[') depth++;
      if (d == '}' || d == ']') {
        depth--;
        if (depth == 0) {
          i++;
          return true;
        }
      }
      i++;
    }
    return false;
  }
  size_t start = i;
  while (i < s.size() && !space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') i++;
  return i > start;
}

std::string decodeKey(std::string_view token) {
  // token includes its quotes
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  json::error_code ec;
  auto v = json::parse(json::string_view(token.data(), token.size()), ec);
  if (ec || !v.is_string()) return std::string(token.substr(1, token.size() - 2));
  return std::string(v.get_string());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Walks the members of an object; fn(key, raw) returns false to stop. False on malformed text.
template <class Fn>
bool forMembers(std::string_view s, Fn fn) {
  size_t i = 0;
  skipSpace(s, i);
  if (i >= s.size() || s[i] != '{') return false;
  i++;
  skipSpace(s, i);
  if (i < s.size() && s[i] == '}') return true;
  while (i < s.size()) {
    skipSpace(s, i);
    if (i >= s.size() || s[i] != '"') return false;
    size_t ks = i;
    if (!skipString(s, i)) return false;
    std::string_view keyTok = s.substr(ks, i - ks);
    skipSpace(s, i);
    if (i >= s.size() || s[i] != ':') return false;
    i++;
    skipSpace(s, i);
    size_t vs = i;
    if (!skipValue(s, i)) return false;
    if (!fn(keyTok, s.substr(vs, i - vs))) return true;
    skipSpace(s, i);
    if (i < s.size() && s[i] == ',') {
      i++;
      continue;
    }
    return i < s.size() && s[i] == '}';
  }
  return false;
}

json::value parseOrThrow(std::string_view text) {
  json::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) throw Error(ec.message(), ErrorKind::Invalid);
  return v;
}

}  // namespace

std::optional<RawMemberList> RawMembers(std::string_view text) {
  if (!IsObject(text)) return std::nullopt;
  RawMemberList out;
  forMembers(text, [&](std::string_view k, std::string_view v) {
    out.emplace_back(decodeKey(k), v);
    return true;
  });
  return out;
}

std::optional<std::string_view> RawMember(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  forMembers(text, [&](std::string_view k, std::string_view v) {
    bool plain = k.find('\\') == std::string_view::npos;
    if ((plain && k.substr(1, k.size() - 2) == key) || (!plain && decodeKey(k) == key)) {
      found = v;  // the last of duplicate members wins, as in most decoders
    }
    return true;
  });
  return found;
}

std::optional<std::vector<std::string_view>> RawElements(std::string_view text) {
  text = trim(text);
  if (text.empty() || text[0] != '[') return std::nullopt;
  std::vector<std::string_view> out;
  size_t i = 1;
  skipSpace(text, i);
  if (i < text.size() && text[i] == ']') return out;
  while (i < text.size()) {
    skipSpace(text, i);
    size_t vs = i;
    if (!skipValue(text, i)) return std::nullopt;
    out.push_back(text.substr(vs, i - vs));
    skipSpace(text, i);
    if (i < text.size() && text[i] == ',') {
      i++;
      continue;
    }
    if (i < text.size() && text[i] == ']') return out;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ObjectMembers(std::string_view text) {
  if (!parseOrThrow(text).is_object()) {
    throw Error("cannot unmarshal non-object into a JSON object", ErrorKind::Invalid);
  }
  std::vector<std::pair<std::string, std::string>> out;
  forMembers(text, [&](std::string_view k, std::string_view v) {
    out.emplace_back(decodeKey(k), std::string(v));
    return true;
  });
  return out;
}

std::vector<std::string> ArrayElements(std::string_view text) {
  if (!parseOrThrow(text).is_array()) {
    throw Error("cannot unmarshal non-array into a JSON array", ErrorKind::Invalid);
  }
  auto elements = RawElements(text);
  return std::vector<std::string>(elements->begin(), elements->end());
}

std::optional<std::string> StringValue(std::string_view raw) {
  raw = trim(raw);
  if (raw.size() < 2 || raw[0] != '"') return std::nullopt;
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  json::error_code ec;
  auto v = json::parse(json::string_view(raw.data(), raw.size()), ec);
  if (ec || !v.is_string()) return std::nullopt;
  return std::string(v.get_string());
}

bool IsObject(std::string_view text) {
  text = trim(text);
  if (text.empty() || text[0] != '{') return false;
  return ValidJSON(text);
}

std::string SetMember(std::string_view object, const std::string& key, std::string_view rawValue) {
  std::string out = "{";
  bool replaced = false;
  forMembers(object, [&](std::string_view k, std::string_view v) {
    bool match = decodeKey(k) == key;
    if (match && replaced) return true;  // a duplicate of the key goes
    if (out.size() > 1) out += ',';
    out.append(k);
    out += ':';
    out.append(match ? rawValue : v);
    replaced = replaced || match;
    return true;
  });
  if (!replaced) {
    if (out.size() > 1) out += ',';
    AppendJSONString(out, key);
    out += ':';
    out.append(rawValue);
  }
  return out + "}";
}

std::string RemoveMember(std::string_view object, std::string_view key) {
  std::string out = "{";
  forMembers(object, [&](std::string_view k, std::string_view v) {
    if (decodeKey(k) == key) return true;
    if (out.size() > 1) out += ',';
    out.append(k);
    out += ':';
    out.append(v);
    return true;
  });
  return out + "}";
}

}  // namespace kit

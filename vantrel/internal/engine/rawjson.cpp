#include "vantrel/internal/engine/rawjson.h"

#include <boost/json.hpp>

#include "packages/kit/error.h"

namespace vantrel::engine {

namespace json = boost::json;

namespace {

bool isWS(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

json::value parseOrThrow(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) throw kit::Error(ec.message(), kit::ErrorKind::Invalid);
  return v;
}

// End of the value that starts at i (text is known to be valid JSON).
size_t skipValue(std::string_view t, size_t i) {
  if (t[i] == '"') {
    for (i++; i < t.size(); i++) {
      if (t[i] == '\\') i++;
      else if (t[i] == '"') return i + 1;
    }
    return i;
  }
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (; i < t.size(); i++) {
      char c = t[i];
      if (c == '"') {
        i = skipValue(t, i) - 1;
      } else if (c == '{' || c == '[') {
        depth++;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return i;
  }
  while (i < t.size() && !isWS(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') i++;
  return i;
}

size_t skipWS(std::string_view t, size_t i) {
  while (i < t.size() && isWS(t[i])) i++;
  return i;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ObjectMembers(std::string_view text) {
  json::value v = parseOrThrow(text);
  if (!v.is_object()) throw kit::Error("cannot unmarshal non-object into a JSON object", kit::ErrorKind::Invalid);
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = skipWS(text, 0) + 1;
  while (true) {
    i = skipWS(text, i);
    if (text[i] == '}') break;
    if (text[i] == ',') i = skipWS(text, i + 1);
    size_t keyEnd = skipValue(text, i);
    std::string key(json::parse(text.substr(i, keyEnd - i)).as_string());
    i = skipWS(text, keyEnd);
    i = skipWS(text, i + 1);  // the colon
    size_t valEnd = skipValue(text, i);
    out.emplace_back(std::move(key), std::string(text.substr(i, valEnd - i)));
    i = valEnd;
  }
  return out;
}

std::vector<std::string> ArrayElements(std::string_view text) {
  json::value v = parseOrThrow(text);
  if (!v.is_array()) throw kit::Error("cannot unmarshal non-array into a JSON array", kit::ErrorKind::Invalid);
  std::vector<std::string> out;
  size_t i = skipWS(text, 0) + 1;
  while (true) {
    i = skipWS(text, i);
    if (text[i] == ']') break;
    if (text[i] == ',') i = skipWS(text, i + 1);
    size_t end = skipValue(text, i);
    out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace vantrel::engine

#include "packages/kit/http/url.h"

#include <algorithm>

#include "packages/kit/error.h"

namespace kit::http {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

const char* kHex = "0123456789ABCDEF";

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool keep = unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int a = hexVal(s[i + 1]), b = hexVal(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

QueryPairs ParseQuery(std::string_view q) {
  QueryPairs out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    size_t eq = part.find('=');
    auto k = Unescape(part.substr(0, eq), true);
    auto v = eq == std::string_view::npos ? std::optional<std::string>("") : Unescape(part.substr(eq + 1), true);
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::string EncodeQuery(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::string out;
  for (auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

URL ParseURL(std::string_view text) {
  URL u;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) throw Error("parse \"" + std::string(text) + "\": missing scheme", ErrorKind::Invalid);
  for (char c : text.substr(0, sep)) u.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (u.scheme != "http" && u.scheme != "https") {
    throw Error("unsupported protocol scheme \"" + u.scheme + "\"", ErrorKind::Invalid);
  }
  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  u.host = std::string(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (u.host.empty()) throw Error("http: no Host in request URL", ErrorKind::Invalid);
  if (u.host[0] == '[') {
    size_t close = u.host.find(']');
    if (close == std::string::npos) throw Error("parse \"" + std::string(text) + "\": missing ']' in host", ErrorKind::Invalid);
    u.hostname = u.host.substr(1, close - 1);
    if (close + 1 < u.host.size() && u.host[close + 1] == ':') u.port = u.host.substr(close + 2);
  } else if (size_t colon = u.host.rfind(':'); colon != std::string::npos) {
    u.hostname = u.host.substr(0, colon);
    u.port = u.host.substr(colon + 1);
  } else {
    u.hostname = u.host;
  }
  u.target = std::string(rest);
  if (u.target.empty() || u.target[0] == '?') u.target = "/" + u.target;
  return u;
}

}  // namespace kit::http

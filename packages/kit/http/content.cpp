#include "packages/kit/http/content.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "packages/kit/os/calendar.h"
#include "packages/kit/strings.h"

namespace kit::http {

namespace {

std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "bytes=a-b" range over size bytes: [first, last]; nullopt when the header is not one
// range we serve; {size, 0} when it cannot be satisfied.
std::optional<std::pair<uint64_t, uint64_t>> oneRange(std::string_view h, uint64_t size) {
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = h.substr(0, dash), b = h.substr(dash + 1);
  if (a.empty()) {
    auto n = number(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return std::pair<uint64_t, uint64_t>{size, 0};
    uint64_t take = std::min(*n, size);
    return std::pair<uint64_t, uint64_t>{size - take, size - 1};
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  if (*first >= size) return std::pair<uint64_t, uint64_t>{size, 0};
  uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, size - 1);
  }
  return std::pair<uint64_t, uint64_t>{*first, last};
}

}  // namespace

std::string TypeByExtension(std::string_view name) {
  auto slash = name.find_last_of('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".eot", "application/vnd.ms-fontobject"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto ext = kit::ToLowerASCII(base.substr(dot));
  for (auto& [e, t] : table)
    if (e == ext) return std::string(t);
  return "";
}

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, 512);
  auto rest = data;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r'))
    rest.remove_prefix(1);
  auto l = kit::ToLowerASCII(rest.substr(0, 16));
  for (auto tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<div", "<p", "<!--"})
    if (l.starts_with(tag)) return "text/html; charset=utf-8";
  if (rest.starts_with("<?xml")) return "text/xml; charset=utf-8";
  static const std::pair<std::string_view, std::string_view> magic[] = {
      {"%PDF-", "application/pdf"},   {"\x89PNG\r\n\x1a\n", "image/png"}, {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},        {"GIF89a", "image/gif"},            {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b\x08", "application/x-gzip"}, {"wOFF", "font/woff"},      {"wOF2", "font/woff2"},
  };
  for (auto& [m, t] : magic)
    if (data.starts_with(m)) return std::string(t);
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "image/webp";
  for (unsigned char c : data)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

namespace {

void serve(Request& r, Response& w, std::string_view name, std::string_view data, bool ranges) {
  auto& h = w.Header();
  if (!h.Has("Content-Type")) {
    auto type = TypeByExtension(name);
    h.Set("Content-Type", type.empty() ? DetectContentType(data) : type);
  }
  h.Set("Accept-Ranges", "bytes");
  auto range = ranges ? r.headers.Get("Range") : std::string();
  if (!range.empty()) {
    if (auto one = oneRange(range, data.size())) {
      auto [first, last] = *one;
      if (first >= data.size()) {
        h.Set("Content-Range", "bytes */" + std::to_string(data.size()));
        h.Del("Content-Type");
        PlainError(w, "invalid range: failed to overlap", 416);
        return;
      }
      h.Set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data.size()));
      w.WriteHeader(206);
      w.Write(data.substr(first, last - first + 1));
      return;
    }
  }
  w.WriteHeader(200);
  w.Write(data);
}

}  // namespace

void ServeContent(Request& r, Response& w, std::string_view name, std::string_view data) {
  serve(r, w, name, data, true);
}

void ServeContent(Request& r, Response& w, std::string_view name, std::time_t modtime, std::string_view data) {
  if (auto ius = ParseHTTPDate(r.headers.Get("If-Unmodified-Since")); ius && modtime > *ius) {
    w.WriteHeader(412);
    return;
  }
  w.Header().Set("Last-Modified", FormatHTTPDate(modtime));
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (auto ims = ParseHTTPDate(r.headers.Get("If-Modified-Since")); getOrHead && ims && modtime <= *ims) {
    w.Header().Del("Content-Type");
    w.WriteHeader(304);
    return;
  }
  bool ranges = getOrHead;
  if (auto ifRange = r.headers.Get("If-Range"); !ifRange.empty()) {
    auto d = ParseHTTPDate(ifRange);
    if (!d || modtime > *d) ranges = false;
  }
  serve(r, w, name, data, ranges);
}

std::string FormatHTTPDate(std::time_t t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm g = kit::os::UtcTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[g.tm_wday], g.tm_mday, months[g.tm_mon],
                g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHTTPDate(std::string_view s) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return std::nullopt;
  auto num = [&](size_t at, size_t n, int& out) {
    auto res = std::from_chars(s.data() + at, s.data() + at + n, out);
    return res.ec == std::errc() && res.ptr == s.data() + at + n;
  };
  std::tm t{};
  int mon = -1;
  for (int i = 0; i < 12; i++)
    if (s.substr(8, 3) == months[i]) mon = i;
  if (mon < 0 || !num(5, 2, t.tm_mday) || !num(12, 4, t.tm_year) || !num(17, 2, t.tm_hour) || !num(20, 2, t.tm_min) ||
      !num(23, 2, t.tm_sec) || s[16] != ' ' || s[19] != ':' || s[22] != ':')
    return std::nullopt;
  t.tm_mon = mon;
  t.tm_year -= 1900;
  return kit::os::UtcSeconds(t);
}

}  // namespace kit::http

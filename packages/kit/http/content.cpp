#include "packages/kit/http/content.h"

#include <charconv>
#include <cstring>

#include "packages/kit/strings.h"

namespace kit::http {

std::string FormatHTTPDate(std::time_t t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm g{};
  gmtime_r(&t, &g);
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
    auto r = std::from_chars(s.data() + at, s.data() + at + n, out);
    return r.ec == std::errc() && r.ptr == s.data() + at + n;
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
  return timegm(&t);
}

namespace {

struct Span {
  size_t start, length;
};

// The one range of a "bytes=" header; nullopt when it is absent, not one range or not of this
// unit (then all of it is sent); a length past size is cut. unsatisfiable is set for a range
// that lies wholly beyond the content.
std::optional<Span> oneRange(std::string_view h, size_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (h.substr(0, 6) != "bytes=") return std::nullopt;
  h = kit::TrimSpace(h.substr(6));
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = kit::TrimSpace(h.substr(0, dash)), b = kit::TrimSpace(h.substr(dash + 1));
  auto number = [](std::string_view t, size_t& out) {
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
  };
  size_t first = 0, last = 0;
  if (a.empty()) {
    if (!number(b, last) || last == 0) return std::nullopt;
    if (last > size) last = size;
    if (size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    return Span{size - last, last};
  }
  if (!number(a, first)) return std::nullopt;
  if (first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  if (b.empty()) return Span{first, size - first};
  if (!number(b, last) || last < first) return std::nullopt;
  if (last >= size) last = size - 1;
  return Span{first, last - first + 1};
}

}  // namespace

void ServeContent(Request& r, Response& w, std::time_t modtime, std::string_view content) {
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (auto ius = ParseHTTPDate(r.headers.Get("If-Unmodified-Since")); ius && modtime > *ius) {
    w.WriteHeader(412);
    return;
  }
  w.Header().Set("Last-Modified", FormatHTTPDate(modtime));
  if (auto ims = ParseHTTPDate(r.headers.Get("If-Modified-Since")); getOrHead && ims && modtime <= *ims) {
    w.Header().Del("Content-Type");
    w.WriteHeader(304);
    return;
  }
  w.Header().Set("Accept-Ranges", "bytes");
  std::string range = r.headers.Get("Range");
  if (auto ifRange = r.headers.Get("If-Range"); !ifRange.empty()) {
    auto d = ParseHTTPDate(ifRange);
    if (!d || modtime > *d) range.clear();
  }
  bool unsatisfiable = false;
  auto span = getOrHead ? oneRange(range, content.size(), unsatisfiable) : std::nullopt;
  if (unsatisfiable) {
    w.Header().Set("Content-Range", "bytes */" + std::to_string(content.size()));
    PlainError(w, "invalid range: failed to overlap", 416);
    return;
  }
  if (span) {
    w.Header().Set("Content-Range", "bytes " + std::to_string(span->start) + "-" +
                                        std::to_string(span->start + span->length - 1) + "/" +
                                        std::to_string(content.size()));
    w.WriteHeader(206);
    w.Write(content.substr(span->start, span->length));
    return;
  }
  w.WriteHeader(200);
  w.Write(content);
}

}  // namespace kit::http

#include "packages/kit/format.h"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "packages/kit/error.h"
#include "packages/kit/os/calendar.h"
#include "packages/kit/unicode.h"

namespace kit {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune DecodeRune(std::string_view s, size_t i) {
  const auto at = [&](size_t k) -> unsigned char { return static_cast<unsigned char>(s[k]); };
  const size_t n = s.size() - i;
  const unsigned char c0 = at(i);
  if (c0 < 0x80) return {c0, 1};
  constexpr Rune bad{0xFFFD, 1};
  if (c0 < 0xC2 || c0 > 0xF4) return bad;
  if (c0 < 0xE0) {
    if (n < 2 || !isCont(at(i + 1))) return bad;
    return {char32_t((c0 & 0x1F) << 6 | (at(i + 1) & 0x3F)), 2};
  }
  // The second byte's range depends on the first, which rules out overlong forms,
  // surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 == 0xE0) lo = 0xA0;
  if (c0 == 0xED) hi = 0x9F;
  if (c0 == 0xF0) lo = 0x90;
  if (c0 == 0xF4) hi = 0x8F;
  if (n < 2 || at(i + 1) < lo || at(i + 1) > hi) return bad;
  if (c0 < 0xF0) {
    if (n < 3 || !isCont(at(i + 2))) return bad;
    return {char32_t((c0 & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F)), 3};
  }
  if (n < 4 || !isCont(at(i + 2)) || !isCont(at(i + 3))) return bad;
  return {char32_t((c0 & 0x07) << 18 | (at(i + 1) & 0x3F) << 12 | (at(i + 2) & 0x3F) << 6 |
                   (at(i + 3) & 0x3F)),
          4};
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  if (r > 0x10FFFF) return false;
  auto cat = CategoryOf(r);
  return cat >= Category::Lu && cat <= Category::So;
}

void AppendUTF8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

std::string_view CutUTF8(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = 0;
  for (size_t i = 0; i < n;) {
    size_t w = static_cast<size_t>(DecodeRune(s, i).width);
    if (i + w > n) break;
    i += w;
    end = i;
  }
  return s.substr(0, end);
}

std::string_view TailUTF8(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t start = s.size() - n;
  // A continuation byte belongs to a character that begins before the cut.
  for (int i = 0; i < 3 && start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; i++) start++;
  return s.substr(start);
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = DecodeRune(s, i);
    if (!(width == 1 && r == 0xFFFD)) out.append(s.substr(i, width));
    i += width;
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = DecodeRune(s, i);
    if (width == 1 && r == 0xFFFD) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            out += kLowerHex[(r >> 4) & 0xF];
            out += kLowerHex[r & 0xF];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
          }
      }
    }
    i += width;
  }
  out += '"';
  return out;
}

namespace {

// Writes the fraction of v (prec digits) into the front of buf ending at w, dropping trailing
// zeros, and returns v without those digits.
uint64_t fmtFrac(char* buf, int& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void fmtInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = char('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof buf;
  const int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  const bool neg = n < 0;
  if (neg) u = ~u + 1;
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    --w;
    if (u == 0) {
      buf[w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < 1000ULL) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µ" is two bytes, C2 B5.
      buf[w] = char(0xB5);
      buf[--w] = char(0xC2);
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    u = fmtFrac(buf, w, u, prec);
    fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(buf, w, u, 9);
    fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

namespace {

// The time package's own quoting in its error texts: bytes past ASCII and control bytes as \xNN.
std::string timeQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += char(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::chrono::nanoseconds ParseDuration(std::string_view orig) {
  const auto invalid = [&] { return Error("time: invalid duration " + timeQuote(orig), ErrorKind::Invalid); };
  std::string_view s = orig;
  constexpr uint64_t kMax = 1ULL << 63;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) throw invalid();
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || isDigit(s[0]))) throw invalid();
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
      if (v > kMax / 10) throw invalid();
      v = v * 10 + uint64_t(s[i] - '0');
      if (v > kMax) throw invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); j++) {
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + uint64_t(s[j] - '0');
        if (y > kMax) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) throw invalid();
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !isDigit(s[k])) k++;
    if (k == 0) throw Error("time: missing unit in duration " + timeQuote(orig), ErrorKind::Invalid);
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else
      throw Error("time: unknown unit " + timeQuote(u) + " in duration " + timeQuote(orig), ErrorKind::Invalid);
    if (v > kMax / unit) throw invalid();
    v *= unit;
    if (f > 0) {
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kMax) throw invalid();
    }
    d += v;
    if (d > kMax) throw invalid();
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(~d + 1));
  if (d > kMax - 1) throw invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

std::string FormatTimeAt(std::chrono::system_clock::time_point t, int offsetSeconds, bool withFraction) {
  using namespace std::chrono;
  if (IsZeroTime(t)) return "0001-01-01T00:00:00Z";
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  auto secs = floor<seconds>(ns);
  int64_t nanos = (ns - secs).count();
  auto local = secs + seconds{offsetSeconds};
  auto days = floor<std::chrono::days>(local);
  int64_t daySecs = (local - days).count();
  year_month_day ymd{sys_days{days}};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                        unsigned(ymd.day()), int(daySecs / 3600), int(daySecs / 60 % 60), int(daySecs % 60));
  std::string out(buf, size_t(n));
  if (withFraction && nanos > 0) {
    char f[32];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(nanos));
    std::string_view fv = f;
    while (fv.back() == '0') fv.remove_suffix(1);
    out += fv;
  }
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

std::string FormatTime(std::chrono::system_clock::time_point t) { return FormatTimeAt(t, 0, true); }

std::string FormatLocalTime(std::chrono::system_clock::time_point t, bool withFraction) {
  if (IsZeroTime(t)) return FormatTimeAt(t, 0, withFraction);
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = os::LocalTime(tt);
  // The offset as the local wall clock read as UTC, which every C library can say.
  return FormatTimeAt(t, int(os::UtcSeconds(tm) - tt), withFraction);
}

std::chrono::system_clock::time_point ParseTime(std::string_view value) {
  using namespace std::chrono;
  constexpr std::string_view layout = "2006-01-02T15:04:05Z07:00";
  std::string_view s = value;
  const auto fail = [&](std::string_view elem) {
    return Error("parsing time " + Quote(value) + " as " + Quote(layout) + ": cannot parse " + Quote(s) +
                     " as " + Quote(elem),
                 ErrorKind::Invalid);
  };
  const auto range = [&](std::string_view what) {
    return Error("parsing time " + Quote(value) + ": " + std::string(what) + " out of range", ErrorKind::Invalid);
  };
  const auto digits = [&](size_t n, std::string_view elem) {
    if (s.size() < n) throw fail(elem);
    int v = 0;
    for (size_t i = 0; i < n; i++) {
      if (s[i] < '0' || s[i] > '9') throw fail(elem);
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  };
  const auto lit = [&](char c) {
    if (s.empty() || s[0] != c) throw fail(std::string_view(&c, 1));
    s.remove_prefix(1);
  };
  int y = digits(4, "2006");
  lit('-');
  int mo = digits(2, "01");
  lit('-');
  int d = digits(2, "02");
  lit('T');
  // Go's parser takes the hour with one digit too.
  int h = s.size() >= 2 && s[1] == ':' ? digits(1, "15") : digits(2, "15");
  lit(':');
  int mi = digits(2, "04");
  lit(':');
  int se = digits(2, "05");
  int64_t nanos = 0;
  if (!s.empty() && (s[0] == '.' || s[0] == ',')) {
    size_t n = 1;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') n++;
    if (n == 1) throw fail("Z07:00");
    int64_t scale = 100000000;
    for (size_t i = 1; i < n; i++) {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
    }
    s.remove_prefix(n);
  }
  int64_t offset = 0;
  if (!s.empty() && s[0] == 'Z') {
    s.remove_prefix(1);
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    int sign = s[0] == '-' ? -1 : 1;
    std::string_view at = s;
    s.remove_prefix(1);
    if (s.size() < 5 || s[2] != ':') {
      s = at;
      throw fail("Z07:00");
    }
    int oh = digits(2, "Z07:00");
    s.remove_prefix(1);
    int om = digits(2, "Z07:00");
    // Go allows offsets of 24 hours or 60 minutes, as some people write them.
    if (oh > 24) throw range("time zone offset hour");
    if (om > 60) throw range("time zone offset minute");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    throw fail("Z07:00");
  }
  if (!s.empty()) {
    throw Error("parsing time " + Quote(value) + ": extra text: " + Quote(s), ErrorKind::Invalid);
  }
  if (mo < 1 || mo > 12) throw range("month");
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (d < 1 || !ymd.ok()) throw range("day");
  if (h > 23) throw range("hour");
  if (mi > 59) throw range("minute");
  if (se > 59) throw range("second");
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && nanos == 0 && offset == 0) return ZeroTime();
  // A time_point counts nanoseconds in 64 bits: about 1678 to 2261.
  if (y < 1678 || y > 2261) {
    throw Error("parsing time " + Quote(value) + ": year outside the supported range", ErrorKind::Invalid);
  }
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offset};
  return system_clock::time_point(duration_cast<system_clock::duration>(tp.time_since_epoch() + nanoseconds{nanos}));
}

std::string FormatLocalStamp(std::chrono::system_clock::time_point t) {
  return FormatLayout(t, "2006/01/02 15:04:05", TimeZone::Local);
}

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

void pad(std::string& out, long v, int width, char fill = '0') {
  std::string d = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  if (int(d.size()) < width) out.append(size_t(width) - d.size(), fill);
  out += d;
}

// A zone offset: "Z" for UTC where the layout allows it, else +hh[:mm] as asked.
void zone(std::string& out, long off, bool z, bool colon, bool minutes) {
  if (z && off == 0) {
    out += 'Z';
    return;
  }
  out += off < 0 ? '-' : '+';
  long a = off < 0 ? -off : off;
  pad(out, a / 3600, 2);
  if (!minutes) return;
  if (colon) out += ':';
  pad(out, a / 60 % 60, 2);
}

}  // namespace

std::string FormatLayout(std::chrono::system_clock::time_point t, std::string_view layout, TimeZone where) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  long nanos = long(duration_cast<nanoseconds>(t - secs).count());
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm = where == TimeZone::Local ? os::LocalTime(tt) : os::UtcTime(tt);
  // The offset as the wall clock read as UTC, the name as strftime gives it: both as portable as
  // the C library.
  long off = where == TimeZone::Local ? long(os::UtcSeconds(tm) - tt) : 0;
  char abbrev[64] = "";
  if (where == TimeZone::Local) std::strftime(abbrev, sizeof abbrev, "%Z", &tm);
  std::string zoneName = abbrev[0] ? abbrev : "UTC";
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::string out;
  size_t i = 0;
  // Longer tokens are tried first where one starts another ("January" before "Jan").
  while (i < layout.size()) {
    auto take = [&](std::string_view tok) {
      if (!startsWith(layout, i, tok)) return false;
      i += tok.size();
      return true;
    };
    if (take("January")) out += kMonths[tm.tm_mon];
    else if (take("Jan")) out.append(kMonths[tm.tm_mon], 3);
    else if (take("Monday")) out += kDays[tm.tm_wday];
    else if (take("Mon")) out.append(kDays[tm.tm_wday], 3);
    else if (take("MST")) out += zoneName;
    else if (take("2006")) pad(out, tm.tm_year + 1900, 4);
    else if (take("01")) pad(out, tm.tm_mon + 1, 2);
    else if (take("02")) pad(out, tm.tm_mday, 2);
    else if (take("03")) pad(out, hour12, 2);
    else if (take("04")) pad(out, tm.tm_min, 2);
    else if (take("05")) pad(out, tm.tm_sec, 2);
    else if (take("06")) pad(out, (tm.tm_year + 1900) % 100, 2);
    else if (take("15")) pad(out, tm.tm_hour, 2);
    else if (take("1")) pad(out, tm.tm_mon + 1, 1);
    else if (take("2")) pad(out, tm.tm_mday, 1);
    else if (take("_2")) pad(out, tm.tm_mday, 2, ' ');
    else if (take("3")) pad(out, hour12, 1);
    else if (take("4")) pad(out, tm.tm_min, 1);
    else if (take("5")) pad(out, tm.tm_sec, 1);
    else if (take("PM")) out += tm.tm_hour >= 12 ? "PM" : "AM";
    else if (take("pm")) out += tm.tm_hour >= 12 ? "pm" : "am";
    else if (take("Z07:00")) zone(out, off, true, true, true);
    else if (take("Z0700")) zone(out, off, true, false, true);
    else if (take("Z07")) zone(out, off, true, false, false);
    else if (take("-07:00")) zone(out, off, false, true, true);
    else if (take("-0700")) zone(out, off, false, false, true);
    else if (take("-07")) zone(out, off, false, false, false);
    else if ((layout[i] == '.' || layout[i] == ',') && i + 1 < layout.size() &&
             (layout[i + 1] == '0' || layout[i + 1] == '9')) {
      char ch = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == ch) j++;
      if (j < layout.size() && layout[j] >= '0' && layout[j] <= '9') {
        out += layout[i++];  // digits follow: not a fraction
        continue;
      }
      size_t n = std::min<size_t>(j - i - 1, 9);
      std::string digits = std::to_string(nanos + 1000000000L).substr(1, n);
      if (ch == '9') {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (!digits.empty()) out += layout[i] + digits;
      } else {
        out += layout[i] + digits;
      }
      i = j;
    } else {
      out += layout[i++];
    }
  }
  return out;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest digits that read back as v, laid out as Go's %g with the shortest precision.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int x = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (x < -4 || x >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += x < 0 ? "e-" : "e+";
    pad(out, x < 0 ? -x : x, 2);
  } else if (x < 0) {
    out += "0." + std::string(size_t(-x - 1), '0') + digits;
  } else if (size_t(x) + 1 >= digits.size()) {
    out += digits + std::string(size_t(x) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(x) + 1) + "." + digits.substr(size_t(x) + 1);
  }
  return out;
}

}  // namespace kit

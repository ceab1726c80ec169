#include "qorv-base/internal/mcp/frame.h"

#include <cstring>
#include <limits>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"

namespace qorv::mcp {

namespace {

// A decimal integer with an optional sign, as Go's strconv.Atoi reads one.
std::optional<long long> readInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long n = 0;
  const unsigned long long max = std::numeric_limits<long long>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > max + (neg ? 1 : 0)) return std::nullopt;
  }
  if (neg) return n == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(n);
  return static_cast<long long>(n);
}

}  // namespace

bool FrameReader::fill() {
  pos_ = 0;
  end_ = in_.Read(buf_, sizeof buf_);
  return end_ > 0;
}

FrameReader::Line FrameReader::readLine(std::string& line) {
  line.clear();
  bool tooLong = false;
  for (;;) {
    if (pos_ == end_ && !fill()) return tooLong ? Line::TooLong : Line::End;
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    size_t n = nl ? static_cast<const char*>(nl) - start : end_ - pos_;
    // Past the limit the rest of the line is only skipped, so it is never held whole.
    if (!tooLong && line.size() + n > limit_) {
      tooLong = true;
      line.clear();
    }
    if (!tooLong) line.append(start, n);
    pos_ += n;
    if (nl) {
      pos_++;
      return tooLong ? Line::TooLong : Line::Ok;
    }
  }
}

bool FrameReader::readExactly(size_t n, std::string* out) {
  size_t got = 0;
  while (got < n) {
    if (pos_ == end_ && !fill()) {
      if (got == 0) return false;
      throw kit::Error("unexpected EOF");
    }
    size_t take = std::min(n - got, end_ - pos_);
    if (out) out->append(buf_ + pos_, take);
    pos_ += take;
    got += take;
  }
  return true;
}

std::optional<Frame> FrameReader::Next() {
  std::string line;
  for (;;) {
    Line got = readLine(line);
    if (got == Line::TooLong) return Frame{Framing::Newline, "", true};
    auto t = kit::TrimSpace(line);
    if (got == Line::End) {
      // A last message without its newline still counts.
      if (!t.empty() && t[0] == '{') return Frame{Framing::Newline, std::string(t)};
      return std::nullopt;
    }
    if (t.empty()) continue;
    if (t[0] == '{') return Frame{Framing::Newline, std::string(t)};
    break;
  }

  std::optional<long long> length;
  for (;;) {
    auto t = kit::TrimSpace(line);
    if (t.empty()) break;
    constexpr std::string_view header = "content-length:";
    if (t.size() >= header.size() && kit::EqualFold(t.substr(0, header.size()), header)) {
      auto value = kit::TrimSpace(t.substr(header.size()));
      auto n = readInt(value);
      if (!n || *n < 0) throw kit::Error("bad content-length " + kit::Quote(value));
      length = *n;
    }
    Line got = readLine(line);
    if (got == Line::End) return std::nullopt;
    if (got == Line::TooLong) throw kit::Error("header line too long");
  }
  if (!length) throw kit::Error("missing content-length");

  Frame f{Framing::ContentLength, "", false};
  if (static_cast<unsigned long long>(*length) > limit_) {
    f.tooLarge = true;
    if (!readExactly(static_cast<size_t>(*length), nullptr)) return std::nullopt;
    return f;
  }
  f.body.reserve(static_cast<size_t>(*length));
  if (!readExactly(static_cast<size_t>(*length), &f.body)) return std::nullopt;
  return f;
}

std::string EncodeFrame(Framing f, std::string_view json) {
  if (f == Framing::Newline) {
    std::string out(json);
    out += '\n';
    return out;
  }
  std::string out = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n";
  out += json;
  return out;
}

}  // namespace qorv::mcp

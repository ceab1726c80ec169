#include "qorv-base/internal/hostfs/tar_stream.h"

#include <cstring>

#include "packages/kit/error.h"
#include "packages/kit/files.h"

namespace qorv::hostfs {

namespace {

constexpr size_t blockSize = 512;
constexpr int64_t maxOctal11 = 077777777777;

[[noreturn]] void unreadable() { throw kit::Error("could not read this archive"); }

bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == 0) return false;
  return true;
}

void octal(char* field, size_t width, int64_t v) {
  // width-1 digits and a NUL, as ustar writes them.
  for (size_t i = width - 1; i-- > 0;) {
    field[i] = char('0' + (v & 7));
    v >>= 3;
  }
  field[width - 1] = '\0';
}

void copyField(char* field, size_t width, std::string_view s) {
  std::memcpy(field, s.data(), std::min(width, s.size()));
}

// A record "LEN key=value\n", LEN counting the whole record with its own digits.
std::string paxRecord(std::string_view key, std::string_view value) {
  size_t rest = 1 + key.size() + 1 + value.size() + 1;
  size_t len = rest + 1;
  while (std::to_string(len).size() + rest != len) len = std::to_string(len).size() + rest;
  return std::to_string(len) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string headerBlock(std::string_view name, char type, uint32_t mode, int64_t size, int64_t mtime, std::string_view link) {
  std::string b(blockSize, '\0');
  copyField(&b[0], 100, name);
  octal(&b[100], 8, mode & 07777);
  octal(&b[108], 8, 0);
  octal(&b[116], 8, 0);
  octal(&b[124], 12, size);
  octal(&b[136], 12, mtime);
  std::memset(&b[148], ' ', 8);
  b[156] = type;
  copyField(&b[157], 100, link);
  std::memcpy(&b[257], "ustar\0" "00", 8);
  octal(&b[329], 8, 0);
  octal(&b[337], 8, 0);
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  octal(&b[148], 7, sum);
  b[155] = ' ';
  return b;
}

// The ASCII stand-in of a name in the ustar field, where a pax record carries the real one.
std::string asciiShadow(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += c >= 0x80 || c == 0 ? '_' : char(c);
  if (out.size() > 100) out = out.substr(out.size() - 100);
  return out;
}

std::string field(const char* b, size_t width) {
  size_t n = 0;
  while (n < width && b[n]) n++;
  return std::string(b, n);
}

int64_t number(const char* b, size_t width) {
  const auto* u = reinterpret_cast<const unsigned char*>(b);
  if (u[0] & 0x80) {
    if (u[0] & 0x40) unreadable();  // negative
    int64_t v = u[0] & 0x3f;
    for (size_t i = 1; i < width; i++) {
      if (v > (INT64_MAX >> 8)) unreadable();
      v = v << 8 | u[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < width && (b[i] == ' ' || b[i] == '\0')) i++;
  int64_t v = 0;
  for (; i < width && b[i] >= '0' && b[i] <= '7'; i++) {
    if (v > (INT64_MAX >> 3)) unreadable();
    v = v * 8 + (b[i] - '0');
  }
  if (i < width && b[i] != ' ' && b[i] != '\0') unreadable();
  return v;
}

bool checksumOK(const char* b) {
  int64_t want = number(b + 148, 8);
  unsigned long sum = 0;
  long ssum = 0;
  for (size_t i = 0; i < blockSize; i++) {
    bool inField = i >= 148 && i < 156;
    sum += inField ? ' ' : static_cast<unsigned char>(b[i]);
    ssum += inField ? ' ' : static_cast<signed char>(b[i]);
  }
  return int64_t(sum) == want || int64_t(ssum) == want;
}

int64_t decimal(std::string_view s) {
  if (s.empty() || s.size() > 18) unreadable();
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') unreadable();
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Pending {
  std::string name, link;
  bool hasName = false, hasLink = false;
  int64_t size = -1, mtime = -1;
};

void paxRecords(std::string_view text, Pending& p) {
  while (!text.empty()) {
    size_t sp = text.find(' ');
    if (sp == std::string_view::npos) unreadable();
    int64_t len = decimal(text.substr(0, sp));
    if (len <= int64_t(sp) + 1 || size_t(len) > text.size() || text[size_t(len) - 1] != '\n') unreadable();
    std::string_view rec = text.substr(sp + 1, size_t(len) - sp - 2);
    text.remove_prefix(size_t(len));
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos) unreadable();
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    // Names end at a NUL byte, as they do in a header and as libarchive reads them.
    if (key == "path" || key == "linkpath") value = value.substr(0, value.find('\0'));
    if (key == "path") {
      p.name = value;
      p.hasName = true;
    } else if (key == "linkpath") {
      p.link = value;
      p.hasLink = true;
    } else if (key == "size") {
      p.size = decimal(value);
    } else if (key == "mtime") {
      auto dot = value.find('.');
      std::string_view whole = value.substr(0, dot);
      bool negative = !whole.empty() && whole.front() == '-';
      if (negative) whole.remove_prefix(1);
      p.mtime = negative ? -decimal(whole) : decimal(whole);
    }
  }
}

}  // namespace

void TarWriter::Header(const TarHeader& h) {
  endEntry();
  bool dataless = h.type == '1' || h.type == '2' || h.type == '5';
  int64_t size = dataless ? 0 : h.size;
  std::string pax;
  if (h.name.size() > 100 || !ascii(h.name)) pax += paxRecord("path", h.name);
  if (h.link.size() > 100 || !ascii(h.link)) pax += paxRecord("linkpath", h.link);
  if (size > maxOctal11) pax += paxRecord("size", std::to_string(size));
  int64_t mtime = h.mtime < 0 ? 0 : h.mtime > maxOctal11 ? maxOctal11 : h.mtime;
  if (!pax.empty()) {
    std::string base = kit::Base(h.name);
    out_(headerBlock(asciiShadow("PaxHeader/" + base.substr(0, 80)), 'x', 0644, int64_t(pax.size()), mtime, ""));
    pax.resize((pax.size() + blockSize - 1) / blockSize * blockSize, '\0');
    out_(pax);
  }
  out_(headerBlock(asciiShadow(h.name), h.type, h.mode, size > maxOctal11 ? 0 : size, mtime, asciiShadow(h.link)));
  left_ = size;
  written_ = 0;
}

void TarWriter::Data(std::string_view d) {
  if (int64_t(d.size()) > left_) d = d.substr(0, size_t(left_));
  if (d.empty()) return;
  out_(d);
  left_ -= int64_t(d.size());
  written_ += int64_t(d.size());
}

void TarWriter::endEntry() {
  static const std::string zeros(64 << 10, '\0');
  while (left_ > 0) {
    size_t n = size_t(std::min<int64_t>(left_, int64_t(zeros.size())));
    out_(std::string_view(zeros.data(), n));
    left_ -= int64_t(n);
    written_ += int64_t(n);
  }
  if (size_t pad = size_t(written_ % int64_t(blockSize))) out_(std::string_view(zeros.data(), blockSize - pad));
  written_ = 0;
}

void TarWriter::Finish() {
  endEntry();
  out_(std::string(2 * blockSize, '\0'));
}

bool TarReader::block(char* b) {
  size_t got = 0;
  while (got < blockSize) {
    size_t n = read_(b + got, blockSize - got);
    if (n == 0) break;
    got += n;
  }
  if (got == 0) return false;
  if (got < blockSize) unreadable();
  return true;
}

void TarReader::skipRest() {
  char buf[16 << 10];
  while (left_ > 0) {
    if (Data(buf, sizeof buf) == 0) break;
  }
  while (pad_ > 0) {
    size_t n = read_(buf, size_t(std::min<int64_t>(pad_, int64_t(sizeof buf))));
    if (n == 0) unreadable();
    pad_ -= int64_t(n);
  }
}

size_t TarReader::Data(char* buf, size_t n) {
  if (left_ == 0 || n == 0) return 0;
  size_t k = read_(buf, size_t(std::min<int64_t>(left_, int64_t(n))));
  if (k == 0) unreadable();
  left_ -= int64_t(k);
  return k;
}

bool TarReader::Next(TarHeader& h) {
  Pending p;
  char b[blockSize];
  for (;;) {
    skipRest();
    if (!block(b)) return false;
    bool zero = true;
    for (char c : b) zero = zero && c == 0;
    if (zero) return false;
    if (!checksumOK(b)) unreadable();
    TarHeader e;
    e.name = field(b, 100);
    if (std::memcmp(b + 257, "ustar", 5) == 0) {
      std::string prefix = field(b + 345, 155);
      if (!prefix.empty() && std::memcmp(b + 257, "ustar\0", 6) == 0) e.name = prefix + "/" + e.name;
    }
    e.type = b[156];
    e.mode = uint32_t(number(b + 100, 8));
    e.size = number(b + 124, 12);
    e.mtime = number(b + 136, 12);
    e.link = field(b + 157, 100);
    if (e.type == 'x' || e.type == 'g' || e.type == 'L' || e.type == 'K') {
      // Records for the next entry; a bound keeps a hostile one from taking all memory.
      if (e.size > (1 << 20)) unreadable();
      std::string text(size_t(e.size), '\0');
      left_ = e.size;
      pad_ = (int64_t(blockSize) - e.size % int64_t(blockSize)) % int64_t(blockSize);
      size_t got = 0;
      while (got < text.size()) got += Data(text.data() + got, text.size() - got);
      if (e.type == 'x') paxRecords(text, p);
      if (e.type == 'L' || e.type == 'K') {
        std::string v = text.substr(0, text.find('\0'));
        if (e.type == 'L') p.name = v, p.hasName = true;
        else p.link = v, p.hasLink = true;
      }
      continue;
    }
    if (p.hasName) e.name = p.name;
    if (p.hasLink) e.link = p.link;
    if (p.size >= 0) e.size = p.size;
    if (p.mtime >= 0) e.mtime = p.mtime;
    bool dataless = e.type == '1' || e.type == '2' || e.type == '3' || e.type == '4' || e.type == '5' || e.type == '6';
    if (dataless) e.size = 0;
    left_ = e.size;
    pad_ = (int64_t(blockSize) - e.size % int64_t(blockSize)) % int64_t(blockSize);
    h = std::move(e);
    return true;
  }
}

}  // namespace qorv::hostfs

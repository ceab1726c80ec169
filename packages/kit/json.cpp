#include "packages/kit/json.h"

#include <charconv>
#include <cstdlib>
#include <cmath>

#include "packages/kit/format.h"

namespace kit {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr int kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Go names an offending byte as a rune in single quotes: 'x', '\'', '"', '\x01', '\u0080'.
std::string quoteChar(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s;
  AppendUTF8(s, c);
  std::string q = Quote(s);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

Error syntaxError(std::string msg) { return Error(std::move(msg), ErrorKind::Invalid); }

// Checks syntax as Go's scanner does, with its messages. At the end of input it behaves as if a
// blank followed, which is how Go words a number or literal cut short.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void run() {
    value();
    ws();
    if (i_ < s_.size()) bad(s_[i_], "after top-level value");
  }
  size_t prefix() {
    value();
    return i_;
  }

 private:
  [[noreturn]] void bad(char c, const std::string& ctx) {
    throw syntaxError("invalid character " + quoteChar(c) + " " + ctx);
  }
  [[noreturn]] void eof() { throw syntaxError("unexpected end of JSON input"); }
  bool atEnd() const { return i_ >= s_.size(); }
  // The byte at i_, or a blank at the end: cut-short numbers and literals report the blank.
  char cur() const { return atEnd() ? ' ' : s_[i_]; }
  void ws() {
    while (i_ < s_.size() && isSpace(s_[i_])) i_++;
  }

  void value() {
    ws();
    if (atEnd()) eof();
    char c = s_[i_];
    switch (c) {
      case '{': object(); return;
      case '[': array(); return;
      case '"': string(); return;
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      default:
        if (c == '-' || isDigit(c)) {
          number();
          return;
        }
        bad(c, "looking for beginning of value");
    }
  }

  void push(char c) {
    if (++depth_ > kMaxDepth) bad(c, "exceeded max depth");
  }

  void object() {
    push('{');
    i_++;
    ws();
    if (atEnd()) eof();
    if (s_[i_] == '}') {
      i_++;
      depth_--;
      return;
    }
    for (;;) {
      ws();
      if (atEnd()) eof();
      if (s_[i_] != '"') bad(s_[i_], "looking for beginning of object key string");
      string();
      ws();
      if (atEnd()) eof();
      if (s_[i_] != ':') bad(s_[i_], "after object key");
      i_++;
      value();
      if (!more('}', "after object key:value pair")) break;
    }
    depth_--;
  }

  void array() {
    push('[');
    i_++;
    ws();
    if (atEnd()) eof();
    if (s_[i_] == ']') {
      i_++;
      depth_--;
      return;
    }
    for (;;) {
      value();
      if (!more(']', "after array element")) break;
    }
    depth_--;
  }

  // After a member or an element: true when a comma says another follows, false at the close.
  bool more(char close, const char* after) {
    ws();
    if (atEnd()) eof();
    if (s_[i_] == ',') {
      i_++;
      return true;
    }
    if (s_[i_] == close) {
      i_++;
      return false;
    }
    bad(s_[i_], after);
  }

  void string() {
    i_++;
    for (;;) {
      if (atEnd()) eof();
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        i_++;
        return;
      }
      if (c == '\\') {
        i_++;
        char e = cur();
        if (e == 'u') {
          i_++;
          for (int k = 0; k < 4; k++, i_++) {
            if (!isHex(cur())) bad(cur(), "in \\u hexadecimal character escape");
          }
          continue;
        }
        if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't' || e == '\\' || e == '/' || e == '"') {
          i_++;
          continue;
        }
        bad(e, "in string escape code");
      }
      if (c < 0x20) bad(char(c), "in string literal");
      i_++;
    }
  }

  void number() {
    if (s_[i_] == '-') {
      i_++;
      if (!isDigit(cur())) bad(cur(), "in numeric literal");
    }
    if (s_[i_] == '0') {
      i_++;
    } else {
      while (isDigit(cur()) && !atEnd()) i_++;
    }
    if (!atEnd() && s_[i_] == '.') {
      i_++;
      if (!isDigit(cur())) bad(cur(), "after decimal point in numeric literal");
      while (!atEnd() && isDigit(s_[i_])) i_++;
    }
    if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      i_++;
      if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) i_++;
      if (!isDigit(cur())) bad(cur(), "in exponent of numeric literal");
      while (!atEnd() && isDigit(s_[i_])) i_++;
    }
  }

  void literal(std::string_view word) {
    i_++;
    for (size_t k = 1; k < word.size(); k++, i_++) {
      if (cur() != word[k] || atEnd()) {
        bad(cur(), "in literal " + std::string(word) + " (expecting " + quoteChar(word[k]) + ")");
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

void ValidateJSON(std::string_view text) { Scanner(text).run(); }

size_t ValidateJSONPrefix(std::string_view text) { return Scanner(text).prefix(); }

bool ValidJSON(std::string_view text) {
  try {
    ValidateJSON(text);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::string CompactJSON(std::string_view src, bool escapeHTML) {
  ValidateJSON(src);
  std::string out;
  out.reserve(src.size());
  bool inString = false;
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if (inString) {
      if (c == '\\') {
        out += c;
        out += src[++i];
        continue;
      }
      if (c == '"') inString = false;
    } else {
      if (isSpace(c)) continue;
      if (c == '"') inString = true;
    }
    if (escapeHTML && (c == '<' || c == '>' || c == '&')) {
      out += "\\u00";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (escapeHTML && static_cast<unsigned char>(c) == 0xE2 && i + 2 < src.size() &&
        static_cast<unsigned char>(src[i + 1]) == 0x80 && (static_cast<unsigned char>(src[i + 2]) & ~1) == 0xA8) {
      out += "\\u202";
      out += kHex[src[i + 2] & 0xF];
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string IndentJSON(std::string_view src, std::string_view prefix, std::string_view indent) {
  ValidateJSON(src);
  std::string out;
  out.reserve(src.size() * 2);
  auto newline = [&](int depth) {
    out += '\n';
    out += prefix;
    for (int k = 0; k < depth; k++) out += indent;
  };
  bool needIndent = false;
  bool inString = false;
  bool started = false;
  int depth = 0;  // indentation level
  int nest = 0;   // open brackets
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += src[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (isSpace(c)) {
      // White space after the top-level value is kept, as Go does.
      if (started && nest == 0) out += c;
      continue;
    }
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      depth++;
      newline(depth);
    }
    started = true;
    switch (c) {
      case '{':
      case '[':
        needIndent = true;
        nest++;
        out += c;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        nest--;
        if (needIndent) {
          needIndent = false;
        } else {
          depth--;
          newline(depth);
        }
        out += c;
        break;
      case '"':
        inString = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  // Bytes written as they are, with and without HTML escaping.
  struct Tables {
    bool plain[256] = {};
    bool html[256] = {};
    Tables() {
      for (int c = 0x20; c < 0x80; c++) {
        plain[c] = c != '"' && c != '\\';
        html[c] = plain[c] && c != '<' && c != '>' && c != '&';
      }
    }
  };
  static const Tables tables;
  const bool* safe = escapeHTML ? tables.html : tables.plain;
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = p[i];
    if (safe[c]) {
      size_t j = i + 1;
      while (j < s.size() && safe[p[j]]) j++;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      i++;
      continue;
    }
    auto [r, width] = DecodeRune(s, i);
    if (r == 0xFFFD && width == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  out += '"';
}

namespace {

// Shortest digits that read back as v at its own precision, as Go does for float32 and float64.
template <class F>
void appendFloat(std::string& out, F v) {
  if (std::isnan(v) || std::isinf(v)) {
    throw Error(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"),
                ErrorKind::Invalid);
  }
  F a = std::fabs(v);
  bool exp = a != 0 && (a < F(1e-6) || a >= F(1e21));
  // The shortest digits that read back as v, then laid out as Go's 'f' or 'e' format does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));
  if (exp) {
    std::string s(sci);
    // Go writes e-7, not e-07.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
    out += s;
    return;
  }
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int x = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (neg) out += '-';
  if (x < 0) {
    out += "0.";
    out.append(size_t(-x - 1), '0');
    out += digits;
  } else if (size_t(x) + 1 >= digits.size()) {
    out += digits;
    out.append(size_t(x) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, size_t(x) + 1);
    out += '.';
    out.append(digits, size_t(x) + 1);
  }
}

}  // namespace

void AppendJSONNumber(std::string& out, double v) { appendFloat(out, v); }
void AppendJSONNumber(std::string& out, float v) { appendFloat(out, v); }

void AppendJSONValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: AppendJSONNumber(out, v.get_double()); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      AppendJSONString(out, std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJSONValue(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, std::string_view(kv.key().data(), kv.key().size()));
        out += ':';
        AppendJSONValue(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

std::string WriteJSONValue(const boost::json::value& v) {
  std::string out;
  AppendJSONValue(out, v);
  return out;
}

namespace json_detail {

namespace {

// Go folds names with Unicode's simple case folding; the only runes outside ASCII that fold onto
// ASCII letters are the long s (U+017F, s) and the Kelvin sign (U+212A, k).
std::string foldKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "\xc5\xbf") == 0) {
      out += 's';
      i += 2;
    } else if (s.compare(i, 3, "\xe2\x84\xaa") == 0) {
      out += 'k';
      i += 3;
    } else {
      char c = s[i++];
      out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
  }
  return out;
}

}  // namespace

bool foldEqual(std::string_view a, std::string_view b) { return foldKey(a) == foldKey(b); }

void encodeInteger(std::string& out, long long v) { out += std::to_string(v); }
void encodeUnsigned(std::string& out, unsigned long long v) { out += std::to_string(v); }

void encodeRaw(std::string& out, const RawJSON& raw) {
  if (raw.text.empty()) {
    out += "null";
    return;
  }
  try {
    // Most raw text is already compact and plain: then it is only checked.
    if (raw.text.find_first_of(" \t\r\n<>&\xe2") == std::string::npos) {
      ValidateJSON(raw.text);
      out += raw.text;
    } else {
      out += CompactJSON(raw.text, true);
    }
  } catch (const Error& e) {
    throw Error(std::string("json: error calling MarshalJSON for type json.RawMessage: ") + e.what(),
                ErrorKind::Invalid);
  }
}

void encodeText(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "null";
    return;
  }
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      out += CompactJSON(text);
      return;
    }
  }
  out += text;
}

// The reader below runs only over text that ValidateJSON accepted.

void Reader::ws() {
  while (i_ < s_.size() && isSpace(s_[i_])) i_++;
}

char Reader::peekValue() {
  ws();
  return i_ < s_.size() ? s_[i_] : '\0';
}

std::string Reader::kindWord() {
  switch (peekValue()) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

bool Reader::tryNull() {
  if (peekValue() != 'n') return false;
  i_ += 4;
  return true;
}

bool Reader::readBool() {
  bool v = peekValue() == 't';
  i_ += v ? 4 : 5;
  return v;
}

std::string_view Reader::readNumber() {
  ws();
  size_t start = i_;
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (!(isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    i_++;
  }
  return s_.substr(start, i_ - start);
}

namespace {

unsigned hex4(std::string_view s, size_t at) {
  unsigned v = 0;
  for (size_t k = 0; k < 4; k++) {
    char c = s[at + k];
    v <<= 4;
    if (isDigit(c)) v |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
    else v |= unsigned(c - 'A' + 10);
  }
  return v;
}

}  // namespace

std::string Reader::readString() {
  ws();
  i_++;  // the opening quote
  std::string out;
  while (s_[i_] != '"') {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '\\') {
      char e = s_[i_ + 1];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t r = hex4(s_, i_ + 2);
          i_ += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // A surrogate counts only as the first half of a pair; anything else is U+FFFD.
            if (r < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              char32_t r2 = hex4(s_, i_ + 2);
              if (r2 >= 0xDC00 && r2 < 0xE000) {
                AppendUTF8(out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
                i_ += 6;
                continue;
              }
            }
            r = 0xFFFD;
          }
          AppendUTF8(out, r);
          continue;
        }
        default: out += e;  // \" \\ \/
      }
      i_ += 2;
      continue;
    }
    if (c < 0x80) {
      out += char(c);
      i_++;
      continue;
    }
    auto [r, width] = DecodeRune(s_, i_);
    if (r == 0xFFFD && width == 1) {
      AppendUTF8(out, 0xFFFD);
    } else {
      out.append(s_.substr(i_, width));
    }
    i_ += width;
  }
  i_++;
  return out;
}

std::string_view Reader::skipValue() {
  char c = peekValue();
  size_t start = i_;
  switch (c) {
    case '{':
      beginObject();
      {
        std::string key;
        while (nextKey(key)) skipValue();
      }
      break;
    case '[':
      beginArray();
      while (nextElement()) skipValue();
      break;
    case '"':
      i_++;
      while (s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
      i_++;
      break;
    case 't': i_ += 4; break;
    case 'f': i_ += 5; break;
    case 'n': i_ += 4; break;
    default: readNumber();
  }
  return s_.substr(start, i_ - start);
}

void Reader::beginObject() {
  ws();
  i_++;
}

bool Reader::nextKey(std::string& key) {
  ws();
  if (s_[i_] == '}') {
    i_++;
    return false;
  }
  if (s_[i_] == ',') i_++;
  key = readString();
  ws();
  i_++;  // the colon
  return true;
}

void Reader::beginArray() {
  ws();
  i_++;
}

bool Reader::nextElement() {
  ws();
  if (s_[i_] == ']') {
    i_++;
    return false;
  }
  if (s_[i_] == ',') i_++;
  return true;
}

void Reader::end() {
  ws();
  if (i_ < s_.size()) throw syntaxError("invalid character " + quoteChar(s_[i_]) + " after top-level value");
}

void Reader::typeError(const std::string& kind, const std::string& type) {
  std::string where = "value";
  if (!path.empty()) {
    where = "field ";
    for (size_t k = 0; k < path.size(); k++) {
      if (k) where += '.';
      where += path[k];
    }
  }
  throw Error("json: cannot unmarshal " + kind + " into " + where + " of type " + type, ErrorKind::Invalid);
}

void Reader::unknownField(const std::string& key) {
  throw Error("json: unknown field " + Quote(key), ErrorKind::Invalid);
}

int64_t parseInt(Reader& r, std::string_view num, const std::string& type) {
  int64_t v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v);
  if (res.ec != std::errc() || res.ptr != num.data() + num.size()) {
    r.typeError("number " + std::string(num), type);
  }
  return v;
}

uint64_t parseUint(Reader& r, std::string_view num, const std::string& type) {
  uint64_t v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v);
  if (res.ec != std::errc() || res.ptr != num.data() + num.size()) {
    r.typeError("number " + std::string(num), type);
  }
  return v;
}

double parseDouble(Reader& r, std::string_view num) {
  double v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v);
  if (res.ec != std::errc() || res.ptr != num.data() + num.size()) {
    r.typeError("number " + std::string(num), "float64");
  }
  return v;
}

}  // namespace json_detail

}  // namespace kit

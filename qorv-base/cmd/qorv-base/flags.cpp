#include "qorv-base/cmd/qorv-base/flags.h"

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>

namespace qorv::cmd {

namespace {

// One list for every command, so a value flag is taken with its value even by a command that
// does not define it (its own flag parser then refuses it).
constexpr std::array<std::string_view, 21> kValueFlags = {
    "by",     "db",     "to",      "cwd",      "hub",      "log",         "http",
    "role",   "crew",   "from",    "image",    "model",    "config",      "effort",
    "listen", "vantrel", "basename", "username", "heavy-model", "heavy-effort", "instructions",
};

bool isValueFlag(std::string_view name) {
  return std::find(kValueFlags.begin(), kValueFlags.end(), name) != kValueFlags.end();
}

// A validating parser that keeps nothing: the indenter only needs to know the text is valid.
struct NullHandler {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);
  using ec = boost::json::error_code;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(std::string_view, std::size_t, ec&) { return true; }
  bool on_key(std::string_view, std::size_t, ec&) { return true; }
  bool on_string_part(std::string_view, std::size_t, ec&) { return true; }
  bool on_string(std::string_view, std::size_t, ec&) { return true; }
  bool on_number_part(std::string_view, ec&) { return true; }
  bool on_int64(std::int64_t, std::string_view, ec&) { return true; }
  bool on_uint64(std::uint64_t, std::string_view, ec&) { return true; }
  bool on_double(double, std::string_view, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(std::string_view, ec&) { return true; }
  bool on_comment(std::string_view, ec&) { return true; }
};

bool validJSON(std::string_view raw) {
  boost::json::parse_options opt;
  opt.max_depth = 10000;
  opt.allow_invalid_utf8 = true;
  boost::json::basic_parser<NullHandler> p(opt);
  boost::json::error_code ec;
  auto n = p.write_some(false, raw.data(), raw.size(), ec);
  return !ec && n == raw.size();
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(size_t(depth) * 2, ' ');
}

}  // namespace

SplitArgs splitFlags(const std::vector<std::string>& args) {
  SplitArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--") {
      out.positionals.insert(out.positionals.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (a.empty() || a[0] != '-' || a == "-") {
      out.positionals.push_back(a);
      continue;
    }
    out.flags.push_back(a);
    if (a.find('=') != std::string::npos) continue;
    auto name = std::string_view(a).substr(a.find_first_not_of('-'));
    if (isValueFlag(name) && i + 1 < args.size()) out.flags.push_back(args[++i]);
  }
  return out;
}

std::optional<std::string> indentJSON(std::string_view raw) {
  if (!validJSON(raw)) return std::nullopt;
  // Leading white space goes; white space after the value stays, as it came.
  size_t start = 0;
  while (start < raw.size() && isSpace(raw[start])) ++start;
  std::string out;
  out.reserve(raw.size() * 2);
  int depth = 0;
  int level = 0;  // nesting still open, to tell the trailing white space from the inside
  bool pendingIndent = false;  // after { or [: an empty one stays {} or []
  for (size_t i = start; i < raw.size(); ++i) {
    char c = raw[i];
    if (level == 0 && i > start && isSpace(c)) {
      out += c;
      continue;
    }
    if (isSpace(c)) continue;
    if (pendingIndent && c != '}' && c != ']') {
      pendingIndent = false;
      newline(out, ++depth);
    }
    switch (c) {
      case '"': {
        size_t j = i + 1;
        while (raw[j] != '"') j += raw[j] == '\\' ? 2 : 1;
        out.append(raw.substr(i, j - i + 1));
        i = j;
        break;
      }
      case '{':
      case '[':
        out += c;
        pendingIndent = true;
        ++level;
        break;
      case '}':
      case ']':
        if (pendingIndent) {
          pendingIndent = false;
        } else {
          newline(out, --depth);
        }
        out += c;
        --level;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string rawOutput(std::string_view raw) {
  auto indented = indentJSON(raw);
  std::string out = indented ? std::move(*indented) : std::string(raw);
  out += '\n';
  return out;
}

}  // namespace qorv::cmd

#include "qorv-base/internal/config/config.h"

#include <boost/json.hpp>
#include <functional>
#include <string_view>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/auth/nets.h"

namespace qorv::config {

namespace json = boost::json;

namespace {

// ---- reading ------------------------------------------------------------------------------

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string kindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: return "string";
    case json::kind::bool_: return "bool";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
    case json::kind::null: return "null";
    default: return "number";
  }
}

// Decoding goes on past a member of the wrong type, as a lenient reader does, and the first
// such mismatch is the error in the end.
struct Reader {
  std::string firstError;

  void mismatch(const json::value& v, std::string_view field, std::string_view type) {
    if (firstError.empty()) {
      firstError = "cannot unmarshal " + kindName(v) + " into field " + std::string(field) +
                   " of type " + std::string(type);
    }
  }

  void text(const json::value& v, std::string_view field, std::string& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return mismatch(v, field, "string");
    out = std::string(v.get_string());
  }

  void optBool(const json::value& v, std::string_view field, std::optional<bool>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_bool()) return mismatch(v, field, "bool");
    out = v.get_bool();
  }

  void int64(const json::value& v, std::string_view field, int64_t& out) {
    if (v.is_null()) return;
    if (v.is_int64()) {
      out = v.get_int64();
      return;
    }
    mismatch(v, field, "int64");
  }

  void texts(const json::value& v, std::string_view field, std::vector<std::string>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) return mismatch(v, field, "[]string");
    std::vector<std::string> got;
    for (const auto& e : v.get_array()) {
      got.emplace_back();
      text(e, field, got.back());
    }
    out = std::move(got);
  }

  // Every member of obj whose key matches one of the names: the exact spelling first, else
  // the first name equal without regard to case. Members are applied in the file's order, so
  // the last of two spellings wins.
  using Setter = std::function<void(const json::value&)>;
  void members(const json::value& v, std::string_view type,
               std::initializer_list<std::pair<std::string_view, Setter>> fields) {
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(v, type, type);
    for (const auto& kv : v.get_object()) {
      const Setter* match = nullptr;
      for (const auto& [name, set] : fields) {
        if (kv.key() == name) {
          match = &set;
          break;
        }
      }
      if (!match) {
        for (const auto& [name, set] : fields) {
          if (equalFold(kv.key(), name)) {
            match = &set;
            break;
          }
        }
      }
      if (match) (*match)(kv.value());
    }
  }
};

// ---- writing ------------------------------------------------------------------------------

// A JSON string as a web-safe encoder writes it: <, > and & escaped, the line and paragraph
// separators escaped, bytes that are not UTF-8 replaced.
void appendString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    auto r = kit::DecodeRune(s, i);
    if (r.r == 0xFFFD && r.width == 1) {
      out += "\\ufffd";
    } else if (r.r == 0x2028 || r.r == 0x2029) {
      out += r.r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, size_t(r.width)));
    }
    i += size_t(r.width);
  }
  out += '"';
}

// Members of one object at one depth, written with the two-blank indent.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) {}
  void key(std::string_view k) {
    out_ += first_ ? "{\n" : ",\n";
    first_ = false;
    out_.append(size_t(depth_ + 1) * 2, ' ');
    appendString(out_, k);
    out_ += ": ";
  }
  void text(std::string_view k, const std::string& v) {
    key(k);
    appendString(out_, v);
  }
  void close() {
    if (first_) {
      out_ += "{}";
      return;
    }
    out_ += '\n';
    out_.append(size_t(depth_) * 2, ' ');
    out_ += '}';
  }
  std::string& out() { return out_; }
  int depth() const { return depth_; }

 private:
  std::string& out_;
  int depth_;
  bool first_ = true;
};

}  // namespace

// ---- checks -----------------------------------------------------------------------------------

void checkPublicURL(const std::string& url) {
  if (url.find_first_of(" \n") != std::string::npos) {
    throw kit::Error("publicURL must be an http or https origin");
  }
  std::string_view rest = url;
  if (!rest.starts_with("https://") && !rest.starts_with("http://")) {
    throw kit::Error("publicURL must start with https:// or http://");
  }
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.ends_with("/")) rest.remove_suffix(1);
  if (rest.empty() || rest.find('/') != std::string_view::npos) {
    throw kit::Error("publicURL is an origin with no path, such as https://base.example.com");
  }
}

void File::Validate() const {
  if (username.empty() != passwordHash.empty()) {
    throw kit::Error("config needs both username and passwordHash, or neither");
  }
  if (username.find_first_of("\r\n") != std::string::npos || username.size() > 64) {
    throw kit::Error("username is empty or too long");
  }
  if (!passwordHash.empty()) {
    try {
      auth::BcryptCost(passwordHash);
    } catch (const std::exception& e) {
      throw kit::Wrap("passwordHash is not a bcrypt hash", e);
    }
  }
  if (!publicURL.empty()) checkPublicURL(publicURL);
  if (!google.clientType.empty() && google.clientType != "desktop" && google.clientType != "web") {
    throw kit::Error("google.clientType " + kit::Quote(google.clientType) + " is not desktop or web");
  }
  if (hub) {
    try {
      checkPublicURL(hub->url);
    } catch (const std::exception& e) {
      throw kit::Wrap("hub.url", e);
    }
    if (hub->username.empty() || hub->key.empty()) {
      throw kit::Error("hub needs username and key; run qorv-base login");
    }
  }
  if (!updateChannel.empty() && updateChannel != "stable" && updateChannel != "nightly") {
    throw kit::Error("updateChannel " + kit::Quote(updateChannel) + " is not stable or nightly");
  }
  auth::NetList::Parse(trustedProxies);  // "trusted proxy %q is not an IP or CIDR"
}

// ---- forms ------------------------------------------------------------------------------------

File Decode(const std::string& text) {
  json::parse_options opt;
  opt.max_depth = 10000;
  json::error_code ec;
  json::value root = json::parse(text, ec, {}, opt);
  if (ec) throw kit::Error(ec.message());
  File f;
  Reader r;
  r.members(root, "File", {
      {"username", [&](const json::value& v) { r.text(v, "username", f.username); }},
      {"passwordHash", [&](const json::value& v) { r.text(v, "passwordHash", f.passwordHash); }},
      {"publicURL", [&](const json::value& v) { r.text(v, "publicURL", f.publicURL); }},
      {"trustedProxies", [&](const json::value& v) { r.texts(v, "trustedProxies", f.trustedProxies); }},
      {"google", [&](const json::value& v) {
         r.members(v, "google", {
             {"clientType", [&](const json::value& w) { r.text(w, "google.clientType", f.google.clientType); }},
             {"clientFile", [&](const json::value& w) { r.text(w, "google.clientFile", f.google.clientFile); }},
         });
       }},
      {"github", [&](const json::value& v) {
         r.members(v, "github", {
             {"clientId", [&](const json::value& w) { r.text(w, "github.clientId", f.github.clientId); }},
         });
       }},
      {"hub", [&](const json::value& v) {
         if (v.is_null()) {
           f.hub.reset();
           return;
         }
         if (!v.is_object()) return r.mismatch(v, "hub", "Hub");
         if (!f.hub) f.hub.emplace();
         auto& h = *f.hub;
         r.members(v, "hub", {
             {"url", [&](const json::value& w) { r.text(w, "hub.url", h.url); }},
             {"username", [&](const json::value& w) { r.text(w, "hub.username", h.username); }},
             {"key", [&](const json::value& w) { r.text(w, "hub.key", h.key); }},
             {"deviceId", [&](const json::value& w) { r.int64(w, "hub.deviceId", h.deviceId); }},
         });
       }},
      {"shellOverHub", [&](const json::value& v) { r.optBool(v, "shellOverHub", f.shellOverHub); }},
      {"secretsOverHub", [&](const json::value& v) { r.optBool(v, "secretsOverHub", f.secretsOverHub); }},
      {"updateChannel", [&](const json::value& v) { r.text(v, "updateChannel", f.updateChannel); }},
  });
  if (!r.firstError.empty()) throw kit::Error(r.firstError);
  return f;
}

std::string Encode(const File& f) {
  std::string out;
  ObjectWriter w(out, 0);
  if (!f.username.empty()) w.text("username", f.username);
  if (!f.passwordHash.empty()) w.text("passwordHash", f.passwordHash);
  if (!f.publicURL.empty()) w.text("publicURL", f.publicURL);
  if (!f.trustedProxies.empty()) {
    w.key("trustedProxies");
    out += "[";
    for (size_t i = 0; i < f.trustedProxies.size(); ++i) {
      out += i ? ",\n    " : "\n    ";
      appendString(out, f.trustedProxies[i]);
    }
    out += "\n  ]";
  }
  w.key("google");
  {
    ObjectWriter g(out, 1);
    if (!f.google.clientType.empty()) g.text("clientType", f.google.clientType);
    if (!f.google.clientFile.empty()) g.text("clientFile", f.google.clientFile);
    g.close();
  }
  w.key("github");
  {
    ObjectWriter g(out, 1);
    if (!f.github.clientId.empty()) g.text("clientId", f.github.clientId);
    g.close();
  }
  if (f.hub) {
    w.key("hub");
    ObjectWriter h(out, 1);
    h.text("url", f.hub->url);
    h.text("username", f.hub->username);
    h.text("key", f.hub->key);
    if (f.hub->deviceId != 0) {
      h.key("deviceId");
      out += std::to_string(f.hub->deviceId);
    }
    h.close();
  }
  if (f.shellOverHub) {
    w.key("shellOverHub");
    out += *f.shellOverHub ? "true" : "false";
  }
  if (f.secretsOverHub) {
    w.key("secretsOverHub");
    out += *f.secretsOverHub ? "true" : "false";
  }
  if (!f.updateChannel.empty()) w.text("updateChannel", f.updateChannel);
  w.close();
  out += '\n';
  return out;
}

// ---- load and save ----------------------------------------------------------------------------

File Load(const std::string& path, bool required) {
  std::string text;
  try {
    text = kit::ReadFile(path);
  } catch (const std::exception& e) {
    if (!required && kit::Is(e, kit::ErrorKind::NotFound)) return File{};
    throw kit::Wrap("read config", e);
  }
  File f;
  try {
    f = Decode(text);
  } catch (const std::exception& e) {
    throw kit::Wrap("parse " + path, e);
  }
  f.Validate();
  return f;
}

void Save(const std::string& path, const File& file) {
  file.Validate();
  kit::WriteFileAtomic(path, Encode(file), 0600, 0700);
}

}  // namespace qorv::config

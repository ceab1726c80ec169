#pragma once
// JSON records as Go's encoding/json reads and writes them. A record declares its mapping once:
//
//   struct Crew {
//     std::string name;
//     std::string cwd;
//     static constexpr auto jsonFields = std::tuple{
//         kit::Field("name", &Crew::name), kit::Field("cwd", &Crew::cwd, kit::OmitEmpty)};
//   };
//
// Members are written in the declared order; OmitEmpty leaves out "", 0, false, an empty list or
// map, an absent optional and empty raw text. Member types: std::string, bool, integers, double,
// std::optional, std::vector, std::map<std::string, T>, nested records, kit::RawJSON,
// boost::json::value and std::chrono::system_clock::time_point (an RFC 3339 text in UTC, as
// kit::FormatTime writes it; like Go's time.Time it is never empty, use std::optional for absent).
//
// AsJSON marks a member that holds JSON text the program checked on its way in (an agent's
// message, parameters as a caller gave them): kit::Field("params", &Turn::params, kit::AsJSON).
// Unlike RawJSON it is not checked again nor escaped for HTML: it is written as it came, with
// only its white space taken out; empty text (or a null pointer) writes null. Its type is
// std::string, std::shared_ptr<const std::string> or a std::vector of either.
#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/format.h"

namespace kit {

// A JSON value kept as its exact text (Go's json.RawMessage). Empty text writes as null.
struct RawJSON {
  std::string text;
  RawJSON() = default;
  explicit RawJSON(std::string t) : text(std::move(t)) {}
  bool empty() const { return text.empty(); }
  bool operator==(const RawJSON&) const = default;
};

struct OmitEmptyTag {};
inline constexpr OmitEmptyTag OmitEmpty{};
struct AsJSONTag {};
inline constexpr AsJSONTag AsJSON{};

template <class T, class M, bool Text = false>
struct FieldSpec {
  static constexpr bool isText = Text;
  std::string_view name;
  M T::*member;
  bool omitEmpty;
};

template <class T, class M>
constexpr FieldSpec<T, M> Field(std::string_view name, M T::*member) {
  return {name, member, false};
}
template <class T, class M>
constexpr FieldSpec<T, M> Field(std::string_view name, M T::*member, OmitEmptyTag) {
  return {name, member, true};
}
template <class T, class M>
constexpr FieldSpec<T, M, true> Field(std::string_view name, M T::*member, AsJSONTag) {
  return {name, member, false};
}
template <class T, class M>
constexpr FieldSpec<T, M, true> Field(std::string_view name, M T::*member, OmitEmptyTag, AsJSONTag) {
  return {name, member, true};
}

struct DecodeOptions {
  // Refuse a member the record does not declare: `json: unknown field "x"`.
  bool disallowUnknown = false;
  // Match member names without regard to ASCII letter case when no exact match exists, as Go
  // always does.
  bool caseInsensitive = true;
  // Decode only the first value and leave what follows it unexamined (Go's json.Decoder.Decode,
  // as request bodies are read).
  bool firstValueOnly = false;
};
// Request bodies: unknown members refused.
inline constexpr DecodeOptions Strict{true, true, false};
// Request bodies as the HTTP layer reads them: strict, and text after the first value ignored.
inline constexpr DecodeOptions StrictBody{true, true, true};

// Syntax and type errors carry kind Invalid and Go's texts ("unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", `json: unknown field "x"`).

// Throws the syntax error of text, if any.
void ValidateJSON(std::string_view text);
// Checks the first value only and gives the offset just past it.
size_t ValidateJSONPrefix(std::string_view text);
bool ValidJSON(std::string_view text);
// Go's json.Compact (optionally escaping <, >, & and U+2028/U+2029 as json.Marshal does).
std::string CompactJSON(std::string_view text, bool escapeHTML = false);
// Go's json.Indent: each element on its own line, prefix then indent per level, "{}" and "[]"
// for empty ones.
std::string IndentJSON(std::string_view text, std::string_view prefix = "", std::string_view indent = "  ");

// Writers of single values in Go's forms.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = true);
void AppendJSONNumber(std::string& out, double v);  // 1.5, 0.1, 1e+21, 1e-7; throws on NaN/Inf
void AppendJSONNumber(std::string& out, float v);   // at float32 precision, as Go's float32
void AppendJSONValue(std::string& out, const boost::json::value& v);
std::string WriteJSONValue(const boost::json::value& v);

namespace json_detail {

template <class T>
concept Record = requires { T::jsonFields; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
inline constexpr bool IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
std::string typeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (IsInteger<T>) return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_floating_point_v<T>) return "float64";
  else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) return "time.Time";
  else if constexpr (IsOptional<T>::value) return "*" + typeName<typename T::value_type>();
  else if constexpr (IsVector<T>::value) return "[]" + typeName<typename T::value_type>();
  else if constexpr (IsMap<T>::value) return "map[string]" + typeName<typename T::mapped_type>();
  else return "struct";
}

// The reader walks text that may be invalid and throws Go's syntax errors where it stops.
class Reader {
 public:
  Reader(std::string_view text, const DecodeOptions& opts) : s_(text), opts_(opts) {}
  const DecodeOptions& options() const { return opts_; }

  // The first byte of the next value after white space ('{', '[', '"', 't', 'f', 'n', '-', digit).
  char peekValue();
  // The kind word of the next value for type errors ("string", "number", "object", ...).
  std::string kindWord();
  bool tryNull();
  bool readBool();
  std::string readString();
  std::string_view readNumber();
  // Skips one value and gives its exact text.
  std::string_view skipValue();
  // Objects: call beginObject, then nextKey until it gives false.
  void beginObject();
  bool nextKey(std::string& key);
  void beginArray();
  bool nextElement();
  // After the top-level value only white space may follow.
  void end();

  [[noreturn]] void typeError(const std::string& kind, const std::string& type);
  [[noreturn]] void unknownField(const std::string& key);
  std::vector<std::string_view> path;

 private:
  void ws();
  std::string_view s_;
  size_t i_ = 0;
  DecodeOptions opts_;
};

bool foldEqual(std::string_view a, std::string_view b);

template <class T>
void encode(std::string& out, const T& v);
template <class T>
void decode(Reader& r, T& v);

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (std::is_same_v<T, RawJSON>) return v.empty();
  else if constexpr (std::is_same_v<T, boost::json::value>) return v.is_null();
  else return false;
}

void encodeInteger(std::string& out, long long v);
void encodeUnsigned(std::string& out, unsigned long long v);
void encodeRaw(std::string& out, const RawJSON& raw);
void encodeText(std::string& out, std::string_view text);

// Members marked AsJSON.
template <class M>
void encodeAsJSON(std::string& out, const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    encodeText(out, v);
  } else if constexpr (std::is_same_v<M, std::shared_ptr<const std::string>>) {
    encodeText(out, v ? std::string_view(*v) : std::string_view());
  } else if constexpr (IsVector<M>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); i++) {
      if (i) out += ',';
      encodeAsJSON(out, v[i]);
    }
    out += ']';
  } else {
    static_assert(sizeof(M) == 0, "AsJSON holds std::string, std::shared_ptr<const std::string> or a vector of them");
  }
}

template <class M>
bool isEmptyAsJSON(const M& v) {
  if constexpr (std::is_same_v<M, std::shared_ptr<const std::string>>) return !v || v->empty();
  else return v.empty();
}
int64_t parseInt(Reader& r, std::string_view num, const std::string& type);
uint64_t parseUint(Reader& r, std::string_view num, const std::string& type);
double parseDouble(Reader& r, std::string_view num);

template <class T>
void encode(std::string& out, const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendJSONString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (IsInteger<T>) {
    if constexpr (std::is_signed_v<T>) encodeInteger(out, v);
    else encodeUnsigned(out, v);
  } else if constexpr (std::is_same_v<T, float>) {
    AppendJSONNumber(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendJSONNumber(out, double(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v) encode(out, *v);
    else out += "null";
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      encode(out, e);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      AppendJSONString(out, k);
      out += ':';
      encode(out, e);
    }
    out += '}';
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    encodeRaw(out, v);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    AppendJSONValue(out, v);
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    out += '"';
    out += FormatTime(v);
    out += '"';
  } else if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             const auto& m = v.*(f.member);
             constexpr bool text = std::decay_t<decltype(f)>::isText;
             if constexpr (text) {
               if (f.omitEmpty && isEmptyAsJSON(m)) return;
             } else {
               if (f.omitEmpty && isEmpty(m)) return;
             }
             if (!first) out += ',';
             first = false;
             AppendJSONString(out, f.name);
             out += ':';
             if constexpr (text) encodeAsJSON(out, m);
             else encode(out, m);
           }()),
           ...);
        },
        T::jsonFields);
    out += '}';
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON mapping");
  }
}

// Members marked AsJSON, read as their exact text.
template <class M>
void decodeAsJSON(Reader& r, M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    v = std::string(r.skipValue());
  } else if constexpr (std::is_same_v<M, std::shared_ptr<const std::string>>) {
    v = std::make_shared<const std::string>(r.skipValue());
  } else if constexpr (IsVector<M>::value) {
    v.clear();
    if (r.tryNull()) return;
    if (r.peekValue() != '[') r.typeError(r.kindWord(), "[]json.RawMessage");
    r.beginArray();
    while (r.nextElement()) decodeAsJSON(r, v.emplace_back());
  } else {
    static_assert(sizeof(M) == 0, "AsJSON holds std::string, std::shared_ptr<const std::string> or a vector of them");
  }
}

template <class T>
void decodeRecord(Reader& r, T& v) {
  std::string key;
  while (r.nextKey(key)) {
    bool found = false;
    auto tryField = [&](const auto& f, bool exact) {
      if (found || (exact ? f.name != key : !foldEqual(f.name, key))) return;
      found = true;
      r.path.push_back(f.name);
      if constexpr (std::decay_t<decltype(f)>::isText) decodeAsJSON(r, v.*(f.member));
      else decode(r, v.*(f.member));
      r.path.pop_back();
    };
    // An exact name wins over one that differs only in case.
    std::apply([&](const auto&... f) { (tryField(f, true), ...); }, T::jsonFields);
    if (!found && r.options().caseInsensitive) {
      std::apply([&](const auto&... f) { (tryField(f, false), ...); }, T::jsonFields);
    }
    if (!found) {
      if (r.options().disallowUnknown) r.unknownField(key);
      r.skipValue();
    }
  }
}

template <class T>
void decode(Reader& r, T& v) {
  if constexpr (std::is_same_v<T, RawJSON>) {
    v.text = std::string(r.skipValue());
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    auto text = r.skipValue();
    v = boost::json::parse(boost::json::string_view(text.data(), text.size()));
  } else if constexpr (IsOptional<T>::value) {
    if (r.tryNull()) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    decode(r, *v);
  } else {
    if (r.tryNull()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) v.clear();
      return;
    }
    char c = r.peekValue();
    if constexpr (std::is_same_v<T, std::string>) {
      if (c != '"') r.typeError(r.kindWord(), "string");
      v = r.readString();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (c != 't' && c != 'f') r.typeError(r.kindWord(), "bool");
      v = r.readBool();
    } else if constexpr (IsInteger<T>) {
      if (c != '-' && !(c >= '0' && c <= '9')) r.typeError(r.kindWord(), typeName<T>());
      auto num = r.readNumber();
      if constexpr (std::is_signed_v<T>) {
        int64_t n = parseInt(r, num, typeName<T>());
        if (n < int64_t(std::numeric_limits<T>::min()) || n > int64_t(std::numeric_limits<T>::max())) {
          r.typeError("number " + std::string(num), typeName<T>());
        }
        v = T(n);
      } else {
        uint64_t n = parseUint(r, num, typeName<T>());
        if (n > uint64_t(std::numeric_limits<T>::max())) r.typeError("number " + std::string(num), typeName<T>());
        v = T(n);
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (c != '-' && !(c >= '0' && c <= '9')) r.typeError(r.kindWord(), "float64");
      v = T(parseDouble(r, r.readNumber()));
    } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
      if (c != '"') throw Error("Time.UnmarshalJSON: input is not a JSON string", ErrorKind::Invalid);
      v = ParseTime(r.readString());
    } else if constexpr (IsVector<T>::value) {
      if (c != '[') r.typeError(r.kindWord(), typeName<T>());
      // As Go does, elements already there are decoded into, and the rest cut off.
      r.beginArray();
      size_t i = 0;
      while (r.nextElement()) {
        if (i == v.size()) v.emplace_back();
        decode(r, v[i++]);
      }
      v.resize(i);
    } else if constexpr (IsMap<T>::value) {
      if (c != '{') r.typeError(r.kindWord(), typeName<T>());
      r.beginObject();
      std::string key;
      while (r.nextKey(key)) {
        // A map's value is decoded fresh, not into the one already under the key.
        typename T::mapped_type e{};
        decode(r, e);
        v.insert_or_assign(key, std::move(e));
      }
    } else if constexpr (Record<T>) {
      if (c != '{') r.typeError(r.kindWord(), "struct");
      r.beginObject();
      decodeRecord(r, v);
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON mapping");
    }
  }
}

}  // namespace json_detail

// Compact JSON as Go's json.Marshal writes it (with <, >, & escaped).
template <class T>
std::string ToJSON(const T& v) {
  std::string out;
  json_detail::encode(out, v);
  return out;
}

// As ToJSON, appended to out, so a caller that reserved room keeps its one buffer (a secret is
// then never left behind in a grown-out copy).
template <class T>
void AppendJSON(std::string& out, const T& v) {
  json_detail::encode(out, v);
}

// Indented JSON as Go's json.MarshalIndent(v, "", indent).
template <class T>
std::string ToJSONIndent(const T& v, std::string_view indent = "  ") {
  return IndentJSON(ToJSON(v), "", indent);
}

// Decodes text into v, keeping the members the text does not name (Go's json.Unmarshal).
template <class T>
void FromJSONInto(std::string_view text, T& v, const DecodeOptions& opts = {}) {
  if (opts.firstValueOnly) {
    text = text.substr(0, ValidateJSONPrefix(text));
  } else {
    ValidateJSON(text);
  }
  json_detail::Reader r(text, opts);
  json_detail::decode(r, v);
  r.end();
}

template <class T>
T FromJSON(std::string_view text, const DecodeOptions& opts = {}) {
  T v{};
  FromJSONInto(text, v, opts);
  return v;
}

// Conversions to and from Boost.JSON values.
template <class T>
boost::json::value ToValue(const T& v) {
  auto text = ToJSON(v);
  return boost::json::parse(boost::json::string_view(text.data(), text.size()));
}
template <class T>
T FromValue(const boost::json::value& v, const DecodeOptions& opts = {}) {
  return FromJSON<T>(WriteJSONValue(v), opts);
}


// A view of JSON text as it was written, for values that pass through untouched (numbers and
// member order stay the sender's).
using RawMemberList = std::vector<std::pair<std::string, std::string_view>>;
// The members of a JSON object (keys decoded, values as their raw text); none when text is not
// a valid JSON object.
std::optional<RawMemberList> RawMembers(std::string_view text);
// The raw text of one member of an object; none when absent or text is not an object. Text is
// assumed to be valid JSON (it passed the stream splitter or a validation).
std::optional<std::string_view> RawMember(std::string_view text, std::string_view key);
// The elements of a JSON array; none when text is not an array.
std::optional<std::vector<std::string_view>> RawElements(std::string_view text);
// As RawMembers and RawElements, with owned texts, throwing kit::Error with the parser's reason
// when text is not one JSON object or array.
std::vector<std::pair<std::string, std::string>> ObjectMembers(std::string_view text);
std::vector<std::string> ArrayElements(std::string_view text);
// A JSON string's value; none when raw is not a JSON string.
std::optional<std::string> StringValue(std::string_view raw);
bool IsObject(std::string_view text);
// An object with key set to rawValue (replacing or appending it).
std::string SetMember(std::string_view object, const std::string& key, std::string_view rawValue);
// An object without key (every copy of it); the other members stay as written.
std::string RemoveMember(std::string_view object, std::string_view key);

}  // namespace kit

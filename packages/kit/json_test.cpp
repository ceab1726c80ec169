#include "packages/kit/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Inner {
  std::string id;
  int64_t n = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &Inner::id), kit::Field("n", &Inner::n, kit::OmitEmpty)};
  bool operator==(const Inner&) const = default;
};

struct Outer {
  std::string name;
  std::string cwd;
  bool archived = false;
  int count = 0;
  double ratio = 0;
  std::optional<bool> escalate;
  std::vector<std::string> tags;
  std::map<std::string, int> weights;
  Inner inner;
  std::optional<Inner> extra;
  std::vector<Inner> list;
  kit::RawJSON params;
  boost::json::value any;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Outer::name),
      kit::Field("cwd", &Outer::cwd, kit::OmitEmpty),
      kit::Field("archived", &Outer::archived, kit::OmitEmpty),
      kit::Field("count", &Outer::count, kit::OmitEmpty),
      kit::Field("ratio", &Outer::ratio, kit::OmitEmpty),
      kit::Field("escalate", &Outer::escalate, kit::OmitEmpty),
      kit::Field("tags", &Outer::tags, kit::OmitEmpty),
      kit::Field("weights", &Outer::weights, kit::OmitEmpty),
      kit::Field("inner", &Outer::inner, kit::OmitEmpty),  // a record is never empty
      kit::Field("extra", &Outer::extra, kit::OmitEmpty),
      kit::Field("list", &Outer::list),
      kit::Field("params", &Outer::params, kit::OmitEmpty),
      kit::Field("any", &Outer::any, kit::OmitEmpty),
  };
};

TEST(JSON, WritesDeclaredOrderAndOmitsEmpty) {
  Outer o;
  o.name = "a";
  EXPECT_EQ(kit::ToJSON(o), R"({"name":"a","inner":{"id":""},"list":[]})");

  o.cwd = "/w";
  o.archived = true;
  o.count = -3;
  o.ratio = 0.25;
  o.escalate = false;  // present, so written although false
  o.tags = {"x", "y"};
  o.weights = {{"b", 2}, {"a", 1}};
  o.inner = {"i", 7};
  o.extra = Inner{"e", 0};
  o.list = {{"l", 1}};
  o.params = kit::RawJSON(R"({ "k" : [1, 2] })");
  o.any = boost::json::parse(R"({"z":1.5,"a":[true,null]})");
  EXPECT_EQ(kit::ToJSON(o),
            R"({"name":"a","cwd":"/w","archived":true,"count":-3,"ratio":0.25,"escalate":false,)"
            R"("tags":["x","y"],"weights":{"a":1,"b":2},"inner":{"id":"i","n":7},"extra":{"id":"e"},)"
            R"("list":[{"id":"l","n":1}],"params":{"k":[1,2]},"any":{"z":1.5,"a":[true,null]}})");
}

TEST(JSON, StringsAreEscapedAsGoDoes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\x7f caf\xc3\xa9", "\"\x7f caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::ToJSON(c.in), c.want) << c.want;
  EXPECT_EQ(kit::ToJSON(std::string_view("<")), R"("\u003c")");
  EXPECT_EQ(kit::ToJSON("lit"), R"("lit")");
}

TEST(JSON, NumbersAsGo) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1.5, "1.5"},         {0.1, "0.1"},        {1e21, "1e+21"},           {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},       {0.000001, "0.000001"}, {123456789, "123456789"}, {5e-324, "5e-324"},
      {-0.0, "-0"},         {1.7976931348623157e308, "1.7976931348623157e+308"}, {-2.5e-10, "-2.5e-10"},
      {3, "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::ToJSON(c.in), c.want);
  EXPECT_THROW(kit::ToJSON(std::nan("")), kit::Error);
  EXPECT_EQ(kit::ToJSON(0.1f), "0.1");
  EXPECT_EQ(kit::ToJSON(1e-7f), "1e-7");
  EXPECT_EQ(kit::ToJSON(16777216.0f), "16777216");
  EXPECT_EQ(kit::ToJSON(int64_t(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(kit::ToJSON(uint64_t(UINT64_MAX)), "18446744073709551615");
}

TEST(JSON, ReadsRecordsBack) {
  Outer o = kit::FromJSON<Outer>(
      R"( {"name":"n","cwd":"/c","archived":true,"count":5,"ratio":-1.25e2,"escalate":true,"tags":["t"],)"
      R"("weights":{"w":3},"inner":{"id":"i"},"extra":null,"list":[{"id":"a","n":2},{"id":"b"}],)"
      R"("params":  [1 , {"x" : "\u00e9"}] ,"any":{"q":[1,2.5,"s"]}} )");
  EXPECT_EQ(o.name, "n");
  EXPECT_EQ(o.cwd, "/c");
  EXPECT_TRUE(o.archived);
  EXPECT_EQ(o.count, 5);
  EXPECT_EQ(o.ratio, -125);
  EXPECT_EQ(o.escalate, true);
  EXPECT_EQ(o.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(o.weights.at("w"), 3);
  EXPECT_EQ(o.inner, (Inner{"i", 0}));
  EXPECT_FALSE(o.extra.has_value());
  EXPECT_EQ(o.list, (std::vector<Inner>{{"a", 2}, {"b", 0}}));
  // Raw members keep their exact text, white space and escapes included.
  EXPECT_EQ(o.params.text, R"([1 , {"x" : "\u00e9"}])");
  EXPECT_EQ(kit::WriteJSONValue(o.any), R"({"q":[1,2.5,"s"]})");
}

TEST(JSON, NullLeavesScalarsAndEmptiesLists) {
  Outer o;
  o.name = "keep";
  o.tags = {"x"};
  o.escalate = true;
  kit::FromJSONInto(R"({"name":null,"tags":null,"escalate":null,"params":null})", o);
  EXPECT_EQ(o.name, "keep");
  EXPECT_TRUE(o.tags.empty());
  EXPECT_FALSE(o.escalate.has_value());
  EXPECT_EQ(o.params.text, "null");
}

TEST(JSON, StrictRefusesUnknownMembersAndLaxIgnoresThem) {
  const char* text = R"({"name":"a","bogus":{"deep":[1]},"inner":{"id":"x","more":1}})";
  auto lax = kit::FromJSON<Outer>(text);
  EXPECT_EQ(lax.name, "a");
  EXPECT_EQ(lax.inner.id, "x");
  try {
    kit::FromJSON<Outer>(text, kit::Strict);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), R"(json: unknown field "bogus")");
    EXPECT_EQ(e.kind(), kit::ErrorKind::Invalid);
  }
  try {
    kit::FromJSON<Inner>(R"({"id":"x","more":1})", kit::Strict);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), R"(json: unknown field "more")");
  }
}

TEST(JSON, BodiesReadOnlyTheirFirstValue) {
  EXPECT_EQ(kit::FromJSON<Inner>(R"({"id":"a"} trailing {)", kit::StrictBody).id, "a");
  EXPECT_EQ(kit::FromJSON<Inner>(R"({"ID":"a"}{"id":"b"})", kit::StrictBody).id, "a");
  EXPECT_THROW(kit::FromJSON<Inner>(R"({"id":"a"} x)", kit::Strict), kit::Error);
  EXPECT_THROW(kit::FromJSON<Inner>(R"({"id":"a")", kit::StrictBody), kit::Error);
  EXPECT_THROW(kit::FromJSON<Inner>(R"({"id":"a","x":1} )", kit::StrictBody), kit::Error);
  EXPECT_THROW(kit::FromJSON<Inner>("  ", kit::StrictBody), kit::Error);
  // A number runs to its end even with something glued on.
  EXPECT_EQ(kit::FromJSON<int>("12]", kit::StrictBody), 12);
  EXPECT_EQ(kit::ValidateJSONPrefix(R"( [1, 2] [3])"), 7u);
}

TEST(JSON, MemberNamesMatchWithoutCaseUnlessAsked) {
  auto o = kit::FromJSON<Outer>(R"({"NAME":"a","Cwd":"/c","Inner":{"ID":"i"}})");
  EXPECT_EQ(o.name, "a");
  EXPECT_EQ(o.cwd, "/c");
  EXPECT_EQ(o.inner.id, "i");
  // The exact name wins whatever the order.
  EXPECT_EQ(kit::FromJSON<Outer>(R"({"name":"exact","NAME":"folded"})").name, "folded");
  EXPECT_EQ(kit::FromJSON<Inner>(R"({"ID":"folded","id":"exact"})").id, "exact");
  kit::DecodeOptions exact{.disallowUnknown = true, .caseInsensitive = false};
  EXPECT_THROW(kit::FromJSON<Outer>(R"({"NAME":"a"})", exact), kit::Error);
}

TEST(JSON, SyntaxErrorsCarryGoTexts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"name":"a)", "unexpected end of JSON input"},
      {"-", "invalid character ' ' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 x)", "invalid character 'x' after object key:value pair"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"01", "invalid character '1' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"[1 2]", "invalid character '2' after array element"},
      {"\xc3", "invalid character '\xc3\x83' looking for beginning of value"},
      {"'x'", "invalid character '\\'' looking for beginning of value"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    try {
      kit::ValidateJSON(c.in);
      ADD_FAILURE() << c.in;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.in.substr(0, 20);
    }
  }
  for (const char* ok : {"0", "-0.5e+10", R"({"a":[{},[],"\u00e9\n"]})", " true ", "null"}) {
    EXPECT_TRUE(kit::ValidJSON(ok)) << ok;
  }
}

TEST(JSON, TypeErrorsNameTheField) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"name":1})", "json: cannot unmarshal number into field name of type string"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into field count of type int32"},
      {R"({"count":"1"})", "json: cannot unmarshal string into field count of type int32"},
      {R"({"count":99999999999})", "json: cannot unmarshal number 99999999999 into field count of type int32"},
      {R"({"inner":{"n":true}})", "json: cannot unmarshal bool into field inner.n of type int64"},
      {R"({"tags":{}})", "json: cannot unmarshal object into field tags of type []string"},
      {R"([])", "json: cannot unmarshal array into value of type struct"},
  };
  for (const auto& c : cases) {
    try {
      kit::FromJSON<Outer>(c.in);
      ADD_FAILURE() << c.in;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(JSON, StringEscapesDecode) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4e2d")", "\xc3\xa9\xe4\xb8\xad"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},        // lone high surrogate
      {R"("\ude00")", "\xef\xbf\xbd"},          // lone low surrogate
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},  // high surrogate then no low one
      {"\"\xff\"", "\xef\xbf\xbd"},              // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(kit::FromJSON<std::string>(c.in), c.want) << c.in;
}

TEST(JSON, IndentAndCompactAsGo) {
  EXPECT_EQ(kit::IndentJSON(R"( {"a":[1,{"b":{}},[]],"c":"x, y: {z}"} )"),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": {}\n    },\n    []\n  ],\n  \"c\": \"x, y: {z}\"\n} ");
  EXPECT_EQ(kit::IndentJSON("[]"), "[]");
  EXPECT_EQ(kit::IndentJSON(R"({"a":1})", ">", "\t"), "{\n>\t\"a\": 1\n>}");
  EXPECT_THROW(kit::IndentJSON("{"), kit::Error);
  EXPECT_EQ(kit::CompactJSON(" { \"a\" : [ 1 , \"<b> c\" ] } "), R"({"a":[1,"<b> c"]})");
  EXPECT_EQ(kit::CompactJSON(R"(["<&>"])", true), R"(["\u003c\u0026\u003e"])");
  Inner in{"x", 1};
  EXPECT_EQ(kit::ToJSONIndent(in), "{\n  \"id\": \"x\",\n  \"n\": 1\n}");
}

TEST(JSON, RawTextIsCheckedOnWrite) {
  EXPECT_EQ(kit::ToJSON(kit::RawJSON()), "null");
  EXPECT_EQ(kit::ToJSON(kit::RawJSON(" [ \"<\" ] ")), R"(["\u003c"])");
  EXPECT_THROW(kit::ToJSON(kit::RawJSON("{")), kit::Error);
}

// Text checked on its way in passes as it came: only its white space goes, nothing is escaped
// again, and a string's own white space stays.
struct Passed {
  std::string params;
  std::shared_ptr<const std::string> payload;
  std::vector<std::string> servers;
  std::string modes;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("params", &Passed::params, kit::AsJSON), kit::Field("payload", &Passed::payload, kit::AsJSON),
      kit::Field("servers", &Passed::servers, kit::OmitEmpty, kit::AsJSON),
      kit::Field("modes", &Passed::modes, kit::OmitEmpty, kit::AsJSON)};
};

TEST(JSON, TextMarkedAsJSONPassesAsItCame) {
  Passed p;
  EXPECT_EQ(kit::ToJSON(p), R"({"params":null,"payload":null})");
  p.params = R"({"t":"<a & b>","u":" "})";
  p.payload = std::make_shared<const std::string>("{ \"t\" : \"x  y\\\" z\",\n \"n\": [1.0, 2E3] }");
  p.servers = {"{\n  \"name\": \"fs\"\n}", "{}"};
  p.modes = "{}";
  std::string text = kit::ToJSON(p);
  EXPECT_EQ(text, R"({"params":{"t":"<a & b>","u":" "},"payload":{"t":"x  y\" z","n":[1.0,2E3]},)"
                  R"("servers":[{"name":"fs"},{}],"modes":{}})");

  auto back = kit::FromJSON<Passed>(R"({"params": {"a": 1}, "payload": [ 2 ], "servers": [{"b" : 3}, null]})");
  EXPECT_EQ(back.params, R"({"a": 1})");
  ASSERT_TRUE(back.payload);
  EXPECT_EQ(*back.payload, "[ 2 ]");
  EXPECT_EQ(back.servers, (std::vector<std::string>{R"({"b" : 3})", "null"}));
  EXPECT_TRUE(kit::FromJSON<Passed>(R"({"servers": null})").servers.empty());
}

struct Stamped {
  std::chrono::system_clock::time_point createdAt;
  std::optional<std::chrono::system_clock::time_point> deliveredAt;
  static constexpr auto jsonFields = std::tuple{kit::Field("createdAt", &Stamped::createdAt),
                                                kit::Field("deliveredAt", &Stamped::deliveredAt, kit::OmitEmpty)};
};

TEST(JSON, TimesAsRFC3339) {
  Stamped s;
  s.createdAt = kit::ParseTime("2026-03-01T09:30:05.25Z");
  EXPECT_EQ(kit::ToJSON(s), R"({"createdAt":"2026-03-01T09:30:05.25Z"})");
  s.createdAt = kit::ZeroTime();
  s.deliveredAt = kit::ParseTime("2026-03-01T10:30:05+01:00");
  EXPECT_EQ(kit::ToJSON(s), R"({"createdAt":"0001-01-01T00:00:00Z","deliveredAt":"2026-03-01T09:30:05Z"})");
  auto back = kit::FromJSON<Stamped>(R"({"createdAt":"2026-03-01T18:30:05.5+09:00","deliveredAt":null})");
  EXPECT_EQ(kit::FormatTime(back.createdAt), "2026-03-01T09:30:05.5Z");
  EXPECT_FALSE(back.deliveredAt.has_value());
  EXPECT_THROW(kit::FromJSON<Stamped>(R"({"createdAt":"yesterday"})"), kit::Error);
  EXPECT_THROW(kit::FromJSON<Stamped>(R"({"createdAt":5})"), kit::Error);
}

TEST(JSON, BoostValueRoundTrip) {
  Inner in{"v", 9};
  auto v = kit::ToValue(in);
  EXPECT_EQ(v.at("id").as_string(), "v");
  EXPECT_EQ(kit::FromValue<Inner>(v), in);
  EXPECT_EQ(kit::WriteJSONValue(boost::json::parse("[1.0,0.5,1e300,\"<\"]")), R"([1,0.5,1e+300,"\u003c"])");
}

}  // namespace

TEST(JSON, RemoveMemberKeepsTheRestAsWritten) {
  struct {
    const char* object;
    const char* key;
    const char* want;
  } cases[] = {
      {R"({"a":1,"b":{"a":2},"c":1.50})", "a", R"({"b":{"a":2},"c":1.50})"},
      {R"({"a":1,"b":2})", "b", R"({"a":1})"},
      {R"({"a":1,"a":2,"b":3})", "a", R"({"b":3})"},
      {R"({"a":1})", "missing", R"({"a":1})"},
      {R"({ "a" : [1, 2] , "\u0062":true })", "b", R"({"a":[1, 2]})"},
      {"{}", "a", "{}"},
  };
  for (auto& c : cases) EXPECT_EQ(kit::RemoveMember(c.object, c.key), c.want) << c.object;
}

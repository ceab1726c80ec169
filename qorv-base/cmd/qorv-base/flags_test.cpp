#include "qorv-base/cmd/qorv-base/flags.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qorv::cmd {
namespace {

using V = std::vector<std::string>;

TEST(SplitFlags, SeparatesFlagsFromPositionals) {
  struct Case {
    V in, flags, positionals;
  };
  const Case cases[] = {
      // The crew's name may stand before or after its flag.
      {{"web", "--cwd", "/src"}, {"--cwd", "/src"}, {"web"}},
      {{"--cwd", "/src", "web"}, {"--cwd", "/src"}, {"web"}},
      // A value flag takes the next word whatever it looks like.
      {{"--from", "-x", "a"}, {"--from", "-x"}, {"a"}},
      {{"---to", "b", "c"}, {"---to", "b"}, {"c"}},
      {{"-by=me", "k", "t"}, {"-by=me"}, {"k", "t"}},
      {{"--model=", "x"}, {"--model="}, {"x"}},
      // A value flag with nothing behind it goes alone; the parser complains.
      {{"name", "--cwd"}, {"--cwd"}, {"name"}},
      // Switches never take the next word.
      {{"--escalate", "c", "n"}, {"--escalate"}, {"c", "n"}},
      {{"--no-escalate", "--if-needed", "x"}, {"--no-escalate", "--if-needed"}, {"x"}},
      // Unknown flags are flags; the parser refuses them.
      {{"--nope", "x"}, {"--nope"}, {"x"}},
      // "--" ends the scan and goes nowhere.
      {{"c", "--", "--by", "-", "--"}, {}, {"c", "--by", "-", "--"}},
      {{"--to", "--", "x"}, {"--to", "--"}, {"x"}},
      // Dashes alone name no flag: kept as a flag for the parser to refuse.
      {{"---", "x"}, {"---"}, {"x"}},
      // A lone dash and the empty word are positionals.
      {{"-", "", "a"}, {}, {"-", "", "a"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = splitFlags(c.in);
    EXPECT_EQ(got.flags, c.flags);
    EXPECT_EQ(got.positionals, c.positionals);
  }
}

TEST(SplitFlags, KnowsEveryValueFlag) {
  for (const char* name : {"by", "db", "to", "cwd", "hub", "log", "http", "role", "crew", "from",
                           "image", "model", "config", "effort", "listen", "vantrel", "basename",
                           "username", "heavy-model", "heavy-effort", "instructions"}) {
    auto got = splitFlags({std::string("--") + name, "v", "p"});
    EXPECT_EQ(got.flags, (V{std::string("--") + name, "v"})) << name;
    EXPECT_EQ(got.positionals, V{"p"}) << name;
  }
}

TEST(RawOutput, IndentsValidJSONAndPassesTheRestThrough) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":[true,null,"x"]})",
       "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null,\n    \"x\"\n  ]\n}\n"},
      {"[]", "[]\n"},
      {"{ }", "{}\n"},
      {R"([{},[]])", "[\n  {},\n  []\n]\n"},
      // Tokens stay as they came: number text, escapes, blanks and punctuation in strings.
      {R"({"k":1.50E+2,"s":"a, b: {c}\"\u003c"})",
       "{\n  \"k\": 1.50E+2,\n  \"s\": \"a, b: {c}\\\"\\u003c\"\n}\n"},
      // Leading white space goes, trailing white space stays.
      {" \n {\"a\" : 1}\n", "{\n  \"a\": 1\n}\n\n"},
      {"42", "42\n"},
      // An empty answer prints an empty line.
      {"", "\n"},
      // Not JSON: printed as it came.
      {"not json", "not json\n"},
      {"{\"a\":1} x", "{\"a\":1} x\n"},
      {"{\"a\":1,}", "{\"a\":1,}\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(rawOutput(in), want) << in;
}

TEST(RawOutput, KeepsDeepNestingAndNonUTF8Strings) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  auto got = indentJSON(deep);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::count(got->begin(), got->end(), '\n'), 198);  // the innermost one stays []
  EXPECT_NE(got->find("[]"), std::string::npos);
  EXPECT_TRUE(indentJSON("\"\xff\"").has_value());
}

}  // namespace
}  // namespace qorv::cmd

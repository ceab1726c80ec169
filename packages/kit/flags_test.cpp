#include "packages/kit/flags.h"

#include <gtest/gtest.h>

#include "packages/kit/error.h"

using namespace std::chrono_literals;

namespace {

// A set like a command's: one flag of each kind.
struct Cmd {
  kit::FlagSet fs{"crew add"};
  std::string out;
  std::string* cwd;
  bool* force;
  int64_t* limit;
  std::chrono::nanoseconds* wait;
  std::vector<std::string> seen;
  Cmd() {
    fs.SetOutput([this](std::string_view s) { out += s; });
    cwd = fs.String("cwd", "", "working `folder` of the crew");
    force = fs.Bool("force", false, "replace an existing crew");
    limit = fs.Int("limit", 20, "how many to list");
    wait = fs.Duration("wait", 30s, "time to wait");
    fs.Func("mcp", "an MCP server as JSON (repeatable)", [this](std::string_view v) {
      if (v.empty()) throw kit::Error("empty server");
      seen.emplace_back(v);
    });
  }
};

constexpr const char* kListing =
    "Usage of crew add:\n"
    "  -cwd folder\n"
    "    \tworking folder of the crew\n"
    "  -force\n"
    "    \treplace an existing crew\n"
    "  -limit int\n"
    "    \thow many to list (default 20)\n"
    "  -mcp value\n"
    "    \tan MCP server as JSON (repeatable)\n"
    "  -wait duration\n"
    "    \ttime to wait (default 30s)\n";

TEST(Flags, ParsesGoForms) {
  Cmd c;
  c.fs.Parse({"-cwd", "/w", "--force", "-limit=5", "--wait=1m30s", "-mcp", "{}", "--mcp={\"a\":1}", "name", "-x"});
  EXPECT_EQ(*c.cwd, "/w");
  EXPECT_TRUE(*c.force);
  EXPECT_EQ(*c.limit, 5);
  EXPECT_EQ(*c.wait, 90s);
  EXPECT_EQ(c.seen, (std::vector<std::string>{"{}", "{\"a\":1}"}));
  // Parsing stops at the first positional; what follows stays as it is.
  EXPECT_EQ(c.fs.Args(), (std::vector<std::string>{"name", "-x"}));
  EXPECT_TRUE(c.fs.IsSet("cwd"));
  EXPECT_FALSE(Cmd().fs.IsSet("cwd"));
  EXPECT_EQ(c.out, "");
}

TEST(Flags, EndMarkersAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
    std::string cwd;
    bool force;
  } cases[] = {
      {{"--", "-force"}, {"-force"}, "", false},
      {{"-force", "--", "--", "x"}, {"--", "x"}, "", true},
      {{"-", "-force"}, {"-", "-force"}, "", false},
      {{"", "-force"}, {"", "-force"}, "", false},
      {{"-cwd", "-force"}, {}, "-force", false},  // a value flag takes the next argument whatever it is
      {{"-cwd="}, {}, "", false},
      {{"-cwd=a=b"}, {}, "a=b", false},
      {{"-force=false"}, {}, "", false},
      {{"-force=T", "x"}, {"x"}, "", true},
      {{"-force", "false"}, {"false"}, "", true},  // a bool flag takes its value only after "="
      {{}, {}, "", false},
  };
  for (const auto& k : cases) {
    Cmd c;
    c.fs.Parse(k.args);
    EXPECT_EQ(c.fs.Args(), k.rest);
    EXPECT_EQ(*c.cwd, k.cwd);
    EXPECT_EQ(*c.force, k.force);
  }
}

TEST(Flags, ErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-cwd"}, "flag needs an argument: -cwd"},
      {{"--limit"}, "flag needs an argument: -limit"},
      {{"-limit", "many"}, "invalid value \"many\" for flag -limit: parse error"},
      {{"-limit=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -limit: value out of range"},
      {{"-wait", "10"}, "invalid value \"10\" for flag -wait: parse error"},
      {{"-mcp="}, "invalid value \"\" for flag -mcp: empty server"},
      {{"-force=maybe"}, "invalid boolean value \"maybe\" for -force: parse error"},
      {{"-force=\n"}, "invalid boolean value \"\\n\" for -force: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& k : cases) {
    Cmd c;
    try {
      c.fs.Parse(k.args);
      ADD_FAILURE() << k.message;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), k.message);
      EXPECT_EQ(e.kind(), kit::ErrorKind::Invalid);
      EXPECT_EQ(c.out, k.message + "\n" + kListing);
    }
  }
}

TEST(Flags, HelpPrintsUsageAndReturnsTheHelpRequest) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    Cmd c;
    try {
      c.fs.Parse({"-force", h, "-x"});
      ADD_FAILURE() << h;
    } catch (const kit::Error& e) {
      EXPECT_EQ(e.kind(), kit::ErrorKind::HelpRequested);
      EXPECT_EQ(std::string(e.what()), "flag: help requested");
      EXPECT_EQ(c.out, kListing);
    }
  }
  // A set that defines -h itself gets the flag.
  kit::FlagSet fs("x");
  bool* h = fs.Bool("h", false, "hide");
  fs.Parse({"-h"});
  EXPECT_TRUE(*h);
}

TEST(Flags, ListingMatchesGo) {
  kit::FlagSet fs("vantrel ask");
  std::string out;
  fs.SetOutput([&](std::string_view s) { out += s; });
  fs.Bool("v", false, "verbose");
  fs.Bool("json", true, "print JSON");
  fs.String("s", "", "one letter with a type");
  fs.String("image", "claude", "agent `image` to use\nsecond line");
  fs.String("q", "say \"hi\"\t", "quoted default");
  fs.Int("n", 0, "zero default hidden");
  fs.Int("tail", -1, "lines to show");
  fs.Duration("timeout", 0s, "zero duration hidden");
  fs.Duration("t", 1500ms, "one letter duration");
  fs.String("one", "x", "only one ` back quote");
  fs.Usage();
  EXPECT_EQ(out,
            "Usage of vantrel ask:\n"
            "  -image image\n"
            "    \tagent image to use\n"
            "    \tsecond line (default \"claude\")\n"
            "  -json\n"
            "    \tprint JSON (default true)\n"
            "  -n int\n"
            "    \tzero default hidden\n"
            "  -one string\n"
            "    \tonly one ` back quote (default \"x\")\n"
            "  -q string\n"
            "    \tquoted default (default \"say \\\"hi\\\"\\t\")\n"
            "  -s string\n"
            "    \tone letter with a type\n"
            "  -t duration\n"
            "    \tone letter duration (default 1.5s)\n"
            "  -tail int\n"
            "    \tlines to show (default -1)\n"
            "  -timeout duration\n"
            "    \tzero duration hidden\n"
            "  -v\tverbose\n");
  kit::FlagSet unnamed;
  std::string u;
  unnamed.SetOutput([&](std::string_view s) { u += s; });
  unnamed.Usage();
  EXPECT_EQ(u, "Usage:\n");
}

TEST(Flags, NumbersAndBooleansAsGo) {
  struct IntCase {
    const char* in;
    int64_t want;
  } ints[] = {{"0", 0}, {"42", 42}, {"-7", -7}, {"+7", 7}, {"0x1F", 31}, {"0o17", 15}, {"017", 15},
              {"0b101", 5}, {"1_000", 1000}, {"0x_1f", 31}, {"9223372036854775807", INT64_MAX},
              {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : ints) EXPECT_EQ(kit::ParseIntFlag(c.in), c.want) << c.in;
  for (const char* bad : {"", "-", "1.5", "08", "1__0", "_1", "1_", "0x", "12a", " 1"}) {
    EXPECT_THROW(kit::ParseIntFlag(bad), kit::Error) << bad;
  }
  EXPECT_THROW(kit::ParseIntFlag("9223372036854775808"), kit::Error);
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(kit::ParseBool(t));
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(kit::ParseBool(f));
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_THROW(kit::ParseBool(bad), kit::Error);
}

TEST(Flags, IntVarOfIntChecksItsRange) {
  kit::FlagSet fs("x");
  fs.SetOutput([](std::string_view) {});
  int n = 0;
  fs.IntVar(&n, "n", 3, "count");
  EXPECT_EQ(n, 3);
  EXPECT_THROW(fs.Parse({"-n", "3000000000"}), kit::Error);
  fs.Parse({"-n", "-12"});
  EXPECT_EQ(n, -12);
}

}  // namespace

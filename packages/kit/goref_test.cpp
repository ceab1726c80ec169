// Compares kit's Go-compatible texts with Go's own standard library on many generated cases.
// Skipped where Go is not installed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "packages/kit/flags.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/testing.h"

using namespace std::chrono_literals;

namespace {

std::string findGo() {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string p = (dir.empty() ? "." : dir) + "/go";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

struct Case {
  std::string op, arg, mine;
};

// Fragments that make interesting strings: ASCII, controls, bytes that are not UTF-8, runes that
// print and runes that do not (assigned long ago, so Unicode versions agree).
const std::vector<std::string> kFragments = {
    "a", "Z", " ", "\"", "\\", "'", "<", ">", "&", "\n", "\t", "\r", "\a", "\v", std::string(1, '\0'),
    "\x01", "\x1f", "\x7f", "\x80", "\xbf", "\xc0", "\xc3", "\xff", "\xed\xa0\x80", "\xf4\x90\x80\x80",
    "\xe0\x80\xaf", "\xc3\xa9", "\xed\x95\x9c", "\xc2\xa0", "\xc2\x85", "\xc2\xad", "\xe2\x80\x8b",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\xf3\xa0\x80\x81",
    "\xf4\x8f\xbf\xbf", "\xe3\x80\x80", "\xcd\xb8", "\xd8\x80", "\xe2\x80\xae", "\xee\x80\x80"};

std::string randomText(std::mt19937_64& rng, bool forJSON) {
  std::string s;
  int n = int(rng() % 8);
  for (int i = 0; i < n; i++) {
    if (rng() % 4 == 0) {
      char c = char(rng() % 256);
      if (forJSON && (c == '\b' || c == '\f')) continue;  // older Go writes these as \u0008 and \u000c
      s += c;
    } else {
      s += kFragments[rng() % kFragments.size()];
    }
  }
  return s;
}

const std::vector<std::string> kDocs = {
    R"({"a":[1,2.5,-0.5e+3,{"b":null}],"c":"x\"y\\u00e9","d":true,"e":false,"f":{}})",
    R"([[],[[]],{"":""},"\ud83d\ude00",0,-0,1E9])",
    R"(  {"k" : [ 1 , 2 ] , "m" : { "n" : "o" } }  )",
    R"("just a string")",
    "123.456e-7",
    "null",
};

std::string mutate(std::mt19937_64& rng, const std::string& doc) {
  static const std::string chars = "{}[]:,\"\\ -+.eE0123456789tfnrulasx\x01\xc3";
  std::string s = doc;
  switch (rng() % 4) {
    case 0: s.resize(rng() % (s.size() + 1)); break;
    case 1:
      if (!s.empty()) s[rng() % s.size()] = chars[rng() % chars.size()];
      break;
    case 2: s.insert(rng() % (s.size() + 1), 1, chars[rng() % chars.size()]); break;
    default:
      if (!s.empty()) s.erase(rng() % s.size(), 1);
  }
  return s;
}

struct Inner {
  std::string id;
  int64_t n = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &Inner::id), kit::Field("n", &Inner::n, kit::OmitEmpty)};
};

struct Outer {
  std::string name, cwd;
  bool archived = false;
  int32_t count = 0;
  double ratio = 0;
  std::optional<bool> escalate;
  std::vector<std::string> tags;
  std::map<std::string, int> weights;
  Inner inner;
  std::optional<Inner> extra;
  std::vector<Inner> list;
  kit::RawJSON params;
  std::string caseName;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Outer::name),         kit::Field("cwd", &Outer::cwd, kit::OmitEmpty),
      kit::Field("archived", &Outer::archived, kit::OmitEmpty), kit::Field("count", &Outer::count, kit::OmitEmpty),
      kit::Field("ratio", &Outer::ratio, kit::OmitEmpty),       kit::Field("escalate", &Outer::escalate, kit::OmitEmpty),
      kit::Field("tags", &Outer::tags, kit::OmitEmpty),         kit::Field("weights", &Outer::weights, kit::OmitEmpty),
      kit::Field("inner", &Outer::inner, kit::OmitEmpty),       kit::Field("extra", &Outer::extra, kit::OmitEmpty),
      kit::Field("list", &Outer::list, kit::OmitEmpty),         kit::Field("params", &Outer::params, kit::OmitEmpty),
      kit::Field("case", &Outer::caseName, kit::OmitEmpty)};
};

// A JSON object of random members: known names in several cases, unknown ones, duplicates, and
// values of every kind, so that type errors, nulls and merging all come up.
std::string randomRecord(std::mt19937_64& rng) {
  static const std::vector<std::string> keys = {
      "name", "NAME", "Name", "cwd", "Cwd", "archived", "count", "ratio", "escalate", "tags", "weights", "inner",
      "INNER", "extra", "list", "params", "bogus", "case", "ca\u017fe", "\u017fomething", "caſe", "Kase"};
  static const std::vector<std::string> values = {
      "\"s\"", "\"<&>\\u00e9\"", "1", "-2", "1.5", "1e2", "99999999999", "true", "false", "null", "[]", "{}",
      "[\"a\",\"b\"]", "{\"id\":\"x\",\"n\":3}", "{\"ID\":\"y\"}", "[{\"id\":\"z\",\"n\":1},{\"n\":2}]",
      "[{\"id\":\"w\"}]", "{\"a\":1,\"b\":2}", "{\"a\":null}", "[1, {\"k\" : null}]", "1e400", "{\"id\":1}"};
  std::string s = "{";
  int n = int(rng() % 6);
  for (int i = 0; i < n; i++) {
    if (i) s += ",";
    s += "\"" + keys[rng() % keys.size()] + "\":" + values[rng() % values.size()];
  }
  s += "}";
  if (rng() % 8 == 0) s += " trailing";
  return s;
}

std::string recordAnswer(const std::string& doc, bool strict) {
  try {
    kit::DecodeOptions o = kit::StrictBody;
    o.disallowUnknown = strict;
    return kit::ToJSON(kit::FromJSON<Outer>(doc, o));
  } catch (const kit::Error&) {
    return "err";
  }
}

std::string flagsAnswer(const std::vector<std::string>& args) {
  kit::FlagSet fs("crew add");
  std::string out;
  fs.SetOutput([&](std::string_view s) { out += s; });
  std::string* cwd = fs.String("cwd", "", "working `folder` of the crew");
  bool* force = fs.Bool("force", false, "replace an existing crew");
  int64_t* limit = fs.Int("limit", 20, "how many to list");
  auto* wait = fs.Duration("wait", 30s, "time to wait");
  std::vector<std::string> seen;
  fs.Func("mcp", "an MCP server as JSON (repeatable)", [&](std::string_view v) {
    if (v.empty()) throw kit::Error("empty server");
    seen.emplace_back(v);
  });
  std::string err = "<nil>";
  try {
    fs.Parse(args);
  } catch (const kit::Error& e) {
    err = e.what();
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++) s += (i ? std::string(1, '\0') : "") + v[i];
    return s;
  };
  return out + "|err=" + err + "|args=" + join(fs.Args()) + "|cwd=" + *cwd + "|force=" + (*force ? "true" : "false") +
         "|limit=" + std::to_string(*limit) + "|wait=" + std::to_string(wait->count()) + "|mcp=" + join(seen);
}

std::vector<Case> buildCases() {
  std::mt19937_64 rng(20241221);
  std::vector<Case> cases;
  auto add = [&](std::string op, std::string arg, std::string mine) {
    cases.push_back({std::move(op), std::move(arg), std::move(mine)});
  };
  for (int i = 0; i < 400; i++) {
    auto s = randomText(rng, false);
    add("quote", s, kit::Quote(s));
    auto j = randomText(rng, true);
    add("jstr", j, kit::ToJSON(j));
  }
  std::vector<int64_t> durs = {0, 1, 999, 1000, 1001, 999999, 1000000, 999999999, 1000000000, 59999999999,
                               60000000000, 3599999999999, 3600000000000, INT64_MAX, INT64_MIN, -1, -1000};
  for (int i = 0; i < 300; i++) durs.push_back(int64_t(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1));
  for (auto d : durs) add("dur", std::to_string(d), kit::FormatDuration(std::chrono::nanoseconds(d)));

  static const std::vector<std::string> durTokens = {"1", "0", ".", "5", "12", "h", "m", "s", "ms", "us",
                                                     "\xc2\xb5s", "ns", "-", "+", "x", ".5", "e", "9999999999"};
  for (int i = 0; i < 300; i++) {
    std::string s;
    for (int n = int(rng() % 5); n > 0; n--) s += durTokens[rng() % durTokens.size()];
    std::string mine;
    try {
      mine = std::to_string(kit::ParseDuration(s).count());
    } catch (const kit::Error& e) {
      mine = std::string("err:") + e.what();
    }
    add("pdur", s, mine);
  }

  std::vector<double> floats = {0, 1, -1, 0.1, 1.5, 1e21, 9.999999999999999e20, 1e20, 1e-6, 9.99999e-7, 1e-7,
                                5e-324, 1.7976931348623157e308, 123456789.125, 0.000123, 100, 1e100};
  for (int i = 0; i < 300; i++) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    floats.push_back(d);
    floats.push_back(double(int64_t(rng() % 2000000) - 1000000) / std::pow(10.0, double(rng() % 12)));
  }
  for (double f : floats) {
    uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(bits));
    std::string mine;
    try {
      mine = kit::ToJSON(f);
    } catch (const kit::Error&) {
      mine = "err";
    }
    add("float", hex, mine);
  }

  std::vector<std::string> docs = kDocs;
  for (int i = 0; i < 600; i++) docs.push_back(mutate(rng, kDocs[rng() % kDocs.size()]));
  for (const auto& d : docs) {
    std::string mine = "ok";
    try {
      kit::ValidateJSON(d);
    } catch (const kit::Error& e) {
      mine = e.what();
    }
    add("jerr", d, mine);
    std::string ind;
    try {
      ind = kit::IndentJSON(d);
    } catch (const kit::Error&) {
      ind = "err";
    }
    add("jindent", d, ind);
  }

  for (int i = 0; i < 600; i++) {
    auto doc = randomRecord(rng);
    add("rec", doc, recordAnswer(doc, false));
    add("recstrict", doc, recordAnswer(doc, true));
  }

  for (int i = 0; i < 200; i++) {
    int64_t ns = int64_t(rng() >> 2) * (rng() % 2 ? 1 : -1);
    if (i % 3 == 0) ns -= ns % 1000000000;
    if (i % 3 == 1) ns -= ns % 1000;
    add("time", std::to_string(ns),
        kit::FormatTime(std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns))));
  }

  static const std::vector<std::string> times = {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30.123456789+02:00",
                                                 "1999-12-31T23:59:59.5-11:30", "2000-02-29T00:00:00,25Z"};
  static const std::string timeChars = "0123456789-:TZz+.,t ";
  for (int i = 0; i < 400; i++) {
    std::string s = times[rng() % times.size()];
    switch (rng() % 3) {
      // The year stays: Go reads years a time_point cannot hold.
      case 0: s[4 + rng() % (s.size() - 4)] = timeChars[rng() % timeChars.size()]; break;
      case 1: s.erase(4 + rng() % (s.size() - 4), 1); break;
      default: break;
    }
    std::string mine;
    try {
      mine = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(kit::ParseTime(s).time_since_epoch()).count());
    } catch (const kit::Error&) {
      mine = "err";
    }
    add("ptime", s, mine);
  }

  static const std::vector<std::string> flagTokens = {
      "-cwd", "--cwd=x", "-force", "--force", "-force=false", "-force=maybe", "-force=", "-limit", "5", "x",
      "--", "-", "", "-h", "-help", "--help", "-x", "---x", "-=x", "-limit=0x10", "-limit=1_0", "-limit=08",
      "-wait", "1m", "-wait=bad", "-wait=1h2m", "-mcp", "-mcp=", "--mcp={}", "-cwd=", "-limit=-3", "-FORCE"};
  for (int i = 0; i < 500; i++) {
    std::vector<std::string> args;
    for (int n = int(rng() % 6); n > 0; n--) args.push_back(flagTokens[rng() % flagTokens.size()]);
    std::string arg;
    for (size_t k = 0; k < args.size(); k++) arg += (k ? "," : "") + std::string(".") + kit::HexEncode(args[k]);
    add("flags", arg, flagsAnswer(args));
  }
  return cases;
}

TEST(GoReference, TextsMatchGoStandardLibrary) {
  std::string go = findGo();
  if (go.empty()) GTEST_SKIP() << "go is not installed";
  kit::testing::TempDir tmp("kitgo");
  const std::string& dir = tmp.path();
  auto cases = buildCases();
  std::string req;
  for (const auto& c : cases) req += c.op + " " + kit::HexEncode(c.arg) + "\n";
  kit::WriteFileAtomic(dir + "/req", req);
  std::string cache = std::getenv("GOCACHE") ? "" : "GOCACHE='" + dir + "/cache' ";
  if (std::getenv("HOME")) cache.clear();
  std::string cmd = "cd '" + dir + "' && env -u GOFLAGS GO111MODULE=auto " + cache + "'" + go + "' run '" +
                    KIT_TESTDATA "/goref/main.go' < req > resp 2> err";
  int rc = std::system(cmd.c_str());
  std::string resp = kit::Exists(dir + "/resp") ? kit::ReadFile(dir + "/resp") : "";
  std::string err = kit::Exists(dir + "/err") ? kit::ReadFile(dir + "/err") : "";
  ASSERT_EQ(rc, 0) << err;

  std::stringstream lines(resp);
  std::string line;
  size_t i = 0, mismatches = 0;
  while (std::getline(lines, line) && i < cases.size()) {
    const auto& c = cases[i++];
    std::string want = kit::HexDecode(line);
    if (want != c.mine && ++mismatches <= 20) {
      ADD_FAILURE() << c.op << " " << kit::Quote(c.arg) << "\n  go:   " << kit::Quote(want)
                    << "\n  kit:  " << kit::Quote(c.mine);
    }
  }
  EXPECT_EQ(i, cases.size()) << "go answered fewer lines";
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace

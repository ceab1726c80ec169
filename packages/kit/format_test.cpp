#include "packages/kit/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "packages/kit/error.h"
#include "packages/kit/strings.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

TEST(Quote, MatchesGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xed\x95\x9c", "\"caf\xc3\xa9 \xed\x95\x9c\""},  // printable runes kept
      {"\xff", R"("\xff")"},                                          // not UTF-8
      {"a\xc3", R"("a\xc3")"},                                        // cut short
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                          // a surrogate is not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},                                  // overlong
      {"\xc2\xa0", R"("\u00a0")"},                                    // no-break space
      {"\xc2\x85", R"("\u0085")"},                                    // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},                                // zero-width space (Cf)
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                           // U+FFFD itself prints
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                        // language tag (Cf)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                   // emoji
      {"'", R"("'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::Quote(c.in), c.want) << c.want;
}

TEST(FormatDuration, MatchesGo) {
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\xc2\xb5s"},
      {500us, "500\xc2\xb5s"},
      {1234567ns, "1.234567ms"},
      {1234us, "1.234ms"},
      {1500ms, "1.5s"},
      {30s, "30s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {16min, "16m0s"},
      {2h, "2h0m0s"},
      {2h + 3min + 4s + 5ms, "2h3m4.005s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::FormatDuration(c.d), c.want) << c.d.count();
}

TEST(ParseDuration, AcceptsGoSyntax) {
  struct Case {
    const char* in;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},           {"30s", 30s},         {"1m30s", 90s},         {"1h", 1h},
      {"1.5h", 90min},      {"-1.5s", -1500ms},   {"+2ms", 2ms},          {"300ms", 300ms},
      {"1us", 1us},         {"1\xc2\xb5s", 1us},  {"1\xce\xbcs", 1us},    {".5s", 500ms},
      {"1.s", 1s},          {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::ParseDuration(c.in), c.want) << c.in;
}

TEST(ParseDuration, RefusesWithGoTexts) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-", R"(time: invalid duration "-")"},
      {"9999999999h", R"(time: invalid duration "9999999999h")"},
  };
  for (const auto& c : cases) {
    try {
      kit::ParseDuration(c.in);
      ADD_FAILURE() << c.in;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return system_clock::time_point(duration_cast<system_clock::duration>(
      (sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}).time_since_epoch() +
      nanoseconds{ns}));
}

TEST(FormatTime, RFC3339InUTCWithTrimmedFraction) {
  struct Case {
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {at(2024, 5, 1, 10, 20, 30), "2024-05-01T10:20:30Z"},
      {at(2024, 5, 1, 10, 20, 30, 500000000), "2024-05-01T10:20:30.5Z"},
      {at(2024, 5, 1, 10, 20, 30, 123456789), "2024-05-01T10:20:30.123456789Z"},
      {at(2024, 5, 1, 10, 20, 30, 120), "2024-05-01T10:20:30.00000012Z"},
      {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 900000000), "1969-12-31T23:59:59.9Z"},
      {at(2000, 2, 29, 23, 59, 59), "2000-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::FormatTime(c.t), c.want);
}

TEST(ParseTime, ReadsOffsetsAndFractions) {
  struct Case {
    const char* in;
    system_clock::time_point want;
  } cases[] = {
      {"2024-05-01T10:20:30Z", at(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01T10:20:30.5Z", at(2024, 5, 1, 10, 20, 30, 500000000)},
      {"2024-05-01T12:20:30.123456789+02:00", at(2024, 5, 1, 10, 20, 30, 123456789)},
      {"2024-05-01T05:50:30-04:30", at(2024, 5, 1, 10, 20, 30)},
      {"2024-12-31T23:30:00-01:00", at(2025, 1, 1, 0, 30, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::ParseTime(c.in), c.want) << c.in;
  // What FormatTime writes reads back unchanged.
  auto t = at(2031, 7, 9, 1, 2, 3, 40);
  EXPECT_EQ(kit::ParseTime(kit::FormatTime(t)), t);
}

TEST(FormatTime, ZeroTimeAndOffsets) {
  EXPECT_EQ(kit::FormatTime(kit::ZeroTime()), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(kit::IsZeroTime(kit::ParseTime("0001-01-01T00:00:00Z")));
  EXPECT_THROW(kit::ParseTime("0001-01-02T00:00:00Z"), kit::Error);
  EXPECT_THROW(kit::ParseTime("9999-01-01T00:00:00Z"), kit::Error);
  auto t = at(2024, 5, 1, 10, 20, 30, 250000000);
  struct Case {
    int offset;
    bool fraction;
    const char* want;
  } cases[] = {
      {0, false, "2024-05-01T10:20:30Z"},
      {0, true, "2024-05-01T10:20:30.25Z"},
      {3600 * 9, false, "2024-05-01T19:20:30+09:00"},
      {-(4 * 3600 + 30 * 60), true, "2024-05-01T05:50:30.25-04:30"},
      {-11 * 3600, false, "2024-04-30T23:20:30-11:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::FormatTimeAt(t, c.offset, c.fraction), c.want);
    EXPECT_EQ(kit::ParseTime(c.want), c.fraction ? t : at(2024, 5, 1, 10, 20, 30));
  }
  // The local form names the machine's own offset; here it must at least read back.
  EXPECT_EQ(kit::ParseTime(kit::FormatLocalTime(t, true)), t);
}

TEST(ParseTime, RefusesOtherForms) {
  for (const char* in : {"", "2024-05-01", "2024-05-01 10:20:30Z", "2024-05-01T10:20:30", "2024-13-01T00:00:00Z",
                         "2024-02-30T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:20:30.Z",
                         "2024-05-01T10:20:30+0200", "2024-05-01T10:20:30Zjunk", "x024-05-01T10:20:30Z"}) {
    try {
      kit::ParseTime(in);
      ADD_FAILURE() << in;
    } catch (const kit::Error& e) {
      EXPECT_EQ(e.kind(), kit::ErrorKind::Invalid);
      EXPECT_NE(std::string(e.what()).find("parsing time \""), std::string::npos) << e.what();
    }
  }
}

}  // namespace

TEST(CutUTF8, EndsAtAWholeCharacter) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"가나다", 3, "가"},
      {"가나다", 5, "가"},
      {"가나다", 6, "가나"},
      {"a\xffz", 2, "a\xff"},
      {"😀x", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::CutUTF8(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(ValidUTF8, DropsBrokenBytes) {
  EXPECT_EQ(kit::ValidUTF8("ok"), "ok");
  EXPECT_EQ(kit::ValidUTF8("가\xea\xb0"), "가");
  EXPECT_EQ(kit::ValidUTF8("\xff" "a\xc3(b\xef\xbf\xbd"), "a(b\xef\xbf\xbd");
}

TEST(ToLower, LowersEveryScript) {
  EXPECT_EQ(kit::ToLower("I Don't KNOW"), "i don't know");
  EXPECT_EQ(kit::ToLower("ÄÖÜ ΣΑΣ Привет"), "äöü σασ привет");
  EXPECT_EQ(kit::ToLower("코드 CODE"), "코드 code");
  EXPECT_EQ(kit::ToLower("A\xff" "B"), "a\xff" "b");
}

TEST(EqualFold, IgnoresCaseInEveryScript) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"Content-Length:", "content-length:", true},
      {"GPT-5 Mini", "gpt-5 mini", true},
      {"ÄÖÜ ΣΑΣ", "äöü σας", true},  // final sigma folds with the others
      {"Привет", "ПРИВЕТ", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"", "", true},
      {"k", "\u212a", true},  // the Kelvin sign
  };
  for (const auto& c : cases) EXPECT_EQ(kit::EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Fields, SplitsAtUnicodeWhiteSpace) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(kit::Fields("  two   words \t\n"), (Words{"two", "words"}));
  EXPECT_EQ(kit::Fields("a\u00a0b\u3000c\u2028d"), (Words{"a", "b", "c", "d"}));
  EXPECT_EQ(kit::Fields(" \t "), Words{});
  EXPECT_EQ(kit::CollapseSpace("  강  아지 \n dog  "), "강 아지 dog");
  EXPECT_EQ(kit::CollapseSpace("a\xff b"), "a\xff b");
  EXPECT_EQ(kit::RuneCount("가나a\xff"), 4u);
  // Trimmed as Go's strings.TrimSpace: Unicode white space at the ends only.
  EXPECT_EQ(kit::TrimUnicodeSpace("\u3000\u00a0 note \t\u3000"), "note");
  EXPECT_EQ(kit::TrimUnicodeSpace("\u3000\u00a0\u2028"), "");
  EXPECT_EQ(kit::TrimUnicodeSpace(" a\u3000b\xff "), "a\u3000b\xff");
}

TEST(ParseDigits, WholeNumbersAsAtoiReadsThem) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {{"2", 2}, {"0000000002", 2}, {"00000000000000000000007", 7}, {"2147483647", 2147483647},
               {"2147483648", std::nullopt}, {"", std::nullopt}, {"-3", std::nullopt}, {"+3", std::nullopt},
               {"1e3", std::nullopt}, {" 4", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(kit::ParseDigits(c.text, 2147483647), c.want) << c.text;
}

TEST(FormatFloat, WritesWhatGosPercentVWrites) {
  // Texts from Go's fmt.Sprint(float64(...)).
  struct Case {
    double v;
    const char* go;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456.789, "123456.789"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1e-7, "-1e-07"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::FormatFloat(c.v), c.go) << c.go;
}

TEST(FormatLayout, WritesGoLayouts) {
  using namespace std::chrono;
  // 2006-01-02T15:04:05.012300Z, Monday.
  auto t = sys_days{year{2006} / January / 2} + 15h + 4min + 5s + 12300us;
  struct Case {
    const char* layout;
    const char* text;
  } cases[] = {
      {"2006-01-02T15:04:05", "2006-01-02T15:04:05"},
      {"2006/01/02 15:04:05", "2006/01/02 15:04:05"},
      {"20060102-150405", "20060102-150405"},
      {"2006-01-02 15:04", "2006-01-02 15:04"},
      {"Mon Jan _2 3:4:5 PM 06", "Mon Jan  2 3:4:5 PM 06"},
      {"Monday, January 2 pm", "Monday, January 2 pm"},
      {"15:04:05.000", "15:04:05.012"},
      {"15:04:05.000000000", "15:04:05.012300000"},
      {"15:04:05.999999999", "15:04:05.0123"},
      {"05,99", "05,01"},
      {"Z07:00 Z0700 -07:00 -0700 -07 MST", "Z Z +00:00 +0000 +00 UTC"},
      {"05.09", "05.09"},  // a digit after the zero: no fraction
  };
  for (const auto& c : cases) EXPECT_EQ(kit::FormatLayout(system_clock::time_point(t), c.layout), c.text) << c.layout;
  auto morning = sys_days{year{2024} / December / 31} + 0h + 7min;
  EXPECT_EQ(kit::FormatLayout(system_clock::time_point(morning), "3:04PM Jan 2"), "12:07AM Dec 31");
  EXPECT_EQ(kit::FormatLayout(system_clock::time_point(morning), "15:04:05.999"), "00:07:00");
}

TEST(Strings, CutsAtWholeCharacters) {
  struct Case {
    std::string_view s;
    size_t n;
    std::string_view head, tail;
  } cases[] = {
      {"abc", 5, "abc", "abc"},
      {"abc", 2, "ab", "bc"},
      {"a\u00e9b", 2, "a", "b"},        // é is two bytes
      {"\u20ac\u20ac", 4, "\u20ac", "\u20ac"},  // € is three
      {"x\U0001F600", 4, "x", "\U0001F600"},
      {"x\U0001F600", 3, "x", ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::CutUTF8(c.s, c.n), c.head) << c.s << " " << c.n;
    EXPECT_EQ(kit::TailUTF8(c.s, c.n), c.tail) << c.s << " " << c.n;
  }
}

#include "packages/kit/jsonrpc/splitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace kit::jsonrpc {
namespace {

struct Split {
  std::vector<std::string> values, garbage;
};

Split feed(const std::vector<std::string>& reads) {
  Split out;
  Splitter s([&](std::string v) { out.values.push_back(std::move(v)); },
                       [&](std::string g) { out.garbage.push_back(std::move(g)); });
  for (auto& r : reads) s.Feed(r);
  s.Finish();
  return out;
}

TEST(Splitter, FindsValuesWhereverTheyEnd) {
  struct Case {
    std::string what;
    std::vector<std::string> reads;
    std::vector<std::string> values;
    std::vector<std::string> garbage;
  };
  std::vector<Case> cases = {
      {"one per line", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, {}},
      {"several in one read, no newlines", {"{\"a\":1}{\"b\":2} [3]"}, {"{\"a\":1}", "{\"b\":2}", "[3]"}, {}},
      {"split across reads", {"{\"met", "hod\":\"x\",\"p\":{\"q\"", ":[1,2]}}\n"}, {"{\"method\":\"x\",\"p\":{\"q\":[1,2]}}"}, {}},
      {"byte by byte", {"{", "\"", "a", "\"", ":", "1", "}"}, {"{\"a\":1}"}, {}},
      {"braces and newlines inside strings", {"{\"t\":\"}{\\n\\\"\"}\n"}, {"{\"t\":\"}{\\n\\\"\"}"}, {}},
      {"a value over several lines keeps its bytes", {"{\n  \"a\": 1\n}\n"}, {"{\n  \"a\": 1\n}"}, {}},
      {"garbage line between values", {"{\"a\":1}\nnpm WARN something\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, {"npm WARN something"}},
      {"garbage split across reads", {"hel", "lo wor", "ld\n{\"b\":2}"}, {"{\"b\":2}"}, {"hello world"}},
      {"broken value skips to the line end", {"{\"a\": oops}\n{\"b\":2}\n"}, {"{\"b\":2}"}, {"{\"a\": oops}"}},
      {"a number at the very end", {"{} 42"}, {"{}", "42"}, {}},
      {"an unfinished value at the end", {"{\"a\":1}\n{\"b\":"}, {"{\"a\":1}"}, {"{\"b\":"}},
      {"blank lines and carriage returns", {"\r\n\n{\"a\":1}\r\n\r\n"}, {"{\"a\":1}"}, {}},
  };
  for (auto& c : cases) {
    auto got = feed(c.reads);
    EXPECT_EQ(got.values, c.values) << c.what;
    EXPECT_EQ(got.garbage, c.garbage) << c.what;
  }
}

// A value past the limit streams by without being kept; what follows it is split as before.
TEST(Splitter, SkipsValuesPastTheLimitWithoutHoldingThem) {
  std::vector<std::string> values;
  std::vector<size_t> tooLarge;
  Splitter s([&](std::string v) { values.push_back(std::move(v)); }, nullptr, 20,
             [&](size_t n) { tooLarge.push_back(n); });
  std::string big = "{\"a\":\"" + std::string(100, 'x') + "\"}";
  // In small reads, so that the limit is crossed inside a value.
  std::string all = "{\"id\":1}\n" + big + "\n{\"id\":2} " + big;
  for (size_t i = 0; i < all.size(); i += 7) s.Feed(std::string_view(all).substr(i, 7));
  s.Finish();
  EXPECT_EQ(values, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}"}));
  // Sizes as read: white space after a value may count with it.
  ASSERT_EQ(tooLarge.size(), 2u);
  for (auto n : tooLarge) EXPECT_TRUE(n >= big.size() && n <= big.size() + 1) << n;
}

TEST(Splitter, KeepsOnlyTheHeadOfSkippedText) {
  std::vector<std::string> garbage;
  Splitter s([](std::string) {}, [&](std::string g) { garbage.push_back(std::move(g)); });
  std::string line = "not json " + std::string(1 << 20, 'z');
  for (size_t i = 0; i < line.size(); i += 4096) s.Feed(std::string_view(line).substr(i, 4096));
  s.Feed("\n");
  s.Finish();
  ASSERT_EQ(garbage.size(), 1u);
  EXPECT_EQ(garbage[0], line.substr(0, Splitter::kGarbageKept));
}

}  // namespace
}  // namespace kit::jsonrpc

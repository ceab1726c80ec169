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

}  // namespace
}  // namespace kit::jsonrpc

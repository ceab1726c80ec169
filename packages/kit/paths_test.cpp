#include "packages/kit/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanPath, LikeALexicalClean) {
  struct {
    const char* in;
    char sep;
    const char* want;
  } cases[] = {
      {"", '/', "."},         {"/a//b/./c/", '/', "/a/b/c"}, {"/a/../..", '/', "/"},
      {"a/../../b", '/', "../b"}, {"/", '/', "/"},            {"./", '/', "."},
      {"a/b/..", '/', "a"},   {"C:\\x\\..\\y", '\\', "C:\\y"}, {"\\\\a\\.\\b", '\\', "\\a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::CleanPath(c.in, c.sep), c.want) << c.in;
}

}  // namespace

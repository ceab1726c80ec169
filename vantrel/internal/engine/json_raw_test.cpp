#include "vantrel/internal/engine/json_raw.h"

#include <gtest/gtest.h>

namespace vantrel::engine {
namespace {

TEST(RawJSON, MembersAndElementsKeepTheirText) {
  auto m = ObjectMembers(" { \"a\" : 1.50 , \"b\\\"q\":{\"x\":[1, 2]},\"c\":\"}\" } ");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"a", "1.50"}));
  EXPECT_EQ(m[1], (std::pair<std::string, std::string>{"b\"q", "{\"x\":[1, 2]}"}));
  EXPECT_EQ(m[2].second, "\"}\"");
  EXPECT_EQ(ArrayElements("[ 1e6, {\"a\":[]} ,null]"), (std::vector<std::string>{"1e6", "{\"a\":[]}", "null"}));
  EXPECT_TRUE(ArrayElements("[]").empty());
  EXPECT_THROW(ObjectMembers("[1]"), std::exception);
  EXPECT_THROW(ArrayElements("{}"), std::exception);
  EXPECT_THROW(ObjectMembers("{\"a\":"), std::exception);
}

}  // namespace
}  // namespace vantrel::engine

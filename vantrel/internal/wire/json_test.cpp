#include "vantrel/internal/wire/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::wire {
namespace {

TEST(RequestID, KeysOfIdsMatchAcrossTheirForms) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"7", "7"},          {"\"7\"", "7"},       {"\"abc\"", "abc"},   {"1000000", "1e+06"}, {"999999", "999999"},
      {"1.5", "1.5"},      {"-3", "-3"},         {"0.0001", "0.0001"}, {"0.00001", "1e-05"}, {"1234567", "1.234567e+06"},
      {"0", "0"},          {"{\"a\":1}", "{\"a\":1}"},               {"not json", "not json"}, {"", ""},
  };
  for (auto& [raw, key] : cases) EXPECT_EQ(requestID(raw), key) << raw;
}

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

TEST(RawMembers, AreReadAndRewrittenInPlace) {
  std::string obj = R"({"sessionId": "old", "n": 1.50, "nested": {"sessionId": "inner"}})";
  EXPECT_EQ(*RawMember(obj, "n"), "1.50");
  EXPECT_EQ(*StringValue(*RawMember(obj, "sessionId")), "old");
  EXPECT_FALSE(RawMember(obj, "missing"));
  EXPECT_EQ(SetMember(obj, "sessionId", "\"new\""), R"({"sessionId":"new","n":1.50,"nested":{"sessionId": "inner"}})");
  EXPECT_EQ(SetMember("{}", "sessionId", "\"s\""), R"({"sessionId":"s"})");
  EXPECT_EQ(RawElements(R"([1, "a,b", {"c": [2]}])")->size(), 3u);
  EXPECT_FALSE(RawElements("{}"));

  struct Case {
    std::string reply;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {R"({"id":1,"result":{}})", std::nullopt},
      {R"({"id":1,"error":null,"result":{}})", std::nullopt},
      {R"({"id":1,"error":{"code":-1,"message":"m","data":{"details":"d"}}})", "d"},
      {R"({"id":1,"error":{"code":-1,"message":"m","data":{"details":""}}})", "m"},
      {R"({"id":1,"error":{"code":-1,"message":""}})", "the agent refused the session"},
      {R"({"id":1,"error":{"code":-1}})", "the agent refused the session"},
  };
  for (auto& c : cases) EXPECT_EQ(ReplyError(c.reply), c.want) << c.reply;
}

}  // namespace
}  // namespace vantrel::wire

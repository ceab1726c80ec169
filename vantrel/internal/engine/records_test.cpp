#include "vantrel/internal/engine/records.h"

#include <gtest/gtest.h>

#include "vantrel/internal/engine/json_raw.h"

namespace vantrel::engine {
namespace {

TEST(RequestID, KeysOfIdsMatchAcrossTheirForms) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"7", "7"},          {"\"7\"", "7"},       {"\"abc\"", "abc"},   {"1000000", "1e+06"}, {"999999", "999999"},
      {"1.5", "1.5"},      {"-3", "-3"},         {"0.0001", "0.0001"}, {"0.00001", "1e-05"}, {"1234567", "1.234567e+06"},
      {"0", "0"},          {"{\"a\":1}", "{\"a\":1}"},               {"not json", "not json"}, {"", ""},
  };
  for (auto& [raw, key] : cases) EXPECT_EQ(requestID(raw), key) << raw;
}

TEST(Records, JSONFormsKeepRawTextAndTheirOmitRules) {
  Instance inst;
  inst.name = "a";
  inst.image = "claude";
  inst.sessionId = "s";
  inst.cwd = "/w";
  inst.state = "running";
  inst.createdAt = Time(std::chrono::seconds(1700000000));
  inst.turn = "idle";
  EXPECT_EQ(ToJSON(inst),
            R"({"name":"a","image":"claude","sessionId":"s","cwd":"/w","state":"running","createdAt":"2023-11-14T22:13:20Z",)"
            R"("turn":"idle","queueDepth":0,"pendingRequests":0,"loadSession":false,"autoApprove":false,"autoRemove":false})");
  inst.promptCapabilities = {{"image", true}};
  inst.modes = R"({"currentModeId": "x"})";
  inst.configOptions = "[1.0, 2E3]";
  auto text = ToJSON(inst);
  EXPECT_NE(text.find(R"("promptCapabilities":{"image":true},"loadSession":false,"modes":{"currentModeId":"x"},"configOptions":[1.0,2E3])"),
            std::string::npos)
      << text;

  InstanceSnapshot snap;
  snap.name = "a";
  snap.turn = "idle";
  EXPECT_EQ(ToJSON(snap), R"({"name":"a","turn":"idle","queue":[],"pendingRequests":[],"lastSequence":0,"promptCapabilities":{},"autoApprove":false})");

  // An event is one line whatever white space the agent wrote.
  JournalEvent ev{3, "a", MakeMessage("{\"method\": \"x\",\n \"params\": {\"t\": \"a b\\n\"}}")};
  EXPECT_EQ(ToJSON(ev), R"({"sequence":3,"instance":"a","payload":{"method":"x","params":{"t":"a b\n"}}})");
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
}  // namespace vantrel::engine

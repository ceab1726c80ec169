#include "qorv-base/internal/vantrel/records.h"

#include <gtest/gtest.h>

namespace {

using namespace qorv::vantrel;

TEST(Records, CreateRequestKeepsOrderAndPassesServersThrough) {
  CreateRequest r;
  r.name = "qorv_main_core";
  r.image = "claude";
  r.cwd = "/home/a \"b\"";
  EXPECT_EQ(EncodeCreateRequest(r), R"({"name":"qorv_main_core","image":"claude","cwd":"/home/a \"b\""})");
  r.environment = {{"B", "2"}, {"A", "1"}};
  r.mcpServers = {R"({"name":"qorv-base","command":"/x","args":["mcp"],"n":1.5})"};
  EXPECT_EQ(EncodeCreateRequest(r),
            R"({"name":"qorv_main_core","image":"claude","cwd":"/home/a \"b\"","environment":{"A":"1","B":"2"},)"
            R"("mcpServers":[{"name":"qorv-base","command":"/x","args":["mcp"],"n":1.5}]})");
}

TEST(Records, ErrorMessages) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"", ""},
      {"  \n ", ""},
      {"  word \n", "word"},
      {R"({"message":"instance \"x\" not found"})", "instance \"x\" not found"},
      {R"({"message":""})", R"({"message":""})"},
      {R"({"message":5})", R"({"message":5})"},
      {R"(["message"])", R"(["message"])"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ReadMessage(c.body), c.want) << c.body;
    Error e(400, ReadMessage(c.body));
    EXPECT_EQ(std::string(e.what()), c.want.empty() ? "vantrel answered 400" : c.want) << c.body;
  }
  kit::Error wrapped = kit::Wrap("create", std::make_exception_ptr(Error(409, "instance \"x\" already exists")));
  EXPECT_EQ(StatusOf(wrapped), 409);
  EXPECT_EQ(StatusOf(kit::Error("plain")), 0);
}

TEST(Records, DecodesTheMembersItReads) {
  auto s = DecodeSnapshot(R"({"name":"i","configOptions":[{"id":"model","currentValue":"x"}],"lastSequence":41,)"
                          R"("turn":"running","queue":[{"id":"turn-1"},{"id":"turn-2"}],"promptCapabilities":{"image":true,"audio":false},"extra":1})");
  EXPECT_EQ(s.name, "i");
  EXPECT_EQ(s.configOptions, R"([{"id":"model","currentValue":"x"}])");
  EXPECT_EQ(s.lastSequence, 41);
  EXPECT_EQ(s.turn, "running");
  EXPECT_EQ(s.queue.size(), 2u);
  EXPECT_TRUE(s.promptCapabilities["image"]);
  EXPECT_FALSE(s.promptCapabilities["audio"]);

  auto list = DecodeInstances(R"([{"name":"a","image":"codex","sessionId":"s","cwd":"/w","state":"running","turn":"idle","queue":3}])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].image, "codex");
  EXPECT_EQ(list[0].turn, "idle");

  for (const char* bad : {"", "{", "[1]", R"({"name":3})", R"({"lastSequence":"x"})"}) {
    try {
      DecodeSnapshot(bad);
      DecodeInstances(bad);
      ADD_FAILURE() << bad;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid vantrel response: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace

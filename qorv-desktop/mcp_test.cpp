#include "qorv-desktop/mcp.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "qorv-desktop/testing_test.h"

namespace qorv::desktop {
namespace {

class recordCaller : public Caller {
 public:
  std::string Call(const std::string& name, const std::string& arguments) override {
    calls.push_back(name + " " + arguments);
    return R"({"content":[{"type":"text","text":"OK"}]})";
  }
  std::vector<std::string> calls;
};

TEST(MCP, AnswersEachMethod) {
  recordCaller caller;
  struct {
    const char* line;
    const char* want;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":"a b","method":"ping"})", R"({"jsonrpc":"2.0","id":"a b","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"method":"notifications/initialized"})", ""},
      {"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"id":3,"method":5})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"id":3,"method":"resources/list"})", R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"id":4,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"qorv-win-desktop","version":"0.1.0"}}})"},
      {R"({"id":5,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"qorv-win-desktop","version":"0.1.0"}}})"},
      {R"({"id":6,"method":"initialize","params":7})",
       R"({"jsonrpc":"2.0","id":6,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"qorv-win-desktop","version":"0.1.0"}}})"},
      {R"({"id":7,"method":"tools/call"})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params"}})"},
      {R"({"id":8,"method":"tools/call","params":{"name":1}})", R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params"}})"},
      {R"({"id":9,"method":"tools/call","params":{"name":"click","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Invalid params"}})"},
      {R"({"id":10,"method":"tools/call","params":{"name":"_permissions"}})",
       R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"unknown tool"}],"isError":true}})"},
      {R"({"id":11,"method":"tools/call","params":{"name":"screenshot","arguments":null}})",
       R"({"jsonrpc":"2.0","id":11,"result":{"content":[{"type":"text","text":"OK"}]}})"},
  };
  for (auto& c : cases) EXPECT_EQ(AnswerLine(c.line, caller), c.want) << c.line;
  EXPECT_EQ(caller.calls, std::vector<std::string>{"screenshot {}"});
}

TEST(MCP, ListsTheFourTools) {
  recordCaller caller;
  auto v = boost::json::parse(AnswerLine(R"({"id":1,"method":"tools/list"})", caller));
  auto& tools = v.at("result").at("tools").as_array();
  ASSERT_EQ(tools.size(), 4u);
  std::vector<std::string> names;
  for (auto& t : tools) names.emplace_back(t.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"screenshot", "click", "type_text", "press_key"}));
  EXPECT_EQ(boost::json::serialize(tools[0].at("inputSchema")),
            R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
  EXPECT_EQ(boost::json::serialize(tools[3].at("inputSchema").at("properties")),
            R"({"key":{"enum":["Return","Escape","Tab","BackSpace","ctrl+l","ctrl+a"]}})");
}

class stringInput : public LineInput {
 public:
  explicit stringInput(std::string s, size_t chunk = 7) : s_(std::move(s)), chunk_(chunk) {}
  size_t Read(char* buf, size_t n) override {
    size_t k = std::min({n, chunk_, s_.size() - at_});
    std::copy_n(s_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t chunk_, at_ = 0;
};
class stringOutput : public LineOutput {
 public:
  void Write(std::string_view d) override { text += d; }
  std::string text;
};

TEST(MCP, ServesLinesInOrderAndStopsAtAnOverlongLine) {
  recordCaller caller;
  stringInput in("{\"id\":1,\"method\":\"ping\"}\r\n\n{\"method\":\"x\"}\n{\"id\":2,\"method\":\"ping\"}");
  stringOutput out;
  ServeMCP(in, out, caller);
  EXPECT_EQ(out.text,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");

  stringInput big(std::string(kMaxLine + 10, ' ') + "\n{\"id\":3,\"method\":\"ping\"}\n", 1 << 20);
  stringOutput none;
  ServeMCP(big, none, caller);
  EXPECT_EQ(none.text, "");
}

}  // namespace
}  // namespace qorv::desktop

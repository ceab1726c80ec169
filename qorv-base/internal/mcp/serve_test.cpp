#include <gtest/gtest.h>

#include "packages/kit/testing.h"
#include "qorv-base/internal/mcp/mcp.h"
#include "qorv-base/internal/mcp/testing_test.h"
#include "qorv-base/internal/mcp/tools.h"

namespace qorv::mcp {
namespace {

using testing::TextInput;
using testing::TextOutput;

struct Served {
  std::string out;
  std::string err;
};

Served serve(const std::string& in, size_t step = 4096) {
  TextInput input(in, step);
  TextOutput output;
  auto err = kit::testing::ErrorOf([&] { Serve(kit::Context(), input, output, nullptr, "", ""); });
  return {output.text, err};
}

std::string cl(const std::string& json) { return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json; }

const std::string kParseError = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
const std::string kInit =
    R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"%s","serverInfo":{"name":"qorv-base","version":"0.1.0"}})";

std::string initAnswer(const std::string& id, const std::string& version) {
  std::string r = kInit;
  r.replace(r.find("%s"), 2, version);
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + r + "}";
}

TEST(Serve, AnswersToTheByte) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ping with a string id", R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n",
       R"({"id":"a","jsonrpc":"2.0","result":{}})" "\n"},
      {"initialize echoes the version", R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n",
       initAnswer("7", "2025-06-18") + "\n"},
      {"initialize without params", R"({"id":1,"method":"initialize"})" "\n", initAnswer("1", "2024-11-05") + "\n"},
      {"initialize with a version that is no string", R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})" "\n",
       initAnswer("1", "2024-11-05") + "\n"},
      {"member names in any case", R"({"ID":2,"Method":"ping"})" "\n", R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n"},
      {"an id is echoed compact", R"({"id": {"b": [1, 2], "a": "<x>"}, "method":"ping"})" "\n",
       R"({"id":{"b":[1,2],"a":"\u003cx\u003e"},"jsonrpc":"2.0","result":{}})" "\n"},
      {"unknown method", R"({"id":3,"method":"resources/list"})" "\n",
       R"({"error":{"code":-32601,"message":"method not found"},"id":3,"jsonrpc":"2.0"})" "\n"},
      {"a batch", cl(R"([{"id":1,"method":"ping"}])"), cl(kParseError)},
      {"not JSON", "{nope\n", kParseError + "\n"},
      {"null is no request", "Content-Length: 4\r\n\r\nnull", cl(kParseError)},
      {"notifications are never answered",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" R"({"id":null,"method":"ping"})" "\n"
       R"({"method":"tools/call","params":{"name":"qorv_base_list_bots"}})" "\n",
       ""},
      {"Content-Length in, Content-Length out; then a line",
       cl(R"({"id":1,"method":"ping"})") + R"({"id":2,"method":"ping"})" "\n",
       cl(R"({"id":1,"jsonrpc":"2.0","result":{}})") + R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n"},
      {"blank lines, header case, other headers, blanks around the value",
       "\n\r\n  \ncontent-LENGTH:   24  \r\nContent-Type: application/json\r\n\r\n" R"({"id":1,"method":"ping"})",
       cl(R"({"id":1,"jsonrpc":"2.0","result":{}})")},
      {"a later Content-Length wins", "Content-Length: 99\r\nContent-Length: 24\r\n\r\n" R"({"id":1,"method":"ping"})",
       cl(R"({"id":1,"jsonrpc":"2.0","result":{}})")},
      {"Content-Length 0", "Content-Length: 0\r\n\r\n", cl(kParseError)},
      {"a last line without its newline", R"(  {"id":9,"method":"ping"}  )", R"({"id":9,"jsonrpc":"2.0","result":{}})" "\n"},
      {"a request over several lines", "{\"id\":1,\n\"method\":\"ping\"}\n", kParseError + "\n"},
      {"tools/call without a daemon", R"({"id":5,"method":"tools/call","params":{"name":"qorv_base_list_bots"}})" "\n",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"qorv-base mcp is missing QORV_BASE_HOST, QORV_BASE_CREW, or QORV_BASE_AGENT","type":"text"}],"isError":true}})" "\n"},
  };
  for (auto& c : cases) {
    for (size_t step : {size_t(4096), size_t(3)}) {
      auto got = serve(c.in, step);
      EXPECT_EQ(got.err, "") << c.what;
      EXPECT_EQ(got.out, c.out) << c.what << " (reads of " << step << ")";
    }
  }
}

TEST(Serve, FramingErrorsEndTheLoop) {
  struct Case {
    std::string in, err, out;
  } cases[] = {
      {"Content-Length: abc\r\n\r\n{}", R"(bad content-length "abc")", ""},
      {"Content-Length: -1\r\n\r\n{}", R"(bad content-length "-1")", ""},
      {"Content-Length:\r\n\r\n{}", R"(bad content-length "")", ""},
      {"X-Other: 1\r\n\r\n{}", "missing content-length", ""},
      {"Content-Length: 30\r\n\r\n{\"id\":1}", "unexpected EOF", ""},
      // The end of input before the body, or inside the header block, is a clean end.
      {"Content-Length: 30\r\n\r\n", "", ""},
      {"Content-Length: 30\r\n", "", ""},
      {"Content-Length: 30", "", ""},
      {R"({"id":1,"method":"ping"})" "\nContent-Length: x\r\n\r\n", R"(bad content-length "x")",
       R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"},
  };
  for (auto& c : cases) {
    auto got = serve(c.in);
    EXPECT_EQ(got.err, c.err) << c.in;
    EXPECT_EQ(got.out, c.out) << c.in;
  }
}

TEST(Serve, ListsTheToolsForAllBotsWithoutADaemon) {
  auto got = serve(R"({"id":1,"method":"tools/list"})" "\n");
  ASSERT_EQ(got.err, "");
  std::string want = R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + kit::ToJSON(allBotTools()) + "}}\n";
  EXPECT_EQ(got.out, want);
  // One entry to the byte: members sorted, the schema's type last, required only when some are.
  EXPECT_NE(got.out.find(
                R"({"description":"Read a shared note. Omit key to list every note.","inputSchema":{"properties":{"key":{"description":"Note name. Empty lists the notes.","type":"string"}},"type":"object"},"name":"qorv_base_recall"})"),
            std::string::npos);
  EXPECT_NE(got.out.find(R"("inputSchema":{"properties":{},"type":"object"},"name":"qorv_base_list_bots")"),
            std::string::npos);
  EXPECT_NE(got.out.find(R"("required":["to","body"],"type":"object"},"name":"qorv_base_send")"), std::string::npos);
}

// A message past the bound is answered as unparsable without being held, and the stream goes on.
TEST(Serve, OversizedMessagesAreRefusedAndSkipped) {
  const size_t big = kMessageLimit + 10;
  std::string line = "{\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(big, 'x') + "\"}\n";
  std::string body = "{\"id\":2,\"pad\":\"" + std::string(big, 'y') + "\"}";
  std::string in = line + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                   R"({"id":3,"method":"ping"})" "\n";
  auto got = serve(in);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, kParseError + "\n" + cl(kParseError) + R"({"id":3,"jsonrpc":"2.0","result":{}})" "\n");

  // A declared length far past the input is skipped as far as the input goes.
  got = serve("Content-Length: 99999999999\r\n\r\n{}");
  EXPECT_EQ(got.err, "unexpected EOF");
  EXPECT_EQ(got.out, "");
}

TEST(Serve, EachAnswerIsOneWrite) {
  TextInput input(R"({"id":1,"method":"ping"})" "\n" R"({"id":2,"method":"tools/list"})" "\n");
  TextOutput output;
  Serve(kit::Context(), input, output, nullptr, "", "");
  EXPECT_EQ(output.writes, 2);
}

}  // namespace
}  // namespace qorv::mcp

#include "packages/kit/jsonrpc/jsonrpc.h"

#include <gtest/gtest.h>

#include <thread>

#include "packages/kit/error.h"

namespace {

using namespace std::chrono_literals;
using kit::jsonrpc::Kind;

TEST(JSONRPC, ClassifiesMessages) {
  struct {
    const char* msg;
    Kind kind;
    const char* method;
    const char* id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"method":"session/request_permission","params":{}})", Kind::Request,
       "session/request_permission", "3"},
      {R"({"jsonrpc":"2.0","id":"a","method":"x"})", Kind::Request, "x", "\"a\""},
      {R"({"jsonrpc":"2.0","method":"session/update","params":{}})", Kind::Notification, "session/update", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"x"})", Kind::Notification, "x", ""},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", Kind::Response, "", "7"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":-1,"message":"no"}})", Kind::Response, "", "7"},
      {R"([1,2])", Kind::Invalid, "", ""},
      {R"({"method":5})", Kind::Invalid, "", ""},
      {R"({"jsonrpc":"2.0"})", Kind::Invalid, "", ""},
  };
  for (auto& c : cases) {
    auto s = kit::jsonrpc::Classify(c.msg);
    EXPECT_EQ(s.kind, c.kind) << c.msg;
    EXPECT_EQ(s.method, c.method) << c.msg;
    EXPECT_EQ(s.id, c.id) << c.msg;
  }
}

TEST(JSONRPC, WritesCompactMessages) {
  EXPECT_EQ(kit::jsonrpc::RequestText(4, "session/prompt", "{ \"a\" : 1 }"),
            R"({"jsonrpc":"2.0","id":4,"method":"session/prompt","params":{"a":1}})");
  EXPECT_EQ(kit::jsonrpc::NotificationText("notifications/initialized", ""),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(kit::jsonrpc::ResultText("\"x\"", ""), R"({"jsonrpc":"2.0","id":"x","result":null})");
  EXPECT_EQ(kit::jsonrpc::ErrorText("9", kit::jsonrpc::kMethodNotFound, "Method not found"),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST(JSONRPCCalls, HandsEachAnswerToItsCall) {
  kit::jsonrpc::Calls calls;
  int64_t a = calls.Begin(), b = calls.Begin();
  EXPECT_NE(a, b);
  std::thread t([&] {
    EXPECT_FALSE(calls.Deliver(R"({"jsonrpc":"2.0","id":99,"result":1})")) << "nobody waits for 99";
    EXPECT_FALSE(calls.Deliver(R"({"jsonrpc":"2.0","id":1,"method":"x"})")) << "a request is no answer";
    EXPECT_TRUE(calls.Deliver(R"({"jsonrpc":"2.0","id":)" + std::to_string(b) + R"(,"result":"b"})"));
    EXPECT_TRUE(calls.Deliver(R"({"jsonrpc":"2.0","id":)" + std::to_string(a) + R"(,"result":"a"})"));
  });
  auto ra = calls.Wait(kit::Context::Background(), a, nullptr);
  auto rb = calls.Wait(kit::Context::Background(), b, nullptr);
  t.join();
  EXPECT_NE(ra->find("\"a\""), std::string::npos);
  EXPECT_NE(rb->find("\"b\""), std::string::npos);
  EXPECT_EQ(calls.Waiting(), 0u);
}

TEST(JSONRPCCalls, AWaitEndsWithTheContextOrThePeer) {
  kit::jsonrpc::Calls calls;
  int64_t id = calls.Begin();
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 10ms);
  EXPECT_THROW(calls.Wait(ctx, id, nullptr), kit::Error);
  EXPECT_EQ(calls.Waiting(), 0u) << "a call given up is forgotten";

  std::atomic<bool> gone = false;
  id = calls.Begin();
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    gone = true;
    calls.Wake();
  });
  EXPECT_FALSE(calls.Wait(kit::Context::Background(), id, [&] { return gone.load(); }));
  t.join();
  // An answer that came in just before the end is still there.
  calls.Deliver(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
  EXPECT_TRUE(calls.Take(id));
}

}  // namespace

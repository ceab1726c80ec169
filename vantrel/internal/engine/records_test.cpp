#include "vantrel/internal/engine/records.h"

#include <gtest/gtest.h>

namespace vantrel::engine {
namespace {

using kit::ToJSON;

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

// What callers and the page read, to the byte: member order, what is left out, strings escaped
// for HTML while raw text passes as it came (only its white space taken out).
TEST(Records, WriteTheseExactBytes) {
  Time at = Time(std::chrono::milliseconds(1700000000250));
  Instance full;
  full.name = "a<b";
  full.image = "claude";
  full.sessionId = "s\u2028";
  full.cwd = "/w & x";
  full.state = "stopping";
  full.createdAt = at;
  full.pid = 42;
  full.turn = "running";
  full.queueDepth = 2;
  full.pendingRequests = 1;
  full.promptCapabilities = {{"image", true}, {"audio", false}};
  full.loadSession = true;
  full.modes = R"({"currentModeId":"<x>"})";
  full.configOptions = "[\n  {\"id\": \"model\"}\n]";
  full.autoApprove = true;
  full.autoRemove = true;

  InstanceSnapshot snap;
  snap.name = "a";
  snap.turn = "running";
  snap.activeTurnId = "t1";
  snap.queue = {{"t2", R"({"prompt":[{"type":"text","text":"<b>"}]})", at}, {"t3", "", at}};
  snap.pendingRequests = {{"7", MakeMessage(R"({"id":7,"method":"session/request_permission"})")}, {"8", nullptr}};
  snap.lastSequence = 18446744073709551615u;
  snap.promptCapabilities = {{"embeddedContext", true}};
  snap.modes = "{ }";
  snap.autoApprove = false;

  struct {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"instance", ToJSON(full),
       R"({"name":"a\u003cb","image":"claude","sessionId":"s\u2028","cwd":"/w \u0026 x","state":"stopping",)"
       R"("createdAt":"2023-11-14T22:13:20.25Z","turn":"running","queueDepth":2,"pendingRequests":1,)"
       R"("promptCapabilities":{"audio":false,"image":true},"loadSession":true,"modes":{"currentModeId":"<x>"},)"
       R"("configOptions":[{"id":"model"}],"autoApprove":true,"autoRemove":true})"},
      {"snapshot", ToJSON(snap),
       R"({"name":"a","turn":"running","activeTurnId":"t1","queue":[)"
       R"({"id":"t2","params":{"prompt":[{"type":"text","text":"<b>"}]},"createdAt":"2023-11-14T22:13:20.25Z"},)"
       R"({"id":"t3","params":null,"createdAt":"2023-11-14T22:13:20.25Z"}],)"
       R"("pendingRequests":[{"id":"7","payload":{"id":7,"method":"session/request_permission"}},{"id":"8","payload":null}],)"
       R"("lastSequence":18446744073709551615,"promptCapabilities":{"embeddedContext":true},"modes":{},"autoApprove":false})"},
      {"queued turn", ToJSON(snap.queue[0]),
       R"({"id":"t2","params":{"prompt":[{"type":"text","text":"<b>"}]},"createdAt":"2023-11-14T22:13:20.25Z"})"},
      {"pending request", ToJSON(snap.pendingRequests[1]), R"({"id":"8","payload":null})"},
      {"event", ToJSON(JournalEvent{1, "a&b", MakeMessage("{\"t\": \"x < y\"}")}),
       R"({"sequence":1,"instance":"a\u0026b","payload":{"t":"x < y"}})"},
      {"event without payload", ToJSON(JournalEvent{2, "a", nullptr}), R"({"sequence":2,"instance":"a","payload":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace vantrel::engine

#include "vantrel/internal/engine/records.h"

#include <gtest/gtest.h>

namespace vantrel::engine {
namespace {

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

}  // namespace
}  // namespace vantrel::engine

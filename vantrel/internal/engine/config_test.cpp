#include "vantrel/internal/engine/testing_test.h"

namespace vantrel::engine::testing {
namespace {

using ConfigOptions = FakeAgentTest;

std::string currentValue(const std::string& options, const std::string& id) {
  auto elems = RawElements(options);
  for (auto e : *elems) {
    if (StringValue(*RawMember(e, "id")) == id) return std::string(*RawMember(e, "currentValue"));
  }
  return "";
}

TEST_F(ConfigOptions, SettingAnOptionRewritesOnlyItsEntryAndIsJournaled) {
  auto inst = create("a");
  ASSERT_FALSE(inst.configOptions.empty());
  EXPECT_EQ(currentValue(inst.configOptions, "model"), "\"small\"");
  auto snap = mgr->SetConfigOption("a", "model", "\"large\"");
  EXPECT_EQ(currentValue(snap.configOptions, "model"), "\"large\"");
  EXPECT_EQ(currentValue(snap.configOptions, "effort"), "\"medium\"");
  // The agent took it too.
  auto id = enqueue("a", prompt("@echo-session"));
  auto events = until("a", turnEnded(id));
  EXPECT_NE(text(events).find(R"("config":{"model":"large","effort":"medium"})"), std::string::npos) << text(events);
  bool journaled = false;
  for (auto& e : events) {
    if (method(*e.payload) == "vantrel/config") {
      journaled = true;
      EXPECT_EQ(*RawMember(*RawMember(*e.payload, "params"), "value"), "\"large\"");
    }
  }
  EXPECT_TRUE(journaled);

  // A refusal is the agent's reason, and nothing is recorded.
  try {
    mgr->SetConfigOption("a", "colour", "\"red\"");
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "unknown config option colour");
  }
  EXPECT_EQ(mgr->Snapshot("a").configOptions, snap.configOptions);
  try {
    mgr->SetConfigOption("a", "", "1");
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "configId is required");
  }
}

TEST_F(ConfigOptions, ModeFallsBackToSetModeWithoutOptions) {
  // With options the agent is asked for a config option named "mode", which it refuses; without
  // any, set_mode is used.
  auto bare = create("bare", {{"FAKE_ACP_NO_CONFIG", "1"}});
  EXPECT_TRUE(bare.configOptions.empty());
  auto snap = mgr->SetConfigOption("bare", "mode", "\"plan\"");
  EXPECT_EQ(*StringValue(*RawMember(snap.modes, "currentModeId")), "plan");
  auto id = enqueue("bare", prompt("@echo-session"));
  EXPECT_NE(text(until("bare", turnEnded(id))).find(R"("modeId":"plan")"), std::string::npos);

  create("full");
  try {
    mgr->SetConfigOption("full", "mode", "\"plan\"");
    ADD_FAILURE();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "unknown config option mode");
  }
}

TEST_F(ConfigOptions, TheAgentsOwnUpdatesAreFollowed) {
  create("a");
  auto id = enqueue("a", prompt("@mode-update plan\n@config-update effort=high"));
  until("a", turnEnded(id));
  auto snap = mgr->Snapshot("a");
  EXPECT_EQ(*StringValue(*RawMember(snap.modes, "currentModeId")), "plan");
  EXPECT_NE(snap.modes.find("availableModes"), std::string::npos);
  EXPECT_EQ(currentValue(snap.configOptions, "effort"), "\"high\"");
  EXPECT_EQ(mgr->List().at(0).configOptions, snap.configOptions);
}

}  // namespace
}  // namespace vantrel::engine::testing

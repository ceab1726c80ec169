#include <gtest/gtest.h>

#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;
const kit::Context bg = kit::Context::Background();

// An agent offering three models (the middle one by name) and two efforts.
const char* const kOptions =
    R"([{"id":"model","currentValue":"sonnet","options":[{"value":"haiku"},{"value":"sonnet","name":"Sonnet"},{"value":"opus"}]},)"
    R"({"id":"reasoning_effort","currentValue":"low","options":[{"value":"low"},{"value":"high","name":"High"}]}])";

class Profiles : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
    svc->AddAgentProfile("main", "dev", "", "", {});
    engine->run("qorv_main_core", kOptions);
    engine->run("qorv_main_dev", kOptions);
  }
  store::Agent bot(const std::string& id) { return core().lookup("main", id).agent; }
};

TEST_F(Profiles, ApplyingAsksOnlyForWhatIsNotSelected) {
  auto a = bot("dev");
  a.model = "Sonnet";
  a.effort = "HIGH";
  profiles().applyProfile(bg, false, a);
  ASSERT_EQ(engine->configs.size(), 1u) << "the selected model asks nothing";
  EXPECT_EQ(engine->configs[0].id, "reasoning_effort");
  EXPECT_EQ(engine->configs[0].value, "\"high\"");
  // Heavy: the heavy model, and the normal effort while the heavy effort is empty.
  engine->configs.clear();
  a.heavyModel = "opus";
  profiles().applyProfile(bg, true, a);
  ASSERT_EQ(engine->configs.size(), 2u);
  EXPECT_EQ(engine->configs[0].value, "\"opus\"");
  EXPECT_EQ(engine->configs[1].value, "\"high\"");
  a.model = "gpt";
  EXPECT_EQ(ErrorOf([&] { profiles().applyProfile(bg, false, a); }), "vantrel image claude has no model \"gpt\"");
}

TEST_F(Profiles, OperatorChanges) {
  svc->SetModel(bg, "main", "dev", "   ");
  EXPECT_TRUE(engine->configs.empty());
  EXPECT_EQ(bot("dev").model, "");
  EXPECT_EQ(ErrorOf([&] { svc->SetModel(bg, "main", "dev", "gpt"); }), "vantrel image claude has no model \"gpt\"");
  EXPECT_EQ(bot("dev").model, "") << "nothing stored when the runner refuses";
  svc->SetProfile(bg, "main", "dev", {.role = "core", .model = " opus ", .heavyModel = "opus", .escalate = true});
  auto a = bot("dev");
  EXPECT_EQ(a.role, "");
  EXPECT_EQ(a.model, "opus");
  EXPECT_TRUE(a.escalate);
  // An effort given as text goes through the profile and is stored; as a number straight to the runner.
  engine->configs.clear();
  svc->SetOption(bg, "main", "dev", "effort", "\"high\"");
  EXPECT_EQ(bot("dev").effort, "high");
  svc->SetOption(bg, "main", "dev", "effort", "2");
  svc->SetOption(bg, "main", "dev", "mode", "\"plan\"");
  EXPECT_EQ(bot("dev").effort, "high");
  ASSERT_GE(engine->configs.size(), 2u);
  EXPECT_EQ(engine->configs[engine->configs.size() - 2].value, "2");
  EXPECT_EQ(engine->configs.back().id, "mode");
  engine->down = true;
  EXPECT_EQ(ErrorOf([&] { svc->SetModel(bg, "main", "core", "haiku"); }).rfind("vantrel is not available: ", 0), 0u);
}

TEST_F(Profiles, ACoordinatorsEmptyModelsComeFromTheRunner) {
  auto core = profiles().resolveCoreModels(bg, "main", true, bot("core"));
  EXPECT_EQ(core.model, "sonnet");
  EXPECT_EQ(core.heavyModel, "opus");
  EXPECT_EQ(bot("core").model, "sonnet");
  EXPECT_EQ(bot("core").heavyModel, "opus");
  // A worker's empty model stays empty.
  EXPECT_EQ(profiles().resolveCoreModels(bg, "main", true, bot("dev")).model, "");
  EXPECT_EQ(bot("dev").model, "");
}

}  // namespace
}  // namespace qorv::crew

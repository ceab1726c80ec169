#include "qorv-base/internal/vantrel/options.h"

#include <gtest/gtest.h>

namespace {

using namespace qorv::vantrel;

const std::vector<std::string> models{"model"};
const std::vector<std::string> efforts{"reasoning_effort", "effort", "thought_level"};

const char* kOptions = R"([
  {"id":"mode","category":"mode","currentValue":"ask","options":[{"value":"ask"}]},
  {"id":"agent-model","category":"model","currentValue":"b","options":[
     {"value":"a"},
     {"name":"Group","options":[{"value":"b","name":"Sonnet B"},{"value":"c","name":"Opus C"}]}
  ]},
  {"id":"effort","currentValue":2,"options":[{"value":1,"name":"Low"},{"value":2,"name":"Medium"},{"value":1000000}]}
])";

TEST(ModelOptions, ChoicesFlattenGroupsAndMarkTheCurrentOne) {
  auto m = Choices(kOptions, models);
  EXPECT_EQ(m.current, "b");
  ASSERT_EQ(m.choices.size(), 3u);
  EXPECT_EQ(m.choices[0].value, "a");
  EXPECT_EQ(m.choices[0].name, "a");
  EXPECT_FALSE(m.choices[0].current);
  EXPECT_EQ(m.choices[1].name, "Sonnet B");
  EXPECT_TRUE(m.choices[1].current);
  auto e = Choices(kOptions, efforts);
  EXPECT_EQ(e.current, "2");
  EXPECT_EQ(e.choices[2].value, "1e+06");
  for (const char* bad : {"", "{}", "[1]", "not json", R"([{"id":"model","options":"x"}])"}) {
    EXPECT_TRUE(Choices(bad, models).choices.empty()) << bad;
  }
  EXPECT_EQ(Choices(R"([{"id":"model","currentValue":"z","options":[{"value":"a"}]}])", models).current, "");
}

TEST(ModelOptions, ValuesOfEveryKindShowAsPlainText) {
  struct Case {
    const char* choice;
    const char* value;
    const char* name;
  } cases[] = {
      {R"({"value":"x","name":"X"})", "x", "X"},
      {R"({"value":true})", "true", "true"},
      {R"({"value":null})", "<nil>", "<nil>"},
      {R"({"value":0.5,"name":7})", "0.5", "0.5"},
      {R"({"value":-3})", "-3", "-3"},
      {R"({"value":{"a": [1, 2]}})", R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {R"({"name":"no value"})", "", "no value"},
  };
  for (const auto& c : cases) {
    auto m = Choices(std::string(R"([{"id":"model","options":[)") + c.choice + "]}]", models);
    ASSERT_EQ(m.choices.size(), 1u) << c.choice;
    EXPECT_EQ(m.choices[0].value, c.value) << c.choice;
    EXPECT_EQ(m.choices[0].name, c.name) << c.choice;
  }
  // Entries that are no objects are passed over inside a list of choices, but spoil the options.
  EXPECT_EQ(Choices(R"([{"id":"model","options":[3,{"value":"a"}]}])", models).choices.size(), 1u);
  EXPECT_TRUE(Choices(R"([{"id":"model","options":[{"value":"a"}]},3])", models).choices.empty());
}

TEST(ModelOptions, SelectingAndMatching) {
  struct Case {
    std::vector<std::string> ids;
    std::string wanted;
    bool selected;
    std::optional<ConfigMatch> match;
  } cases[] = {
      {models, "b", true, ConfigMatch{"agent-model", R"("b")"}},
      {models, "  sonnet b ", true, ConfigMatch{"agent-model", R"("b")"}},
      {models, "opus c", false, ConfigMatch{"agent-model", R"("c")"}},
      {models, "   ", true, std::nullopt},
      {models, "z", false, std::nullopt},
      {efforts, "2", true, ConfigMatch{"effort", "2"}},
      {efforts, "low", false, ConfigMatch{"effort", "1"}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ConfigSelected(kOptions, c.ids, c.wanted), c.selected) << c.wanted;
    auto got = MatchConfig(kOptions, c.ids, c.wanted);
    ASSERT_EQ(got.has_value(), c.match.has_value()) << c.wanted;
    if (got) {
      EXPECT_EQ(got->configId, c.match->configId) << c.wanted;
      EXPECT_EQ(got->rawValue, c.match->rawValue) << c.wanted;
    }
  }
  // Found by category alone, the option is set under the first wanted id.
  auto byCategory = MatchConfig(R"([{"category":"model","options":[{"value":"x"}]}])", models, "x");
  ASSERT_TRUE(byCategory);
  EXPECT_EQ(byCategory->configId, "model");
}

TEST(ModelOptions, Tiers) {
  struct Case {
    const char* name;
    const char* value;
    const char* tier;
  } cases[] = {
      {"Claude Opus 4", "opus", "large"},
      {"Sonnet", "claude-sonnet", "mid-specific"},
      {"GPT-4o", "gpt-4o", "mid-specific"},
      {"GPT-4o-mini", "gpt-4o-mini", "small"},
      {"Default (recommended)", "default", "mid"},
      {"2.5 Flash", "flash-2.5", "mid-specific"},
      {"Flash Lite", "flash-lite", "small"},
      {"Pro", "x", "large"},
      {"Something", "else", ""},
  };
  for (auto& c : cases) EXPECT_EQ(modelTier(c.name, c.value), c.tier) << c.name;
}

TEST(ModelOptions, DefaultAndLargerModel) {
  auto list = [](std::vector<std::string> names) {
    std::vector<ModelOption> out;
    for (auto& n : names) out.push_back({n, n, false});
    return out;
  };
  EXPECT_EQ(MidTier(list({"w", "x", "y", "z"})), "x");
  EXPECT_EQ(MidTier(list({"a", "b", "c", "d", "e"})), "c");
  EXPECT_EQ(MidTier(list({"default", "sonnet", "opus"})), "sonnet");
  EXPECT_EQ(MidTier(list({"opus", "default"})), "default");
  EXPECT_EQ(MidTier({}), std::nullopt);
  EXPECT_EQ(Largest(list({"opus-1", "sonnet", "opus-2"})), "opus-2");
  EXPECT_EQ(Largest(list({"a", "b"})), "b");
  EXPECT_EQ(Largest({}), std::nullopt);
}

}  // namespace

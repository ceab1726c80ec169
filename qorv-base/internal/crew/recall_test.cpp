#include "qorv-base/internal/crew/recall.h"

#include <gtest/gtest.h>

namespace qorv::crew {
namespace {

using Words = std::vector<std::string>;

TEST(Tokens, EnglishAndKorean) {
  struct Case {
    std::string text;
    Words want;
  } cases[] = {
      {"데이터베이스를 백업해주세요", {"데이터베이스", "데이", "이터", "터베", "베이", "이스", "백업"}},
      {"Please fix the API error in x2 by 2024년", {"fix", "api", "error", "2024", "년"}},
      {"하다", {}},
      {"서버에서는", {"서버"}},
      {"우리는", {}},                            // a stop word once its particle is cut
      {"Deploy deploy DEPLOY", {"deploy"}},      // distinct, lower-cased
      {"v2 ab 42 7", {"42"}},                    // short runs dropped, digit runs of two kept
      {"운영자에게 보고서를", {"운영자", "운영", "영자", "보고서", "보고", "고서"}},
      {"", {}},
  };
  for (auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST(Tokens, ScriptRunsSplitWhereTheScriptChanges) {
  EXPECT_EQ(scriptRuns("2024년api"), (Words{"2024", "년", "api"}));
  EXPECT_EQ(scriptRuns("서버"), (Words{"서버"}));
}

TEST(Tokens, Overlap) {
  EXPECT_EQ(overlap("backup the database", "Database backup runs nightly"), 2);
  EXPECT_EQ(overlap("the of", "the of"), 0);
  // The stem, its five windows and 백업.
  EXPECT_EQ(overlap("데이터베이스 백업", "데이터베이스를 백업해주세요"), 7);
}

store::Fact fact(std::string key, std::string text, int64_t since, bool current = true) {
  store::Fact f{.id = "fact-" + key, .key = std::move(key), .type = "workstream", .text = std::move(text),
                .since = store::Time(std::chrono::seconds(since))};
  if (!current) f.until = f.since + std::chrono::seconds(1);
  return f;
}

Words keys(const std::vector<store::Fact>& facts) {
  Words out;
  for (auto& f : facts) out.push_back(f.key);
  return out;
}

TEST(Recall, RankingOrder) {
  std::vector<store::Fact> facts = {
      fact("old-two", "nightly database backup", 1000),
      fact("three", "nightly database backup schedule", 900),
      fact("new-two", "database backup moved", 2000),
      fact("closed", "nightly database backup schedule", 3000, false),
      fact("korean", "서버 데이터베이스를 백업합니다", 1500),
      fact("none", "lunch menu", 5000),
      // The same second as old-two: the given order decides.
      fact("same-second", "database backup", 1000),
  };
  EXPECT_EQ(keys(RelevantFacts(facts, "nightly database backup schedule", 0)),
            (Words{"three", "old-two", "new-two", "same-second"}));
  EXPECT_EQ(keys(RelevantFacts(facts, "데이터베이스 백업은 언제", 8)), (Words{"korean"}));
  EXPECT_EQ(keys(RelevantFacts(facts, "database backup", 2)), (Words{"new-two", "old-two"}));
  EXPECT_TRUE(RelevantFacts(facts, "weather", 8).empty());
}

TEST(Recall, FactKey) {
  EXPECT_EQ(factKey("Prefers short answers in Korean!"), "prefers-short-answers-in-korean");
  // Texts without a letter or digit of a to z: a key of their own each, the same for the same text.
  for (const char* text : {"한국어로만", "!!!", "커피보다 차"}) {
    EXPECT_EQ(factKey(text).rfind("fact-", 0), 0u) << text;
    EXPECT_EQ(factKey(text).size(), 13u) << text;
    EXPECT_EQ(factKey(text), factKey(text));
  }
  EXPECT_NE(factKey("한국어로만"), factKey("커피보다 차"));
  EXPECT_EQ(factKey(std::string(50, 'a')), std::string(40, 'a'));
  EXPECT_EQ(factKey("--a  b--"), "a-b");
}

}  // namespace
}  // namespace qorv::crew

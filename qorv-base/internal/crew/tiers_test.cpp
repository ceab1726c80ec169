#include "qorv-base/internal/crew/tiers.h"

#include <gtest/gtest.h>

namespace qorv::crew {
namespace {

std::vector<store::Message> from(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<store::Message> out;
  for (auto [who, body] : list) out.push_back(store::Message{.from = who, .body = body});
  return out;
}

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(Weak, ShortOrUnsureAnswers) {
  struct Case {
    std::string answer;
    bool weak;
  } cases[] = {
      {"", true},
      {"   \n\t ", true},
      {times("a", 39), true},
      {times("a", 40), false},
      {"  " + times("a", 39) + "  ", true},  // blanks around do not count
      {times("word ", 38) + "I DON'T KNOW", true},
      {times("word ", 38) + "I do not know", true},
      {times("word ", 38) + "the answer is insufficient", true},
      {times("word ", 38) + "done, tests pass", false},
      {times("가", 39), true},                      // code points, not bytes
      {times("가", 40), false},
      {times("설명 ", 20) + "잘 모르겠어요", true},
      {times("설명 ", 20) + "확실하지 않습니다", true},
      {times("설명 ", 20) + "끝났습니다", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Weak(c.answer), c.weak) << c.answer;
}

TEST(Hard, FailuresConflictsAndUnrelatedReports) {
  struct Case {
    const char* name;
    std::vector<store::Message> messages;
    bool hard;
  } cases[] = {
      {"plain", from({{"operator", "please summarize the meeting notes"}}), false},
      {"phrase", from({{"w1", "I could not build it"}}), true},
      {"phrase in any case", from({{"w1", "The Worker Failed at step two"}}), true},
      {"failure token", from({{"w1", "deploy blocked on review"}}), true},
      {"inside a longer word is no token", from({{"w1", "the unblocked queue drains"}}), false},
      {"conflict token", from({{"w1", "these numbers are inconsistent"}}), true},
      {"korean failure", from({{"w1", "배포가 실패했습니다"}}), true},
      {"korean conflict", from({{"w1", "두 결과가 충돌합니다"}}), true},
      {"korean phrase", from({{"w1", "오늘 끝내지 못했어요"}}), true},
      {"two unrelated reports", from({{"w1", "database migration finished"}, {"w2", "webpage styling updated"}}), true},
      {"two related reports", from({{"w1", "database migration finished"}, {"w2", "database backup updated"}}), false},
      {"the operator's words are not compared",
       from({{"operator", "database migration finished"}, {"w2", "webpage styling updated"}}), false},
      {"a report without words is not compared", from({{"w1", "database migration finished"}, {"w2", "ok"}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Hard(c.messages), c.hard) << c.name;
}

TEST(HeavyTurn, CoordinatorNeedsEscalateWorkerNeedsAKeyword) {
  store::Agent core{.name = "core", .role = "core", .escalate = true};
  store::Agent quiet{.name = "core", .role = "core", .escalate = false};
  store::Agent worker{.name = "w", .escalate = false};
  struct Case {
    const char* name;
    const store::Agent& agent;
    std::vector<store::Message> messages;
    bool heavy;
  } cases[] = {
      {"no messages", core, {}, false},
      {"coordinator, hard batch", core, from({{"w1", "I could not finish"}}), true},
      {"coordinator without escalate", quiet, from({{"w1", "I could not finish"}}), false},
      {"coordinator, keyword alone", core, from({{"operator", "refactor the parser"}}), false},
      {"worker keyword without escalate", worker, from({{"core", "refactor the parser"}}), true},
      {"worker, longer word", worker, from({{"core", "refactoring went fine"}}), false},
      {"worker, korean keyword", worker, from({{"core", "이 코드를 고쳐 주세요"}}), true},
      {"worker, korean stem", worker, from({{"core", "로그인 구현해주세요"}}), true},
      {"worker, nothing hard", worker, from({{"core", "send me the weather"}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(heavyTurn(c.messages, c.agent), c.heavy) << c.name;
}

}  // namespace
}  // namespace qorv::crew

#include <gtest/gtest.h>

#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;

class Memory : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
  }
};

TEST_F(Memory, BlankTextsAreEmptyInEveryScript) {
  for (const char* blank : {"\u3000", "\u00a0 \u2028", " \t"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(ErrorOf([&] { svc->Learn("main", "core", "person", "", blank); }), "fact text is empty");
    EXPECT_EQ(ErrorOf([&] { svc->Remember("main", "plan", blank, "core"); }), "note body is empty");
  }
  auto f = svc->Learn("main", "core", "\u3000person\u3000", "\u00a0k\u00a0", "\u3000Alice leads\u3000");
  EXPECT_EQ(f.type, "person");
  EXPECT_EQ(f.key, "k");
  EXPECT_EQ(f.text, "Alice leads");
}

TEST_F(Memory, FactsWithoutLatinLettersKeepTheirOwnKeys) {
  svc->Learn("main", "core", "preference", "", "한국어로 답하기");
  svc->Learn("main", "core", "preference", "", "커피보다 차");
  auto facts = svc->RecallFacts("main", "core", "");
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_NE(facts[0].key, facts[1].key);
}

}  // namespace
}  // namespace qorv::crew

#include <gtest/gtest.h>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::T0;

class Facts : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    addCrew("main");
    addBot("main", "w");
  }
  std::vector<Fact> facts() { return s->Crew("main")->agents.at("w").facts; }
};

TEST(NormalizeText, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"likes tea", "likes tea"},
      {"  Likes \t\n TEA  ", "likes tea"},
      {"", ""},
      {" \t ", ""},
      {"ÉCOLE Straße", "école straße"},
      {"차를\u00a0좋아함", "차를 좋아함"},
      {"a\u3000b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeText(c.in), c.want) << c.in;
}

TEST_F(Facts, LearnSameTextReturnsTheStoredFact) {
  auto first = s->Learn("main", "w", "preference", "drink", "likes tea", T0(1));
  EXPECT_EQ(first.id.rfind("fact-", 0), 0u);
  EXPECT_EQ(first.since, T0(1));
  EXPECT_FALSE(first.until);

  // Differs only in case and white space, under another key: the stored fact, unchanged.
  auto again = s->Learn("main", "w", "preference", "other", "  LIKES   tea ", T0(2));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.key, "drink");
  EXPECT_EQ(again.text, "likes tea");
  EXPECT_EQ(again.since, T0(1));
  EXPECT_EQ(facts().size(), 1u);

  // The same text of another type is another fact, and the first stays current.
  auto work = s->Learn("main", "w", "workstream", "drink", "likes tea", T0(3));
  EXPECT_NE(work.id, first.id);
  auto all = facts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].until);
  EXPECT_FALSE(all[1].until);
}

TEST_F(Facts, LearnReplacesTheCurrentFactOfTheSameTypeAndKey) {
  auto old = s->Learn("main", "w", "preference", "drink", "tea", T0(1));
  s->Learn("main", "w", "person", "drink", "a person note", T0(2));
  auto fresh = s->Learn("main", "w", "preference", "drink", "Coffee, black", T0(3));
  EXPECT_EQ(fresh.text, "Coffee, black");  // stored as given, not normalised

  auto all = facts();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, old.id);
  EXPECT_EQ(all[0].until, T0(3));  // closed at the new fact's start
  EXPECT_FALSE(all[1].until);      // another type stays current
  EXPECT_EQ(all[2].id, fresh.id);
  EXPECT_EQ(all[2].text, "Coffee, black");
  EXPECT_FALSE(all[2].until);

  // A closed fact's text may be learned again.
  auto back = s->Learn("main", "w", "preference", "drink", "tea", T0(4));
  EXPECT_NE(back.id, old.id);
  EXPECT_EQ(facts().size(), 4u);
}

TEST_F(Facts, Forget) {
  s->Learn("main", "w", "preference", "k", "one", T0(1));
  s->Learn("main", "w", "person", "k", "two", T0(1));
  s->Learn("main", "w", "person", "other", "three", T0(1));
  s->Forget("main", "w", "k", T0(5));
  auto all = facts();
  EXPECT_EQ(all[0].until, T0(5));
  EXPECT_EQ(all[1].until, T0(5));
  EXPECT_FALSE(all[2].until);
  EXPECT_EQ(ErrorOf([&] { s->Forget("main", "w", "k", T0(6)); }), "fact \"k\" not found");
  EXPECT_EQ(facts()[0].until, T0(5));
}

TEST_F(Facts, MissingCrewOrBot) {
  struct Case {
    std::string crew, bot, want;
  } cases[] = {
      {"nope", "w", "crew \"nope\" not found"},
      {"main", "ghost", "agent \"ghost\" not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { s->Learn(c.crew, c.bot, "person", "k", "t", T0()); }), c.want);
    EXPECT_EQ(ErrorOf([&] { s->Forget(c.crew, c.bot, "k", T0()); }), c.want);
  }
}

TEST_F(Facts, RememberNumbersRevisionsPerCrewAndKey) {
  addCrew("side");
  auto r1 = s->Remember("main", "plan", "one", "w", T0(1));
  auto r2 = s->Remember("main", "plan", "two", "operator", T0(2));
  auto other = s->Remember("side", "plan", "elsewhere", "operator", T0(3));
  auto key2 = s->Remember("main", "todo", "x", "w", T0(4));
  EXPECT_EQ(r1.revision, 1);
  EXPECT_EQ(r2.revision, 2);
  EXPECT_EQ(other.revision, 1);
  EXPECT_EQ(key2.revision, 1);
  EXPECT_EQ(r2.body, "two");
  EXPECT_EQ(r2.updatedBy, "operator");
  EXPECT_EQ(r2.updatedAt, T0(2));

  auto memory = s->Crew("main")->memory;
  ASSERT_EQ(memory["plan"].size(), 2u);
  EXPECT_EQ(memory["plan"][1].body, "two");

  EXPECT_EQ(ErrorOf([&] { s->Remember("nope", "plan", "x", "w", T0()); }),
            "crew \"nope\" not found");
}

}  // namespace
}  // namespace qorv::store

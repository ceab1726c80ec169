#include <gtest/gtest.h>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::T0;

class Sessions : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    addCrew("main");
  }
};

TEST_F(Sessions, LinesAreNumberedOnSave) {
  auto saved = s->SaveSession("main", "w", T0(60),
                              {{.n = 7, .kind = "operator", .from = "operator", .to = "w",
                                .text = "hi", .at = T0(1)},
                               {.n = 8, .kind = "agent", .text = "hello"},
                               {.n = 9, .kind = "mail", .text = "a mail", .at = T0(3)}});
  EXPECT_GT(saved.id, 0);
  EXPECT_EQ(saved.lines, 3);
  EXPECT_EQ(saved.endedAt, T0(60));

  auto [session, lines] = s->PreviousSession("main", "w", 1, 0, 100);
  EXPECT_EQ(session.id, saved.id);
  EXPECT_EQ(session.lines, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].n, 3);  // newest first
  EXPECT_EQ(lines[0].kind, "mail");
  EXPECT_EQ(lines[1].n, 2);
  EXPECT_EQ(lines[1].from, "");
  EXPECT_FALSE(lines[1].at);
  EXPECT_EQ(lines[2].n, 1);
  EXPECT_EQ(lines[2].from, "operator");
  EXPECT_EQ(lines[2].to, "w");
  EXPECT_EQ(lines[2].at, T0(1));
}

TEST_F(Sessions, HowFarBack) {
  for (int hour : {10, 11, 12}) s->SaveSession("main", "w", T0(hour * 3600), {});
  s->SaveSession("main", "other", T0(13 * 3600), {});
  struct Case {
    int back;
    int hour;
  } cases[] = {{1, 12}, {2, 11}, {3, 10}, {0, 12}, {-5, 12}};
  for (const auto& c : cases) {
    auto [session, lines] = s->PreviousSession("main", "w", c.back, 0, 10);
    EXPECT_EQ(session.endedAt, T0(c.hour * 3600)) << c.back;
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(session.lines, 0);
  }
  EXPECT_EQ(ErrorOf([&] { s->PreviousSession("main", "w", 4, 0, 10); }),
            "no reset session 4 back for w");
  EXPECT_EQ(ErrorOf([&] { s->PreviousSession("side", "w", 1, 0, 10); }),
            "no reset session 1 back for w");
}

TEST_F(Sessions, PagesThroughALongTranscript) {
  std::vector<SessionLine> lines;
  for (int i = 1; i <= 250; i++) lines.push_back({.kind = "agent", .text = std::to_string(i)});
  s->SaveSession("main", "w", T0(), lines);
  struct Case {
    int offset, limit, first, last;
    size_t count;
  } cases[] = {
      {0, 100, 250, 151, 100},
      {100, 100, 150, 51, 100},
      {200, 100, 50, 1, 50},
      {0, 1, 250, 250, 1},
  };
  for (const auto& c : cases) {
    auto [session, got] = s->PreviousSession("main", "w", 1, c.offset, c.limit);
    EXPECT_EQ(session.lines, 250);
    ASSERT_EQ(got.size(), c.count) << c.offset;
    EXPECT_EQ(got.front().n, c.first);
    EXPECT_EQ(got.front().text, std::to_string(c.first));
    EXPECT_EQ(got.back().n, c.last);
  }
  EXPECT_TRUE(s->PreviousSession("main", "w", 1, 0, 0).second.empty());
  EXPECT_TRUE(s->PreviousSession("main", "w", 1, 250, 10).second.empty());
}

TEST_F(Sessions, SaveForAMissingCrewFailsWhole) {
  auto err = ErrorOf([&] { s->SaveSession("nope", "w", T0(), {{.kind = "agent"}}); });
  EXPECT_NE(err.find("FOREIGN KEY constraint failed"), std::string::npos) << err;
  addCrew("nope");
  EXPECT_EQ(ErrorOf([&] { s->PreviousSession("nope", "w", 1, 0, 10); }),
            "no reset session 1 back for w");
}

TEST_F(Sessions, Drafts) {
  EXPECT_TRUE(s->Drafts("main").empty());
  s->SetDraft("main", "w", "first", T0(1));
  s->SetDraft("main", "w", "second", T0(2));
  s->SetDraft("main", "core", "mine", T0(2));
  EXPECT_EQ(s->Drafts("main"),
            (std::map<std::string, std::string>{{"core", "mine"}, {"w", "second"}}));
  s->SetDraft("main", "w", "", T0(3));
  s->SetDraft("main", "ghost", "", T0(3));  // clearing what is not there is fine
  EXPECT_EQ(s->Drafts("main"), (std::map<std::string, std::string>{{"core", "mine"}}));
  EXPECT_TRUE(s->Drafts("nope").empty());
  auto err = ErrorOf([&] { s->SetDraft("nope", "w", "x", T0()); });
  EXPECT_NE(err.find("FOREIGN KEY constraint failed"), std::string::npos) << err;
}

}  // namespace
}  // namespace qorv::store

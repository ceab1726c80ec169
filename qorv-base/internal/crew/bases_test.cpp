#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;

class Bases : public testing::ServiceTest {
 protected:
  kit::Context ctx;
  void SetUp() override {
    ServiceTest::SetUp();
    core().now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)); };
  }
  std::vector<store::Message> all(const std::string& crew = "main") { return store->Messages(crew, "", "", 0); }
};

TEST_F(Bases, HomeCrewAndItsCoordinator) {
  EXPECT_EQ(testing::Seam::homeCrew(*svc), "main");
  EXPECT_EQ(ErrorOf([&] { svc->ReceiveFromBase(ctx, "lab", "hi", {}); }), "this base has no crew yet");
  svc->AddCrew("zeta", work());
  svc->AddCrew("alpha", work());
  EXPECT_EQ(testing::Seam::homeCrew(*svc), "alpha");
  store->ArchiveAgent("alpha", "core", core().now(), core().now());
  EXPECT_EQ(ErrorOf([&] { svc->ReceiveFromBase(ctx, "lab", "hi", {}); }), "this base has no coordinator");
  svc->AddCrew("main", work());
  EXPECT_EQ(testing::Seam::homeCrew(*svc), "main");
  auto [core, err] = svc->ReceiveFromBase(ctx, "lab", "hello\n", {});
  EXPECT_EQ(core, "core");
  EXPECT_FALSE(err);
  auto m = all();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].from, "base:lab");
  EXPECT_EQ(m[0].to, "core");
  EXPECT_EQ(m[0].body, "hello\n");  // no files: the body as it came
  EXPECT_EQ(engine->enqueued.size(), 1u);
}

TEST_F(Bases, FilesLandInTheCoordinatorsInbox) {
  svc->AddCrew("main", work());
  auto [core, err] = svc->ReceiveFromBase(ctx, "lab", "see attached\n\n", {{"../r.pdf", "pdf"}, {"R.PDF", "again"}});
  ASSERT_FALSE(err);
  auto dir = svc->WorkDir("main", "core") + "/inbox/lab-20260102-030405";
  EXPECT_EQ(all()[0].body, "see attached\n\nFiles sent with this message, saved on this computer:\n- " + dir +
                               "/r.pdf (3 bytes)\n- " + dir + "/R-2.PDF (5 bytes)");
  svc->ReceiveFromBase(ctx, "lab", "again", {{"a", "b"}});
  EXPECT_TRUE(std::filesystem::exists(dir + "-2/a"));
  EXPECT_EQ(ErrorOf([&] { svc->ReceiveFromBase(ctx, "lab", "x", std::vector<BaseFile>(11, {"f", "x"})); }),
            "send at most 10 files at once");
}

TEST_F(Bases, AStoredMessageWhoseWakeFailedStillNamesTheCoordinator) {
  svc->AddCrew("main", work());
  engine->down = true;
  auto [core, err] = svc->ReceiveFromBase(ctx, "lab", "hi", {});
  EXPECT_EQ(core, "core");
  ASSERT_TRUE(err);
  EXPECT_EQ(all().size(), 1u);
  EXPECT_EQ(ErrorOf([&] { svc->ReceiveFromBase(ctx, "lab", std::string(65537, 'x'), {}); }), "message body is too long");
}

TEST_F(Bases, RecordToBaseIsDeliveredAtOnceAndWakesNobody) {
  svc->AddCrew("main", work());
  auto m = svc->RecordToBase("main", "core", "lab", "sent");
  EXPECT_EQ(m.to, "base:lab");
  EXPECT_TRUE(m.deliveredAt);
  EXPECT_TRUE(engine->enqueued.empty());
  EXPECT_EQ(ErrorOf([&] { svc->RecordToBase("nope", "core", "lab", "x"); }), "crew \"nope\" not found");
}

TEST_F(Bases, MailAndSlackFilesGoToTheReadingBot) {
  svc->AddCrew("main", work());
  svc->AddAgentProfile("main", "dev", "", "", Profile{});
  auto listing = svc->SaveMailFiles("main", "dev", 12, {{"a.txt", "x"}});
  EXPECT_EQ(listing, "\n- " + svc->WorkDir("main", "dev") + "/inbox/mail-12/a.txt (1 bytes)");
  listing = svc->SaveSlackFiles("main", "dev", {{"b.txt", "y"}});
  EXPECT_EQ(listing, "\n- " + svc->WorkDir("main", "dev") + "/inbox/slack-20260102-030405/b.txt (1 bytes)");
  EXPECT_EQ(ErrorOf([&] { svc->WorkDir("main", "ghost"); }), "agent \"ghost\" is not in crew \"main\"");
}

}  // namespace
}  // namespace qorv::crew

#include <gtest/gtest.h>

#include <filesystem>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "qorv-base/internal/crew/testing_test.h"

namespace qorv::crew {
namespace {

using testing::ErrorOf;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

Image image(const std::string& name, const std::string& type, const std::string& bytes) {
  return Image{.name = name, .mimeType = type, .data = kit::Base64Encode(bytes)};
}

class Images : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc->AddCrew("main", work());
    svc->AddCrew("side", work());
  }
  size_t files() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(attachmentsDir(core().bots, "main"), ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      n++;
    return n;
  }
  kit::Context ctx;
};

TEST_F(Images, RefusalsLeaveNoFileAndNoMessage) {
  std::vector<Image> seven(7, image("p.png", "image/png", png));
  struct Case {
    std::string from, to;
    std::vector<Image> images;
    std::string err;
  } cases[] = {
      {"core", "core", {image("p.png", "image/png", png)}, "only the operator attaches images"},
      {"operator", "slack", {image("p.png", "image/png", png)}, "images go to a bot"},
      {"operator", "operator", {image("p.png", "image/png", png)}, "images go to a bot"},
      {"operator", "core", seven, "attach at most 6 images"},
      {"operator", "core", {image("a.bmp", "image/bmp", "BM..")}, "a.bmp is not a PNG, JPEG, GIF, or WebP image"},
      {"operator", "core", {Image{.name = "x.png", .mimeType = "image/png", .data = "%%%"}}, "could not read x.png"},
      {"operator", "core", {image("x.png", "image/png", "")}, "could not read x.png"},
      {"operator", "core", {image("x.jpg", "image/jpeg", png)}, "x.jpg is not the image it says it is"},
      {"operator", "core", {image("ok.png", "image/png", png), image("big.png", "image/png", png + std::string(8 << 20, 'x'))},
       "big.png is larger than 8 MB"},
      {"operator", "ghost", {image("p.png", "image/png", png)}, "agent \"ghost\" is not in crew \"main\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { svc->SendWithImages(ctx, "main", c.from, c.to, "look", c.images, false); }), c.err);
    EXPECT_EQ(files(), 0u) << c.err;
  }
  EXPECT_TRUE(store->Messages("main", "", "", 0).empty());
}

TEST_F(Images, ImagesTooLargeForOneTurnAreRefusedBeforeAnythingIsKept) {
  // Six of 8 MB each are 64 MiB as base64, more than the runner takes in one body.
  std::vector<Image> six(6, image("p.png", "image/png", png + std::string((8 << 20) - png.size(), 'x')));
  try {
    svc->SendWithImages(ctx, "main", "operator", "core", "look", six, false);
    ADD_FAILURE() << "sent";
  } catch (const TooLarge& e) {
    EXPECT_STREQ(e.what(), "these images are too large together for the agent; attach at most 49 MB in one message");
  }
  EXPECT_EQ(files(), 0u);
  EXPECT_TRUE(store->Messages("main", "", "", 0).empty());
}

TEST_F(Images, LinesFollowTheBodyAndComeBackAsBlocks) {
  std::string exact = png + std::string((8 << 20) - png.size(), 'x');
  auto m = svc->SendWithImages(ctx, "main", "operator", "core", " look \n",
                               {image("a.png", "image/png", exact), image("b.png", "image/png", png)}, false);
  auto lines = m.body;
  ASSERT_EQ(files(), 2u);
  auto dir = attachmentsDir(core().bots, "main");
  EXPECT_EQ(lines.substr(0, 14), "look\n\n[image: ");
  auto second = lines.find("\n[image: ", 14);
  ASSERT_NE(second, std::string::npos);
  std::string first = lines.substr(14, second - 14 - 1);
  EXPECT_EQ(kit::Dir(first), dir);
  auto name = kit::Base(first);
  EXPECT_TRUE(svc->AttachmentFile("main", name));
  EXPECT_EQ(*svc->AttachmentFile("main", name), first);
  EXPECT_EQ(kit::Lstat(first).mode & 0777, 0600u);

  auto only = svc->SendWithImages(ctx, "main", "operator", "core", "  ", {image("c.png", "image/png", png)}, false);
  EXPECT_EQ(only.body.rfind("[image: " + dir + "/", 0), 0u);
  EXPECT_EQ(only.body.find('\n'), std::string::npos);

  // Only the operator's lines naming this crew's attachments count.
  std::string other = kit::JoinPath(attachmentsDir(core().bots, "side"), name);
  std::vector<store::Message> messages = {
      store::Message{.from = "operator", .body = m.body},
      store::Message{.from = "core", .body = "[image: " + first + "]"},
      store::Message{.from = "operator", .body = "[image: " + other + "]\r\n[image: " + dir + "/ABC.png]\n[image: " + dir +
                                                    "/../main/" + name + "]"},
  };
  kit::Logger quiet("");
  auto blocks = imageBlocks(core().bots, "main", messages, quiet);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].text, R"({"type":"image","mimeType":"image/png","data":")" + kit::Base64Encode(png) + R"("})");
}

TEST(Attachments, NamesAndTypes) {
  EXPECT_EQ(AttachmentMimeType("/x/a.jpg"), "image/jpeg");
  EXPECT_EQ(AttachmentMimeType("/x/a.webp"), "image/webp");
  EXPECT_EQ(AttachmentMimeType("/x.png/a"), "application/octet-stream");
  EXPECT_EQ(AttachmentMimeType("/x/a.jpeg"), "application/octet-stream");
}

TEST_F(Images, AttachmentFileRefusesOtherNames) {
  const std::string hex(32, 'a');
  EXPECT_TRUE(svc->AttachmentFile("main", hex + ".png"));
  for (const std::string& name : {std::string(32, 'A') + ".png", hex + ".jpeg", hex.substr(1) + ".png", "../" + hex + ".png"})
    EXPECT_FALSE(svc->AttachmentFile("main", name)) << name;
  EXPECT_FALSE(svc->AttachmentFile("Main", hex + ".png"));
}

}  // namespace
}  // namespace qorv::crew

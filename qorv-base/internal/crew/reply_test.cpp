#include <gtest/gtest.h>

#include "packages/kit/format.h"
#include "qorv-base/internal/crew/deliver.h"

namespace qorv::crew {
namespace {

TEST(Reply, TextOfATurn) {
  EXPECT_EQ(replyText("  done \n", "completed"), "done");
  EXPECT_EQ(replyText(" \n\t", "completed"), "");
  EXPECT_EQ(replyText("", "failed"), "(The turn failed before an answer.)");
  EXPECT_EQ(replyText("partly", "failed"), "partly");
  EXPECT_EQ(replyText(std::string(65536, 'a'), "completed"), std::string(65536, 'a'));
  EXPECT_EQ(replyText(std::string(70000, 'a'), "completed"), std::string(65533, 'a') + "…");
  // A character cut in half at the end goes: the reply stays whole UTF-8.
  std::string korean;
  while (korean.size() < 70000) korean += "답";
  auto cut = replyText(korean, "completed");
  EXPECT_LE(cut.size(), 65536u);
  EXPECT_EQ(kit::ValidUTF8(cut), cut);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
}

TEST(Reply, WhoWaitsForOne) {
  store::Agent core{.name = "core", .role = "core"}, worker{.name = "w"};
  auto from = [](std::initializer_list<const char*> who) {
    std::vector<MetaMessage> out;
    for (auto w : who) out.push_back(MetaMessage{.from = w});
    return out;
  };
  EXPECT_TRUE(wantsReply(worker, from({"core", "operator"})));
  EXPECT_FALSE(wantsReply(worker, from({"core", "slack"})));
  EXPECT_TRUE(wantsReply(core, from({"w"})));
  EXPECT_TRUE(wantsReply(core, from({"base:home"})));
  EXPECT_FALSE(wantsReply(core, from({"slack", "slack"})));
  EXPECT_FALSE(wantsReply(core, {}));
}

}  // namespace
}  // namespace qorv::crew

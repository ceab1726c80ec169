#include "qorv-base/cmd/qorv-base/texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qorv::cmd {
namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Usage, HasItsExactSizeAndShape) {
  EXPECT_EQ(kUsage.size(), 2470u);
  ASSERT_TRUE(kUsage.ends_with("antigravity.\n"));
  auto ls = lines(kUsage);
  ASSERT_EQ(ls[1], "");
  size_t i = 2;
  for (; i < ls.size() && !ls[i].empty(); ++i) {
    EXPECT_TRUE(ls[i].starts_with("  qorv-base ")) << ls[i];
  }
  EXPECT_EQ(i - 2, 27u) << "synopsis lines";
  EXPECT_EQ(ls.size() - i - 1, 13u) << "prose lines after the empty line";
  EXPECT_EQ(kUsage.find("\n\n\n"), std::string_view::npos);
  EXPECT_EQ(kUsage.find('\t'), std::string_view::npos);
}

TEST(Usage, SignInLineNamesTheBuiltInHub) {
  std::string line = "  qorv-base login [--hub " + std::string(kBuiltinHub) +
                     "] [--basename name] [--if-needed]\n";
  EXPECT_NE(kUsage.find(line), std::string_view::npos);
  EXPECT_TRUE(kBuiltinHub.starts_with("https://"));
  // The example addresses are subdomains of the hub's own domain.
  auto domain = std::string(kBuiltinHub.substr(8));
  EXPECT_NE(kUsage.find("https://alice-home." + domain + " reaches it (https://alice." + domain + "\n"),
            std::string_view::npos);
}

}  // namespace
}  // namespace qorv::cmd

#include <gtest/gtest.h>

#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"

namespace qorv::server {
namespace {

TEST(LocalPage, OnlyPathsOfThisBase) {
  struct Case {
    std::string page, want;
  } cases[] = {
      {"/settings/slack", "/settings/slack"},
      {"  /settings/slack \n", "/settings/slack"},
      {"//evil.test/x", ""},
      {"https://evil.test/", ""},
      {"/a\\b", ""},
      {"/a\tb", ""},
      {"/a\rb", ""},
      {"settings", ""},
      {"", ""},
      {"/" + std::string(511, 'a'), "/" + std::string(511, 'a')},
      {"/" + std::string(512, 'a'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localPage(c.page), c.want) << c.page;
}

TEST(Truthy, Words) {
  for (auto yes : {"1", "y", "on", "yes", "true", " TRUE ", "Yes"}) EXPECT_TRUE(truthy(yes)) << yes;
  for (auto no : {"", "0", "no", "false", "off", "yess", "t"}) EXPECT_FALSE(truthy(no)) << no;
}

TEST(ConnectorStatus, FirstRuleThatFits) {
  EXPECT_EQ(connectorStatus("listener listen-3 not found"), 404);
  EXPECT_EQ(connectorStatus("agent \"w\" is not granted slack"), 403);
  EXPECT_EQ(connectorStatus("connector gmail is not connected"), 409);
  EXPECT_EQ(connectorStatus("not granted: workspace not found"), 404);
  EXPECT_EQ(connectorStatus("slack chat.postMessage: not_in_channel"), 400);
}

TEST(OAuthDone, EscapedAndOneClosingLine) {
  auto d = oauthDoneDocument(true, true, "<b>Acme</b> is connected", "", "/settings/x?a=1&b=\"2\"");
  EXPECT_NE(d.find("<h1>&lt;b&gt;Acme&lt;/b&gt; is connected</h1>"), std::string::npos);
  EXPECT_NE(d.find("content=\"1;url=/settings/x?a=1&amp;b=&#34;2&#34;\""), std::string::npos);
  EXPECT_NE(d.find(">Back to qorv-base</a>"), std::string::npos);
  auto closed = oauthDoneDocument(true, false, "t", "", "/p");
  EXPECT_EQ(closed.find("refresh"), std::string::npos);
  EXPECT_NE(closed.find("You can close this tab and go back to Quorvel."), std::string::npos);
  auto failed = oauthDoneDocument(false, false, "Slack did not connect", "it's <bad>", "/p");
  EXPECT_NE(failed.find("<p class=\"error\">it&#39;s &lt;bad&gt;</p>"), std::string::npos);
  EXPECT_NE(failed.find("Close this tab and try again from Quorvel."), std::string::npos);
  EXPECT_EQ(failed.find("Back to qorv-base"), std::string::npos);
  // A failure in a signed-in browser links back without refreshing.
  auto back = oauthDoneDocument(false, true, "t", "e", "/p");
  EXPECT_EQ(back.find("refresh"), std::string::npos);
  EXPECT_NE(back.find("Back to qorv-base"), std::string::npos);
}

}  // namespace
}  // namespace qorv::server

#include "qorv-base/internal/server/rules.h"

#include <gtest/gtest.h>

#include "qorv-base/internal/server/texts.h"

namespace qorv::server {
namespace {

TEST(Rules, ErrorStatusFollowsTheText) {
  struct Case {
    std::string text;
    int status;
  } cases[] = {
      {"crew \"x\" not found", 404},
      {"crew \"x\" already exists", 409},
      {"vantrel daemon is not responding: dial: refused", 502},
      {"agent \"a\" is not in crew \"c\"", 400},
      {"instance not found in vantrel", 404},  // the first rule wins
      {"Not Found", 400},                      // case-sensitive
      {"", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(statusForError(c.text), c.status) << c.text;
}

TEST(Rules, LoopbackHosts) {
  for (std::string h : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"})
    EXPECT_TRUE(loopbackHost(h)) << h;
  for (std::string h : {"", "LOCALHOST", "localhost.", "0.0.0.0", "::", "192.168.1.5", "::ffff:10.0.0.1",
                        "128.0.0.1", "example.com", "[::1]"})
    EXPECT_FALSE(loopbackHost(h)) << h;
}

TEST(Rules, PublicRequests) {
  struct Case {
    std::string method, path;
    bool open;
  } cases[] = {
      {"GET", "/login", true},
      {"POST", "/login", false},
      {"POST", "/v1/login", true},
      {"GET", "/v1/login", false},
      {"GET", "/v1/session", true},
      {"HEAD", "/v1/session", false},
      {"GET", "/v1/instance", true},
      {"GET", "/v1/health", false},
      {"GET", "/oauth/google/callback", true},
      {"GET", "/oauth/slack/done", true},
      {"GET", "/oauth/integrations/done", true},
      {"GET", "/oauth/other", false},
      {"GET", "/", true},
      {"HEAD", "/assets/app.js", true},
      {"GET", "/v1", true},
      {"POST", "/", false},
      {"GET", "/v1/crews", false},
      {"GET", "/V1/crews", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isPublic(c.method, c.path), c.open) << c.method << " " << c.path;
}

TEST(Rules, PagesMutationsAndTokens) {
  EXPECT_TRUE(wantsPage("GET", "/work", "text/html"));
  EXPECT_TRUE(wantsPage("GET", "/oauth/other", ""));
  EXPECT_FALSE(wantsPage("GET", "/oauth/other", "text/event-stream"));
  EXPECT_FALSE(wantsPage("GET", "/v1/crews", "text/html"));
  EXPECT_FALSE(wantsPage("POST", "/work", ""));
  for (std::string m : {"PUT", "POST", "PATCH", "DELETE"}) EXPECT_TRUE(mutating(m)) << m;
  for (std::string m : {"GET", "HEAD", "OPTIONS", "post", "TRACE"}) EXPECT_FALSE(mutating(m)) << m;
  EXPECT_TRUE(csrfMatch("abc", "abc"));
  EXPECT_FALSE(csrfMatch("", ""));
  EXPECT_FALSE(csrfMatch("abd", "abc"));
  EXPECT_FALSE(csrfMatch("ab", "abc"));
}

TEST(Rules, CrossSiteWritesWithoutALogin) {
  struct Case {
    std::string method, host, origin, referer;
    bool refused;
  } cases[] = {
      {"POST", "127.0.0.1:3970", "http://127.0.0.1:3970", "", false},
      {"POST", "localhost:3970", "http://localhost:3970", "", false},
      {"DELETE", "[::1]:3970", "http://[::1]:3970", "", false},
      {"POST", "127.0.0.1:3970", "", "http://127.0.0.1:3970/work/main", false},
      {"POST", "127.0.0.1:3970", "", "", false},  // not a browser page: command-line tools
      {"POST", "127.0.0.1:3970", "https://evil.example", "", true},
      {"POST", "127.0.0.1:3970", "null", "", true},
      {"PUT", "127.0.0.1:3970", "http://127.0.0.1:3971", "", true},
      {"PATCH", "127.0.0.1:3970", "http://localhost:3970", "", true},
      {"POST", "127.0.0.1:3970", "", "https://evil.example/x", true},
      {"POST", "127.0.0.1:3970", "http://127.0.0.1:3970", "https://evil.example/", false},  // Origin decides
      {"POST", "evil.example:3970", "http://evil.example:3970", "", true},  // a rebound name
      {"POST", "", "", "", true},
      {"GET", "evil.example", "https://evil.example", "", false},
      {"HEAD", "127.0.0.1:3970", "https://evil.example", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crossSiteWrite(c.method, c.host, c.origin, c.referer), c.refused)
        << c.method << " host=" << c.host << " origin=" << c.origin << " referer=" << c.referer;
}

TEST(Texts, LoginDocument) {
  auto plain = loginDocument("", false);
  EXPECT_NE(plain.find("action=\"/v1/login\""), std::string::npos);
  EXPECT_EQ(plain.find("class=\"error\""), std::string::npos);
  EXPECT_EQ(plain.find("Use your Quorvel account."), std::string::npos);
  EXPECT_EQ(plain.find("<script"), std::string::npos);
  auto hub = loginDocument("Too many attempts. Wait <5> seconds & \"retry\" 'now'.", true);
  EXPECT_NE(hub.find("<p class=\"muted\">Use your Quorvel account.</p>"), std::string::npos);
  EXPECT_NE(hub.find("<p class=\"error\">Too many attempts. Wait &lt;5&gt; seconds &amp; &#34;retry&#34; &#39;now&#39;.</p>"),
            std::string::npos);
}

}  // namespace
}  // namespace qorv::server

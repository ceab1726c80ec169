#include <gtest/gtest.h>

#include "packages/kit/crypto.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/connector/manager.h"

namespace qorv::connector {
namespace {

gmailPart part(std::string type, std::string text, std::vector<gmailPart> parts = {}) {
  return gmailPart{.mimeType = std::move(type), .body = {.data = text.empty() ? "" : kit::Base64RawURLEncode(text)},
                   .parts = std::move(parts)};
}

TEST(PartText, PlainOverHTMLAndTheFallBacks) {
  gmailPart latin1{.mimeType = "text/plain", .body = {.data = kit::Base64RawURLEncode("caf\xe9")}};
  gmailPart padded{.mimeType = "text/plain", .body = {.data = kit::Base64URLEncode("ab")}};
  struct Case {
    const char* name;
    gmailPart p;
    std::string want;
  } cases[] = {
      {"plain and html", part("multipart/alternative", "", {part("text/html", "<b>h</b>"), part("text/plain", "p")}), "p"},
      {"only html is markup", part("multipart/alternative", "", {part("text/html", "<b>h</b>")}), "<b>h</b>"},
      {"first html wins", part("multipart/mixed", "", {part("text/html", "one"), part("text/html", "two")}), "one"},
      {"nested plain", part("multipart/mixed", "", {part("multipart/alternative", "", {part("text/plain", "deep")})}), "deep"},
      {"not utf-8 is empty", latin1, ""},
      {"padded base64url", padded, "ab"},
      {"own body of another type", part("application/json", "{}"), "{}"},
      {"html part alone", part("text/html", "<i>x</i>"), "<i>x</i>"},
      {"nothing", part("multipart/mixed", ""), ""},
  };
  for (auto& c : cases) EXPECT_EQ(partText(c.p), c.want) << c.name;
}

TEST(LimitText, CutsBytesAndMarksTheCut) {
  EXPECT_EQ(limitText(std::string(100000, 'a')), std::string(100000, 'a'));
  auto cut = limitText(std::string(99999, 'a') + "é");
  EXPECT_EQ(cut.size(), 100000u + std::string("…").size());
  EXPECT_TRUE(cut.ends_with("…"));
}

TEST(DriveQuery, WordsExpressionsAndEscapes) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"  ", "trashed = false"},
      {"budget", "(name contains 'budget' or fullText contains 'budget') and trashed = false"},
      {"it's a\\b", "(name contains 'it\\'s a\\\\b' or fullText contains 'it\\'s a\\\\b') and trashed = false"},
      {"mimeType = 'text/plain'", "mimeType = 'text/plain'"},
      {"name contains 'x'", "name contains 'x'"},
  };
  for (auto& c : cases) EXPECT_EQ(driveQuery(c.in), c.want) << c.in;
}

TEST(MultipartFile, MetadataIsJSONThatGivesBackNameAndType) {
  struct {
    std::string name;
    std::string metadata;  // the first part's body, to the byte
  } cases[] = {
      {"notes.txt", R"({"name":"notes.txt","mimeType":"text/plain"})"},
      {"say \"hi\" \\ there", R"({"name":"say \"hi\" \\ there","mimeType":"text/plain"})"},
      {"caf\xc3\xa9 \xe2\x82\xac", "{\"name\":\"caf\xc3\xa9 \xe2\x82\xac\",\"mimeType\":\"text/plain\"}"},
      // Bytes that %q would write as \a, \v or \x.. must still be JSON.
      {"bell\a tab\t", R"({"name":"bell\u0007 tab\t","mimeType":"text/plain"})"},
      {"bad\xff", R"({"name":"bad\ufffd","mimeType":"text/plain"})"},
      {"<a&b>", R"({"name":"\u003ca\u0026b\u003e","mimeType":"text/plain"})"},
  };
  for (auto& c : cases) {
    auto body = multipartFile("B", c.name, "text/plain", "body");
    EXPECT_EQ(body, "--B\r\nContent-Type: application/json\r\n\r\n" + c.metadata +
                        "\r\n--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n--B--\r\n")
        << c.name;
    auto back = kit::FromJSON<DriveFile>(c.metadata);
    EXPECT_EQ(back.name, kit::ValidUTF8(c.name) == c.name ? c.name : "bad\xef\xbf\xbd") << c.name;
    EXPECT_EQ(back.mimeType, "text/plain");
  }
}

TEST(RFC822, BuildsTheRawMessageAndRefusesInOrder) {
  auto raw = rfc822(" a@b.example\r\nBcc: x@y ", "", "Hi\nthere", "line\nnext");
  EXPECT_EQ(kit::Base64RawURLDecode(raw),
            "To: a@b.example  Bcc: x@y\r\nSubject: Hi there\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nline\nnext");
  EXPECT_EQ(kit::Base64RawURLDecode(rfc822("a@b", "c@d", "s", "b")),
            "To: a@b\r\nCc: c@d\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nb");
  EXPECT_NO_THROW(rfc822("a@b", "", "s", std::string(100000, 'x')));
  struct {
    std::string to, subject, body, want;
  } refused[] = {
      {"nobody", "", "", "recipient \"nobody\" is not an email address"},
      {"a@b", " \r\n", "", "subject is empty"},
      {"a@b", "s", " \n\t", "message body is empty"},
      {"a@b", "s", std::string(100001, 'x'), "message body is too long"},
  };
  for (auto& c : refused) {
    try {
      rfc822(c.to, "", c.subject, c.body);
      ADD_FAILURE() << c.want;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(Covers, NeedsEveryWantedScope) {
  auto gmail = scopesFor({"gmail"});
  auto both = scopesFor({"gdrive", "gmail"});
  ASSERT_EQ(gmail.size(), 3u);
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[0], gmail[0]);
  EXPECT_EQ(both[3], "https://www.googleapis.com/auth/drive");
  std::string granted = gmail[2] + "\n" + gmail[0] + "  " + gmail[1];
  EXPECT_TRUE(covers(granted, gmail));
  EXPECT_FALSE(covers(granted, both));
  EXPECT_FALSE(covers(granted, {}));
  EXPECT_TRUE(covers(granted + " " + both[3] + " openid", both));
}

TEST(ParseClient, TheThreeFormsAndTheirRefusals) {
  struct {
    const char* json;
    const char* id;
    const char* type;
    const char* error;
  } cases[] = {
      {R"({"installed":{"client_id":"i","client_secret":"s","redirect_uris":["x"]}})", "i", "desktop", nullptr},
      {R"({"web":{"client_id":"w","client_secret":"s"},"installed":null})", "w", "web", nullptr},
      {R"({"clientId":"f","client_secret":"s"})", "f", "", nullptr},
      {R"({"client_id":"g"})", "g", "", nullptr},
      {R"({"installed":{"client_id":"i"},"web":{"client_id":"w"}})", nullptr, nullptr, "client file has both installed and web"},
      {R"({"installed":{"client_secret":"s"}})", nullptr, nullptr, "installed client has no client_id"},
      {R"({"web":{}})", nullptr, nullptr, "web client has no client_id"},
      {R"({"other":1})", nullptr, nullptr, "client file needs clientId, or an installed or web section"},
  };
  for (auto& c : cases) {
    if (c.error) {
      try {
        parseClient(c.json);
        ADD_FAILURE() << c.json;
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    auto got = parseClient(c.json);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.type, c.type);
  }
}

TEST(HeaderValue, NoLineBreakSurvives) {
  EXPECT_EQ(headerValue("\r\n a\r\nb\n"), "a  b");
  EXPECT_EQ(shortText("  \n"), "empty response");
  EXPECT_EQ(shortText(std::string(400, 'x')).size(), 300u);
}

}  // namespace
}  // namespace qorv::connector

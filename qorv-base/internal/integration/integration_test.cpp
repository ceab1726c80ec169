#include "qorv-base/internal/integration/integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "packages/kit/files.h"
#include "packages/kit/testing.h"

namespace qorv::integration {
namespace {

using kit::testing::ErrorOf;

TEST(Integration, CheckToken) {
  std::pair<std::string, std::string> cases[] = {
      {"ghp_abc", ""},
      {"", "paste the token"},
      {std::string(1024, 'a'), ""},
      {std::string(1025, 'a'), "that is too long to be a token"},
      {"a\tb", "a token has no spaces or line breaks"},
      {"a\u00a0b", "a token has no spaces or line breaks"},
      {"a\x7f" "b", "a token has no spaces or line breaks"},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(ErrorOf([&] { checkToken(token); }), want) << token;
}

TEST(Integration, CheckPath) {
  const std::string one = "path starts with one /, like /user or /repos/OWNER/REPO/issues";
  const std::string dots = "the path may not contain .., a backslash, or #";
  std::pair<std::string, std::string> cases[] = {
      {"/user", ""},
      {"/search?q=a..b", ""},
      {"/" + std::string(2047, 'a'), ""},
      {"/" + std::string(2048, 'a'), "the path is too long"},
      {"", one},
      {"user", one},
      {"//evil.test/x", one},
      {"/a/../b", dots},
      {"/a\\b", dots},
      {"/a?x#y", dots},
      {"/a b", "the path has no spaces; encode them as %20"},
      {"/a?q=x\ny", "the path has no spaces; encode them as %20"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ErrorOf([&] { checkPath(path); }), want) << path;
}

TEST(Integration, GitLabAddress) {
  const std::string hint = "the GitLab address is like https://gitlab.com or https://gitlab.example.com";
  struct Case {
    std::string in, out, err;
  } cases[] = {
      {"", "https://gitlab.com", ""},
      {" https://git.example.test/api/v4/ ", "https://git.example.test", ""},
      {"HTTPS://git.example.test:8443/team/", "https://git.example.test:8443/team", ""},
      {"http://127.0.0.1:9000/gl", "http://127.0.0.1:9000/gl", ""},
      {"http://localhost:9000", "http://localhost:9000", ""},
      {"git.example.test", "", hint},
      {"https://git.example.test/?a=1", "", hint},
      {"https://git.example.test/#x", "", hint},
      {"https://me@git.example.test", "", hint},
      {"ftp://git.example.test", "", hint},
      {"http://git.example.test", "", "use the https address of the GitLab; plain http is only for this computer"},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(ErrorOf([&] { got = gitlabAddress(c.in); }), c.err) << c.in;
    EXPECT_EQ(got, c.out) << c.in;
  }
}

connection acct(std::string id, std::string account, std::string url = "") {
  connection c;
  c.id = std::move(id);
  c.account = std::move(account);
  c.url = std::move(url);
  c.token = "t";
  return c;
}

TEST(Integration, Pick) {
  std::vector<connection> list{acct("github-1", "Octo"), acct("github-2", "github-1"), acct("github-3", "octo")};
  EXPECT_EQ(pick("github", list, " github-1 ").id, "github-1") << "an id wins over a name";
  EXPECT_EQ(ErrorOf([&] { pick("github", list, "OCTO"); }),
            "more than one github account is called \"OCTO\"; give its id: Octo (github-1), github-1 (github-2), octo "
            "(github-3)");
  EXPECT_EQ(ErrorOf([&] { pick("github", list, ""); }),
            "github has 3 accounts connected; give account, one of: Octo (github-1), github-1 (github-2), octo "
            "(github-3)");
  EXPECT_EQ(ErrorOf([&] { pick("github", list, "nobody"); }).substr(0, 39), "github has no account \"nobody\"; it has:");
  EXPECT_EQ(ErrorOf([&] { pick("gitlab", {}, ""); }),
            "gitlab is not connected; the operator connects it in Settings > Connectors");
  EXPECT_EQ(pick("github", {acct("github-4", "")}, "").id, "github-4");
  EXPECT_EQ(label(acct("gitlab-1", "me", "https://gitlab.com")), "me (gitlab-1)");
  EXPECT_EQ(label(acct("gitlab-2", "", "https://git.example.test/x")), "(unnamed) at git.example.test/x (gitlab-2)");
}

TEST(Integration, RelayAnswerCutsAndMasks) {
  const std::string token = "SECRET-TOKEN";
  auto a = relayAnswer(200, R"({"t":"SECRET-TOKEN","u":["SECRET-TOKEN"]})", token);
  EXPECT_EQ(a.body, R"({"t":"[token]","u":["[token]"]})");
  EXPECT_EQ(kit::ToJSON(a), R"({"status":200,"body":{"t":"[token]","u":["[token]"]}})");
  auto text = relayAnswer(404, "no SECRET-TOKEN here", token);
  EXPECT_EQ(kit::ToJSON(text), R"({"status":404,"text":"no [token] here"})");
  EXPECT_EQ(kit::ToJSON(relayAnswer(204, "", token)), R"({"status":204})");

  std::string exact = "\"" + std::string(answerLimit - 2, 'x') + "\"";
  auto whole = relayAnswer(200, exact, token);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.body.size(), answerLimit);
  auto cut = relayAnswer(200, exact + " ", token);
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(cut.body.empty());
  EXPECT_EQ(cut.text.size(), answerLimit);
  // A token cut in two at the bound: its first part is dropped too.
  std::string around = std::string(answerLimit - 6, 'y') + token + "tail";
  auto partial = relayAnswer(200, around, token);
  EXPECT_EQ(partial.text, std::string(answerLimit - 6, 'y'));
}

TEST(Integration, TokensFileLayoutsAndRefusedChanges) {
  kit::testing::TempDir dir("it");
  std::vector<std::string> notes;
  Options o;
  o.dir = dir.path();
  o.notify = [&](const std::string& t) { notes.push_back(t); };
  auto m = Manager::Open(o);
  auto file = (dir / "api-tokens.json").string();
  auto write = [&](const std::string& text) { std::ofstream(file) << text; };

  write(R"({"github":{"token":"a","account":"octo","via":"token","connectedAt":"2026-01-01T00:00:00Z"},)"
        R"("cloudflare":{"token":"","account":"x"}})");
  auto old = kit::ReadFile(file);
  auto list = m->List(kit::Context::Background());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].accounts.at(0).id, "github-1");
  EXPECT_FALSE(list[2].connected);
  EXPECT_EQ(kit::ReadFile(file), old) << "reading never rewrites";
  write(R"({"version":1,"github":{"token":"a","id":"github-7"}})");
  EXPECT_EQ(m->List(kit::Context::Background())[0].accounts.at(0).id, "github-7");

  // A file that does not decode lists nothing and is never written over.
  write("{not json");
  EXPECT_FALSE(m->List(kit::Context::Background())[0].connected);
  auto c = acct("", "octo");
  EXPECT_EQ(ErrorOf([&] { m->keep(kit::Context::Background(), "github", c); }),
            "api-tokens.json does not decode; fix or remove it");
  EXPECT_EQ(ErrorOf([&] { m->Remove("github", ""); }), "api-tokens.json does not decode; fix or remove it");
  EXPECT_EQ(kit::ReadFile(file), "{not json");
  EXPECT_TRUE(notes.empty());

  kit::RemoveIfExists(file);
  m->keep(kit::Context::Background(), "github", acct("", "Octo"));
  m->keep(kit::Context::Background(), "github", acct("", "other"));
  m->keep(kit::Context::Background(), "github", acct("", "OCTO"));  // the same account, by case
  auto gh = m->List(kit::Context::Background())[0];
  ASSERT_EQ(gh.accounts.size(), 2u);
  EXPECT_EQ(gh.accounts[0].id, "github-1");
  EXPECT_EQ(gh.accounts[0].account, "OCTO");
  EXPECT_EQ(gh.account, "2 accounts");
  EXPECT_EQ(ErrorOf([&] { m->Remove("github", ""); }), "github has 2 accounts; say which to disconnect");
  EXPECT_EQ(ErrorOf([&] { m->Remove("github", "github-9"); }), "github has no account \"github-9\"");
  EXPECT_EQ(ErrorOf([&] { m->Remove("jira", ""); }), "\"jira\" is not github, gitlab, or cloudflare");
  m->Remove("github", "github-1");
  m->keep(kit::Context::Background(), "github", acct("", "third"));
  gh = m->List(kit::Context::Background())[0];
  EXPECT_EQ(gh.accounts[1].id, "github-1") << "a freed number is used again, at the end";
  m->keep(kit::Context::Background(), "cloudflare", acct("", "API token"));
  m->keep(kit::Context::Background(), "cloudflare", acct("", "API token"));
  EXPECT_EQ(m->List(kit::Context::Background())[2].accounts.size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = kit::ReadFile(file);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 2,\n  \"accounts\": {")) << text;
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(notes.size(), 7u);
}

TEST(Integration, SignInWithoutAHub) {
  // Worked out with Python's hashlib and base64, unpadded.
  EXPECT_EQ(challenge("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"), "qK5ubukpq-o6_PxSWMjM1vhSc-DUYm0mxyefMlD3fI4");
  auto hex = randomHex(32);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  EXPECT_NE(hex, randomHex(32));

  kit::testing::TempDir dir("it");
  Options o;
  o.dir = dir.path();
  auto none = Manager::Open(o);
  auto ctx = kit::Context::Background();
  EXPECT_EQ(ErrorOf([&] { none->BeginSignIn(ctx, "github", "http://b", "", false); }),
            "sign in to a hub first, or paste a token");
  EXPECT_EQ(ErrorOf([&] { none->BeginSignIn(ctx, "jira", "http://b", "", false); }),
            "\"jira\" is not github, gitlab, or cloudflare");
  o.hub = [] { return HubAccessResult{"http://127.0.0.1:1", "k", false}; };
  auto out = Manager::Open(o);
  EXPECT_EQ(ErrorOf([&] { out->BeginSignIn(ctx, "gitlab", "http://b", "", true); }),
            "sign this base in to a hub first, or paste a token");
  EXPECT_EQ(ErrorOf([&] { out->FinishSignIn(ctx, "nope", "code"); }), "this sign-in is unknown or expired; start it again");
  auto dropped = out->DropSignIn("nope");
  EXPECT_EQ(dropped.page + dropped.service, "");
  for (const auto& s : out->List(ctx)) EXPECT_FALSE(s.signIn) << s.name;
}

}  // namespace
}  // namespace qorv::integration

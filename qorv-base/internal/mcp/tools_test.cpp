#include "qorv-base/internal/mcp/tools.h"

#include <gtest/gtest.h>

#include <mutex>

#include "packages/kit/http/running_test.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace qorv::mcp {
namespace {

// A daemon stand-in on a unix socket: canned answers by method and target, every request kept.
struct FakeDaemon {
  kit::testing::TempDir dir{"qm"};
  std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<std::string> seen;
  kit::http::Running srv{kit::net::ListenUnix((dir / "d.sock").string()),
                         [this](kit::http::Request& r, kit::http::Response& w) {
                           std::string key = r.method + " " + r.target;
                           std::string body = r.ReadBody();
                           std::lock_guard g(mu);
                           seen.push_back(key + (body.empty() ? "" : " " + body));
                           auto it = answers.find(key);
                           if (it == answers.end()) {
                             w.WriteHeader(404);
                             w.Write(R"({"message":"no such route"})");
                             return;
                           }
                           w.WriteHeader(it->second.first);
                           w.Write(it->second.second);
                         }};
  client::Client daemon = client::Dial("unix://" + (dir / "d.sock").string());

  void answer(const std::string& key, std::string body, int status = 200) {
    std::lock_guard g(mu);
    answers[key] = {status, std::move(body)};
  }
  // The requests since the last call, without the role and grant look-ups.
  std::vector<std::string> calls() {
    std::lock_guard g(mu);
    std::vector<std::string> out;
    for (auto& s : seen) {
      if (s != "GET /v1/crews/main/agents" && s != "GET /v1/connectors") out.push_back(s);
    }
    seen.clear();
    return out;
  }
  std::vector<std::string> all() {
    std::lock_guard g(mu);
    auto out = seen;
    seen.clear();
    return out;
  }
};

std::vector<std::string> names(const std::vector<Tool>& tools) {
  std::vector<std::string> out;
  for (auto& t : tools) out.push_back(t.name);
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<Tool>> groups) {
  std::vector<std::string> out;
  for (auto& g : groups) {
    for (auto& n : names(g)) out.push_back(n);
  }
  return out;
}

TEST(Tools, GroupsHoldTheirTools) {
  EXPECT_EQ(allBotTools().size(), 12u);
  EXPECT_EQ(coordinatorTools().size(), 16u);
  EXPECT_EQ(connectorTools("gmail").size(), 6u);
  EXPECT_EQ(connectorTools("gdrive").size(), 4u);
  EXPECT_EQ(slackTools().size(), 9u);
  EXPECT_EQ(names(connectorTools("gitlab")), (std::vector<std::string>{"qorv_base_gitlab_accounts", "qorv_base_gitlab_api"}));
  EXPECT_TRUE(connectorTools("dropbox").empty());
  EXPECT_EQ(coordinatorTools()[3].name, "qorv_base_list_bases");
  EXPECT_EQ(coordinatorTools()[15].name, "qorv_base_mail_send");
}

TEST(Tools, VisibilityByRoleAndGrant) {
  const std::string allConnected =
      R"([{"name":"gmail","connected":true},{"name":"gdrive","connected":false},{"name":"slack","connected":true},)"
      R"({"name":"github","connected":true},{"name":"gitlab","connected":true}])";
  const std::string slackOff = R"([{"name":"gmail","connected":true},{"name":"slack","connected":false}])";
  struct Case {
    const char* what;
    std::string agents, connectors, bot;
    std::vector<std::string> want;
  } cases[] = {
      {"a worker without grants", R"({"agents":[{"name":"w","role":"worker","connectors":null}]})", allConnected, "w",
       concat({allBotTools()})},
      {"the coordinator with gmail and slack",
       R"({"agents":[{"name":"core","role":"core","archivedAt":null,"connectors":["gmail","slack"],"displayName":"x"}]})",
       allConnected, "core", concat({allBotTools(), coordinatorTools(), connectorTools("gmail"), slackTools()})},
      {"the coordinator without grants sees Slack last",
       R"({"agents":[{"name":"core","role":"core"}]})", allConnected, "core",
       concat({allBotTools(), coordinatorTools(), slackTools()})},
      {"a Slack grant while Slack is not connected", R"({"agents":[{"name":"w","role":"","connectors":["slack"]}]})",
       slackOff, "w", concat({allBotTools(), slackTools()})},
      {"a grant whose connector is not connected", R"({"agents":[{"name":"w","connectors":["gdrive"]}]})",
       allConnected, "w", concat({allBotTools()})},
      {"grants in the bot's order", R"({"agents":[{"name":"w","connectors":["gitlab","gmail","github"]}]})",
       allConnected, "w",
       concat({allBotTools(), connectorTools("gitlab"), connectorTools("gmail"), connectorTools("github")})},
      {"an archived namesake first decides",
       R"({"agents":[{"name":"core","role":"core","archivedAt":"2024-01-01T00:00:00Z"},{"name":"core","role":"core"}]})",
       allConnected, "core", concat({allBotTools()})},
      {"a bad answer shows only the tools for all bots", "not json", "[]", "core", concat({allBotTools()})},
  };
  for (auto& c : cases) {
    FakeDaemon d;
    d.answer("GET /v1/crews/main/agents", c.agents);
    d.answer("GET /v1/connectors", c.connectors);
    EXPECT_EQ(names(toolsFor(kit::Context(), &d.daemon, "main", c.bot)), c.want) << c.what;
  }

  // Without the bot's names nothing is asked.
  FakeDaemon d;
  EXPECT_EQ(names(toolsFor(kit::Context(), &d.daemon, "main", "")), concat({allBotTools()}));
  EXPECT_EQ(names(toolsFor(kit::Context(), nullptr, "main", "core")), concat({allBotTools()}));
  EXPECT_TRUE(d.all().empty());
}

TEST(Tools, FlattenArguments) {
  struct Case {
    std::string args;
    Args want;
    std::string err;
  } cases[] = {
      {R"({"to":["a","b"],"limit":5,"flag":true,"gone":null,"s":" x "})",
       {{"to", "a\nb"}, {"limit", "5"}, {"flag", "true"}, {"s", " x "}}, ""},
      {R"({"body":{"z":1.5,"a":[1e21,"<"]},"to":[]})", {{"body", R"({"a":[1e+21,"\u003c"],"z":1.5})"}, {"to", ""}}, ""},
      {R"({"n":1000000,"m":0.00001,"k":123456,"f":-2.5,"big":12345678901234567890,"small":0.0001})",
       {{"n", "1e+06"}, {"m", "1e-05"}, {"k", "123456"}, {"f", "-2.5"}, {"big", "1.2345678901234567e+19"}, {"small", "0.0001"}},
       ""},
      {R"({"body":5})", {{"body", "5"}}, ""},
      {R"({"body":{"b":true, "c":[false,null,"x"],"a":null}})", {{"body", R"({"a":null,"b":true,"c":[false,null,"x"]})"}}, ""},
      {R"( { "to" : [ "a" , "b" ] , "n" : 1.0 , "to" : "c" } )", {{"to", "c"}, {"n", "1"}}, ""},
      {"null", {}, ""},
      {"", {}, ""},
      {R"({"to":{"a":1}})", {}, "argument to must be a string"},
      {R"({"to":["a",1]})", {}, "argument to must be a list of strings"},
      {"[1]", {}, "tool arguments must be an object"},
      {"\"x\"", {}, "tool arguments must be an object"},
      // Text cut inside an emoji: the call runs with U+FFFD, as the outer decoder reads it.
      {R"({"body":"a\ud83d","to":"\udc00b"})", {{"body", "a\uFFFD"}, {"to", "\uFFFDb"}}, ""},
      {"{\"body\":\"x\xf0\x9f\"}", {{"body", "x\uFFFD\uFFFD"}}, ""},  // a byte each, as Go reads them
      {R"({"body":"\ud83d\ude00 \\ud83d"})", {{"body", "\U0001F600 \\ud83d"}}, ""},
  };
  for (auto& c : cases) {
    Args got;
    auto err = kit::testing::ErrorOf([&] { got = flatten(kit::RawJSON(c.args)); });
    EXPECT_EQ(err, c.err) << c.args;
    if (c.err.empty()) {
      EXPECT_EQ(got, c.want) << c.args;
    }
  }
}

TEST(Tools, MailNumber) {
  struct Case {
    std::string in;
    long long want;
    std::string err;
  } cases[] = {
      {"5", 5, ""},   {" 5.9 ", 5, ""}, {"1e3", 1000, ""}, {"+2", 2, ""},
      {"-3", 0, R"(give a number, not "-3")"},   {"", 0, R"(give a number, not "")"},
      {"abc", 0, R"(give a number, not "abc")"}, {"nan", 0, R"(give a number, not "nan")"},
      {"1e300", 0, R"(give a number, not "1e300")"},
  };
  for (auto& c : cases) {
    long long got = 0;
    auto err = kit::testing::ErrorOf([&] { got = mailNumber(c.in); });
    EXPECT_EQ(err, c.err) << c.in;
    if (c.err.empty()) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

const std::string kCrew = R"({"agents":[{"name":"core","role":"core"},{"name":"w1","role":"worker"}]})";

TEST(Tools, CallsSendWhatTheToolSays) {
  struct Case {
    std::string bot, tool, args;
    std::vector<std::pair<std::string, std::string>> answers;  // route, body (200)
    std::vector<std::string> want;                             // requests after the look-ups
    std::string text, err;
  } cases[] = {
      {"w1", "qorv_base_list_bots", "{}", {{"GET /v1/crews/main/roster", R"({"bots":[1]})"}},
       {"GET /v1/crews/main/roster"}, "{\n  \"bots\": [\n    1\n  ]\n}", ""},
      {"w1", "qorv_base_previous_session", "null", {{"GET /v1/crews/main/agents/w1/sessions/previous?back=1&limit=100&offset=0", "[]"}},
       {"GET /v1/crews/main/agents/w1/sessions/previous?back=1&limit=100&offset=0"}, "[]", ""},
      {"w1", "qorv_base_previous_session", R"({"limit":5,"offset":"  ","back":"2"})",
       {{"GET /v1/crews/main/agents/w1/sessions/previous?back=2&limit=5&offset=0", "[]"}},
       {"GET /v1/crews/main/agents/w1/sessions/previous?back=2&limit=5&offset=0"}, "[]", ""},
      {"w1", "qorv_base_previous_session", R"({"limit":2.5,"offset":-1})", {}, {}, "", "offset must be a number of zero or more"},
      {"w1", "qorv_base_previous_session", R"({"limit":2.5})", {}, {}, "", "limit must be a number of zero or more"},
      {"w1", "qorv_base_set_status", R"({"status":"  "})", {{"POST /v1/crews/main/agents/w1/status", ""}},
       {R"(POST /v1/crews/main/agents/w1/status {"status":"  "})"}, "status cleared", ""},
      {"w1", "qorv_base_set_status", R"({"status":"parsing"})", {{"POST /v1/crews/main/agents/w1/status", ""}},
       {R"(POST /v1/crews/main/agents/w1/status {"status":"parsing"})"}, "status set", ""},
      {"core", "qorv_base_send", R"({"to":" w1 ","body":"hi","mode":" Interrupt "})", {{"POST /v1/crews/main/messages", "{}"}},
       {R"(POST /v1/crews/main/messages {"from":"core","to":" w1 ","body":"hi","interrupt":true})"},
       "delivered to  w1 , interrupting its current turn", ""},
      {"w1", "qorv_base_send", R"({"to":"core","body":"hi"})", {{"POST /v1/crews/main/messages", "{}"}},
       {R"(POST /v1/crews/main/messages {"from":"w1","to":"core","body":"hi","interrupt":false})"}, "delivered to core", ""},
      {"w1", "qorv_base_send", R"({"to":"core","body":"hi","mode":"later"})", {}, {}, "",
       R"(mode is queue or interrupt, not "later")"},
      {"w1", "qorv_base_send", R"({"to":"ghost","body":"hi"})", {}, {R"(POST /v1/crews/main/messages {"from":"w1","to":"ghost","body":"hi","interrupt":false})"},
       "", "no such route"},
      {"w1", "qorv_base_remember", R"({"key":"a b","body":"x"})", {{"PUT /v1/crews/main/memory/a%20b", ""}},
       {R"(PUT /v1/crews/main/memory/a%20b {"body":"x","by":"w1"})"}, "remembered a b", ""},
      {"w1", "qorv_base_recall", "{}", {{"GET /v1/crews/main/memory", R"( {"notes":[]} )"}}, {"GET /v1/crews/main/memory"},
       R"({"notes":[]})", ""},
      {"w1", "qorv_base_learn", R"({"type":"person","text":"likes tea"})", {{"POST /v1/crews/main/agents/w1/facts", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/facts {"type":"person","key":"","text":"likes tea"})"}, "learned likes tea", ""},
      {"w1", "qorv_base_forget", R"({"key":"k"})", {{"DELETE /v1/crews/main/agents/w1/facts/k", ""}},
       {"DELETE /v1/crews/main/agents/w1/facts/k"}, "forgot k", ""},
      {"w1", "qorv_base_recall_memory", R"({"query":"a b"})", {{"GET /v1/crews/main/agents/w1/facts?q=a+b", "[]"}},
       {"GET /v1/crews/main/agents/w1/facts?q=a+b"}, "[]", ""},
      {"w1", "qorv_base_recall_memory", "{}", {{"GET /v1/crews/main/agents/w1/facts", "[]"}},
       {"GET /v1/crews/main/agents/w1/facts"}, "[]", ""},
      {"w1", "qorv_base_login_request", R"({"site":"https://x","reason":"r","name":null})",
       {{"POST /v1/crews/main/agents/w1/secrets/request", R"({"result":"the card is up"})"}},
       {R"(POST /v1/crews/main/agents/w1/secrets/request {"reason":"r","site":"https://x"})"}, "the card is up", ""},
      {"w1", "qorv_base_secrets_list", R"({"limit":7.9,"offset":""})", {{"POST /v1/crews/main/agents/w1/secrets/list", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/secrets/list {"limit":7,"query":"","site":""})"}, "{}", ""},
      {"w1", "qorv_base_secrets_list", R"({"offset":-3})", {}, {}, "", R"(offset: give a number, not "-3")"},
      {"w1", "qorv_base_fill_login", R"({"id":" sec_1 ","submit":"TRUE"})",
       {{"POST /v1/crews/main/agents/w1/secrets/fill", R"({"result":"filled the username and password"})"}},
       {R"(POST /v1/crews/main/agents/w1/secrets/fill {"id":"sec_1","submit":true})"}, "filled the username and password", ""},
      {"w1", "qorv_base_fill_login", R"({"id":"sec_1","submit":"yes"})",
       {{"POST /v1/crews/main/agents/w1/secrets/fill", R"({"result":""})"}},
       {R"(POST /v1/crews/main/agents/w1/secrets/fill {"id":"sec_1"})"}, R"({"result":""})", ""},
      {"core", "qorv_base_add_bot", R"({"id":" new ","displayName":"New","instructions":"i","image":" codex "})",
       {{"POST /v1/crews/main/agents", "{}"}, {"PATCH /v1/crews/main/agents/new", "{}"}},
       {R"(POST /v1/crews/main/agents {"name":"new","image":"codex","instructions":"i","role":"","model":"","effort":"","heavyModel":"","heavyEffort":"","escalate":false})",
        R"(PATCH /v1/crews/main/agents/new {"displayName":"New"})"},
       "added new. Message it with qorv_base_send to start it.", ""},
      {"core", "qorv_base_add_bot", R"({"id":"new","displayName":"  ","instructions":"i"})",
       {{"POST /v1/crews/main/agents", "{}"}},
       {R"(POST /v1/crews/main/agents {"name":"new","image":"","instructions":"i","role":"","model":"","effort":"","heavyModel":"","heavyEffort":"","escalate":false})"},
       "added new. Message it with qorv_base_send to start it.", ""},
      {"core", "qorv_base_add_bot", R"({"id":"new","displayName":"N","instructions":"i"})",
       {{"POST /v1/crews/main/agents", "{}"}},
       {R"(POST /v1/crews/main/agents {"name":"new","image":"","instructions":"i","role":"","model":"","effort":"","heavyModel":"","heavyEffort":"","escalate":false})",
        R"(PATCH /v1/crews/main/agents/new {"displayName":"N"})"},
       "", "added new, but the display name was refused: no such route"},
      {"core", "qorv_base_update_bot", R"({"id":"w1"})", {}, {}, "", "give a displayName, instructions, image, or cwd to change"},
      {"core", "qorv_base_update_bot", R"({"id":"w1","image":"  "})", {}, {}, "", "give a displayName, instructions, image, or cwd to change"},
      {"core", "qorv_base_update_bot", R"({"cwd":"","instructions":" x "})", {{"PATCH /v1/crews/main/agents/core", R"({"name":"core"})"}},
       {R"(PATCH /v1/crews/main/agents/core {"instructions":" x ","cwd":""})"}, R"(updated core: {"name":"core"})", ""},
      {"core", "qorv_base_archive_bot", R"({"id":" core "})", {}, {}, "", "you cannot archive yourself"},
      {"core", "qorv_base_archive_bot", "{}", {}, {}, "", "you cannot archive yourself"},
      {"core", "qorv_base_archive_bot", R"({"id":"w1"})", {{"DELETE /v1/crews/main/agents/w1", ""}},
       {"DELETE /v1/crews/main/agents/w1"}, "archived w1. The operator can restore it in Settings.", ""},
      {"core", "qorv_base_stop", R"({"bot":" w1 "})", {{"POST /v1/crews/main/agents/core/halt", R"({"result":"stopped w1's turn"})"}},
       {R"(POST /v1/crews/main/agents/core/halt {"bot":"w1","what":""})"}, "stopped w1's turn", ""},
      {"core", "qorv_base_connect", R"({"service":" github ","check":"True"})", {{"POST /v1/crews/main/agents/core/connect", "{}"}},
       {R"(POST /v1/crews/main/agents/core/connect {"check":true,"service":"github"})"}, "{}", ""},
      {"core", "qorv_base_connect", R"({"service":"github","check":"yes"})", {{"POST /v1/crews/main/agents/core/connect", "{}"}},
       {R"(POST /v1/crews/main/agents/core/connect {"service":"github"})"}, "{}", ""},
      {"core", "qorv_base_model", R"({"model":""})", {{"POST /v1/crews/main/agents/core/self/model", "{}"}},
       {R"(POST /v1/crews/main/agents/core/self/model {"model":""})"}, "{}", ""},
      {"core", "qorv_base_model", "{}", {{"POST /v1/crews/main/agents/core/self/model", "{}"}},
       {R"(POST /v1/crews/main/agents/core/self/model {})"}, "{}", ""},
      {"core", "qorv_base_switch_agent", R"({"agent":" codex "})", {{"POST /v1/crews/main/agents/core/self/agent", R"({"result":"moving"})"}},
       {R"(POST /v1/crews/main/agents/core/self/agent {"agent":"codex"})"}, "moving", ""},
      {"core", "qorv_base_reset_session", "{}", {{"POST /v1/crews/main/agents/core/self/reset", R"({"result":"resetting"})"}},
       {R"(POST /v1/crews/main/agents/core/self/reset {})"}, "resetting", ""},
      {"w1", "qorv_base_add_bot", R"({"id":"x"})", {}, {}, "", "qorv_base_add_bot is for the coordinator only"},
      {"w1", "qorv_base_mail_send", "{}", {}, {}, "", "qorv_base_mail_send is for the coordinator only"},
      {"w1", "qorv_base_nope", "{}", {}, {}, "", R"(unknown tool "qorv_base_nope")"},
      {"w1", "qorv_base_github_api", R"({"path":"/x","body":{"b":1,"a":"<"}})", {{"POST /v1/crews/main/agents/w1/integrations/github", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/integrations/github {"body":"{\"a\":\"\\u003c\",\"b\":1}","path":"/x"})"}, "{}", ""},
      {"w1", "qorv_base_gitlab_accounts", "{}", {{"POST /v1/crews/main/agents/w1/integrations/gitlab/accounts", "[]"}},
       {R"(POST /v1/crews/main/agents/w1/integrations/gitlab/accounts {})"}, "[]", ""},
      {"w1", "qorv_base_gmail_draft", R"({"to":"a","subject":" s ","body":"b"})", {{"POST /v1/crews/main/agents/w1/gmail/draft", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/gmail/draft {"body":"b","cc":"","subject":" s ","to":"a"})"}, "{}", ""},
      {"w1", "qorv_base_drive_create", R"({"name":"n","content":"c"})", {{"POST /v1/crews/main/agents/w1/drive/create", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/drive/create {"content":"c","mimeType":"","name":"n"})"}, "{}", ""},
      {"w1", "qorv_base_slack_post", R"({"channel":"#x","files":["/a","/b"]})", {{"POST /v1/crews/main/agents/w1/slack/post", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/slack/post {"channel":"#x","files":"/a\n/b"})"}, "{}", ""},
      {"w1", "qorv_base_slack_add_listener", R"({"channel":"#x","rule":"r","mentionsOnly":true})",
       {{"POST /v1/crews/main/agents/w1/slack/listen", "{}"}},
       {R"(POST /v1/crews/main/agents/w1/slack/listen {"channel":"#x","mentionsOnly":"true","rule":"r"})"}, "{}", ""},
      {"core", "qorv_base_send_base", R"({"to":"b","body":"x","files":["/a",""]})",
       {{"POST /v1/crews/main/agents/core/bases/send", R"({"deliveredTo":"b","files":1})"}},
       {R"(POST /v1/crews/main/agents/core/bases/send {"body":"x","files":["/a"],"to":"b"})"}, "delivered to b with 1 files", ""},
      {"core", "qorv_base_send_base", R"({"to":"b","body":"x"})",
       {{"POST /v1/crews/main/agents/core/bases/send", R"({"deliveredTo":"b"})"}},
       {R"(POST /v1/crews/main/agents/core/bases/send {"body":"x","files":null,"to":"b"})"}, "delivered to b", ""},
      {"core", "qorv_base_mail_list", R"({"limit":20})", {{"POST /v1/crews/main/agents/core/mail/list", "{}"}},
       {R"(POST /v1/crews/main/agents/core/mail/list {"folder":"","limit":20})"}, "{}", ""},
      {"core", "qorv_base_mail_list", R"({"before":""})", {}, {}, "", R"(before: give a number, not "")"},
      {"core", "qorv_base_mail_read", R"({"id":12.7})", {{"POST /v1/crews/main/agents/core/mail/read", R"({"text":"hello"})"}},
       {R"(POST /v1/crews/main/agents/core/mail/read {"id":12})"}, "hello", ""},
      {"core", "qorv_base_mail_read", R"({"id":"abc"})", {}, {}, "", R"(id: give a number, not "abc")"},
      {"core", "qorv_base_mail_mark", R"({"id":3,"read":false,"spam":"TRUE"})", {{"POST /v1/crews/main/agents/core/mail/mark", "{}"}},
       {R"(POST /v1/crews/main/agents/core/mail/mark {"id":3,"read":false,"spam":false})"}, "{}", ""},
      {"core", "qorv_base_mail_delete", R"({"id":7})", {{"POST /v1/crews/main/agents/core/mail/delete", "{}"}},
       {R"(POST /v1/crews/main/agents/core/mail/delete {"id":7})"}, "deleted message 7", ""},
      {"core", "qorv_base_mail_settings", R"({"take_mail":" false "})", {{"POST /v1/crews/main/agents/core/mail/settings", "{}"}},
       {R"(POST /v1/crews/main/agents/core/mail/settings {"takeMail":false})"}, "{}", ""},
      {"core", "qorv_base_mail_settings", R"({"take_mail":"no"})", {}, {}, "", R"(take_mail: give true or false, not "no")"},
      {"core", "qorv_base_mail_send", R"({"text":"t","reply_to":31})",
       {{"POST /v1/crews/main/agents/core/mail/send",
         R"({"id":4,"from":"a@x","to":"b@y","subject":"Re: s","left":{"hour":9}})"}},
       {R"(POST /v1/crews/main/agents/core/mail/send {"bcc":null,"cc":null,"files":null,"inReplyTo":31,"subject":"","text":"t","to":null})"},
       "sent (record 4)\nfrom: a@x\nto: b@y\nsubject: Re: s\nrecipients left: 9 this hour, 0 today", ""},
  };
  for (auto& c : cases) {
    FakeDaemon d;
    d.answer("GET /v1/crews/main/agents", kCrew);
    for (auto& [route, body] : c.answers) d.answer(route, body);
    std::string params = R"({"name":")" + c.tool + R"(","arguments":)" + c.args + "}";
    std::string text;
    auto err = kit::testing::ErrorOf([&] { text = callTool(kit::Context(), &d.daemon, "main", c.bot, kit::RawJSON(params)); });
    EXPECT_EQ(err, c.err) << c.tool << " " << c.args;
    EXPECT_EQ(text, c.text) << c.tool << " " << c.args;
    EXPECT_EQ(d.calls(), c.want) << c.tool << " " << c.args;
  }
}

TEST(Tools, CallEnvelope) {
  FakeDaemon d;
  d.answer("GET /v1/crews/main/agents", kCrew);
  struct Case {
    std::string params, err;
  } cases[] = {
      {"", "invalid tool call"},
      {"[1]", "invalid tool call"},
      {R"({"name":5})", "invalid tool call"},
      {"null", R"(unknown tool "")"},
      {R"({"NAME":"qorv_base_add_bot","arguments":{}})", "qorv_base_add_bot is for the coordinator only"},
      {R"({"name":"qorv_base_recall","arguments":[]})", "tool arguments must be an object"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(kit::testing::ErrorOf([&] { callTool(kit::Context(), &d.daemon, "main", "w1", kit::RawJSON(c.params)); }), c.err)
        << c.params;
  }
  // The worker's refused coordinator call asked the daemon for the roles only.
  EXPECT_EQ(d.all(), std::vector<std::string>{"GET /v1/crews/main/agents"});

  const char* missing = "qorv-base mcp is missing QORV_BASE_HOST, QORV_BASE_CREW, or QORV_BASE_AGENT";
  auto params = kit::RawJSON(R"({"name":"qorv_base_list_bots"})");
  EXPECT_EQ(kit::testing::ErrorOf([&] { callTool(kit::Context(), &d.daemon, "", "w1", params); }), missing);
  EXPECT_EQ(kit::testing::ErrorOf([&] { callTool(kit::Context(), nullptr, "main", "w1", params); }), missing);

  // A daemon that is not there reads as such.
  auto gone = client::Dial("unix://" + (d.dir / "none.sock").string());
  auto err = kit::testing::ErrorOf([&] { callTool(kit::Context(), &gone, "main", "w1", params); });
  EXPECT_EQ(err.rfind("qorv-base daemon is not running: ", 0), 0u) << err;
}

}  // namespace
}  // namespace qorv::mcp

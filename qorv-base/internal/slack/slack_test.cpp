#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "packages/kit/http/running_test.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::slack {
namespace {

using kit::testing::ErrorOf;
namespace http = kit::http;

class memStore : public Store {
 public:
  std::vector<SlackWorkspace> workspaces;
  std::vector<SlackListener> listeners;
  std::optional<store::SlackRelay> relay;
  int next = 1;
  std::vector<SlackWorkspace> SlackWorkspaces() override { return workspaces; }
  void PutSlackWorkspace(const SlackWorkspace& w) override {
    for (auto& o : workspaces)
      if (o.id == w.id) {
        o = w;
        return;
      }
    workspaces.push_back(w);
  }
  void DeleteSlackWorkspace(const std::string& id) override {
    std::erase_if(workspaces, [&](auto& w) { return w.id == id; });
  }
  std::vector<SlackListener> SlackListeners() override { return listeners; }
  SlackListener AddSlackListener(const SlackListener& l) override {
    auto s = l;
    s.id = "listen-" + std::to_string(next++);
    listeners.push_back(s);
    return s;
  }
  void DeleteSlackListener(const std::string& id) override {
    std::erase_if(listeners, [&](auto& l) { return l.id == id; });
  }
  std::optional<store::SlackRelay> SlackHub() override { return relay; }
  void PutSlackHub(const std::string& url, const std::string& key, Time) override { relay = {url, key}; }
  void DeleteSlackHub() override { relay.reset(); }
};

class memCrew : public CrewService {
 public:
  std::map<std::string, store::Crew> crews;
  std::mutex mu;
  std::vector<std::string> sent;  // "crew from>to: body"
  std::optional<store::Crew> Crew(const std::string& name) override {
    auto it = crews.find(name);
    if (it == crews.end()) return std::nullopt;
    return it->second;
  }
  store::Message Send(const kit::Context&, const std::string& crew, const std::string& from, const std::string& to,
                      const std::string& body) override {
    std::lock_guard g(mu);
    sent.push_back(crew + " " + from + ">" + to + ": " + body);
    return {};
  }
};

// A Slack that answers the lookups the tests need and counts the calls by method.
struct fakeSlack {
  std::mutex mu;
  std::map<std::string, int> calls;
  http::Running srv{[this](http::Request& r, http::Response& w) {
    auto method = r.target.substr(1);
    auto form = http::ParseQuery(r.ReadBody());
    auto value = [&](std::string_view k) {
      for (auto& [key, v] : form)
        if (key == k) return v;
      return std::string();
    };
    {
      std::lock_guard g(mu);
      calls[method]++;
    }
    if (method == "conversations.info") {
      w.Write(R"({"ok":true,"channel":{"id":")" + value("channel") + R"(","name":"from-info","is_member":true}})");
    } else if (method == "conversations.list") {
      w.Write(R"({"ok":true,"channels":[{"id":"C0GENERAL1","name":"general"},{"id":"C0RANDOM01","name":"random"}]})");
    } else if (method == "users.info") {
      if (value("user") == "UBLANK")
        w.Write(R"({"ok":true,"user":{"name":" ","profile":{"display_name":"","real_name":"  "}}})");
      else if (value("user") == "UFAIL")
        w.Write(R"({"ok":false,"error":"user_not_found"})");
      else
        w.Write(R"({"ok":true,"user":{"name":"n","profile":{"display_name":"Dana"}}})");
    } else {
      w.Write(R"({"ok":false,"error":"unknown_method"})");
    }
  }};
  int count(const std::string& m) {
    std::lock_guard g(mu);
    return calls[m];
  }
};

struct fixture {
  std::shared_ptr<memStore> store = std::make_shared<memStore>();
  std::shared_ptr<memCrew> crew = std::make_shared<memCrew>();
  fakeSlack slack;
  std::shared_ptr<Manager> m;
  SlackWorkspace ws{.id = "T1", .name = "Acme", .domain = "acme", .botUser = "UBOT", .botId = "BBOT",
                    .botToken = "xoxb-1", .appToken = "xapp-1"};
  fixture() {
    m = Manager::Open(store, crew, nullptr, slack.srv.base(), nullptr);
    store->workspaces.push_back(ws);
  }
};

TEST(Matches, Rules) {
  SlackWorkspace ws{.id = "T1", .botUser = "UBOT", .botId = "BBOT"};
  SlackListener base{.id = "listen-1", .workspace = "T1", .channel = "C1", .threads = true};
  Event msg{.team = "T1", .channel = "C1", .user = "U1", .text = "Deploy now", .ts = "1.1"};
  struct Case {
    std::string name;
    std::function<void(SlackListener&, Event&)> change;
    bool want;
  } cases[] = {
      {"plain", [](auto&, auto&) {}, true},
      {"other workspace", [](auto&, Event& e) { e.team = "T2"; }, false},
      {"other channel", [](auto&, Event& e) { e.channel = "C2"; }, false},
      {"app's own user", [](SlackListener& l, Event& e) { e.user = "UBOT"; l.includeBots = true; }, false},
      {"app's own bot id", [](SlackListener& l, Event& e) { e.botId = "BBOT"; l.includeBots = true; }, false},
      {"a bot without includeBots", [](auto&, Event& e) { e.botId = "B2"; }, false},
      {"bot_message without includeBots", [](auto&, Event& e) { e.subtype = "bot_message"; }, false},
      {"a bot with includeBots", [](SlackListener& l, Event& e) { e.botId = "B2"; l.includeBots = true; }, true},
      {"reply with threads off", [](SlackListener& l, Event& e) { l.threads = false; e.threadTs = "1.0"; }, false},
      {"thread parent with threads off", [](SlackListener& l, Event& e) { l.threads = false; e.threadTs = "1.1"; }, true},
      {"reply with threads on", [](auto&, Event& e) { e.threadTs = "1.0"; }, true},
      {"mention needed, named only", [](SlackListener& l, Event& e) { l.mentionsOnly = true; e.text = "hi qorv"; }, false},
      {"mention needed, mentioned", [](SlackListener& l, Event& e) { l.mentionsOnly = true; e.text = "hi <@UBOT>"; }, true},
      {"pattern ignores case", [](SlackListener& l, auto&) { l.pattern = "deploy"; }, true},
      {"pattern misses", [](SlackListener& l, auto&) { l.pattern = "^rollback"; }, false},
      {"pattern does not compile", [](SlackListener& l, auto&) { l.pattern = "(deploy"; }, false},
  };
  for (const auto& c : cases) {
    auto l = base;
    auto e = msg;
    c.change(l, e);
    EXPECT_EQ(Matches(l, ws, e), c.want) << c.name;
  }
  // A workspace without a bot user never matches a mentions-only listener.
  auto l = base;
  l.mentionsOnly = true;
  auto e = msg;
  e.text = "<@UBOT>";
  EXPECT_FALSE(Matches(l, SlackWorkspace{.id = "T1"}, e));
}

TEST(Matches, PatternRunsInLinearTime) {
  SlackListener l{.workspace = "T1", .channel = "C1", .pattern = "(a+)+$", .threads = true};
  Event e{.team = "T1", .channel = "C1", .user = "U1", .text = std::string(100000, 'a') + "!", .ts = "1"};
  EXPECT_FALSE(Matches(l, SlackWorkspace{.id = "T1"}, e));
  EXPECT_EQ(ErrorOf([] { checkPattern("(a+)+$"); }), "");
  EXPECT_EQ(ErrorOf([] { checkPattern("(x"); }), "pattern: missing ): (x");
  EXPECT_EQ(ErrorOf([] { checkPattern("(?P<name>x)"); }), "");
}

TEST(Limiter, ThreadAndChannelCounts) {
  fixture f;
  SlackListener l{.id = "listen-1", .channel = "C1", .mode = "conversation"};
  Time t0{};
  auto at = [&](int s) { return t0 + std::chrono::seconds(s); };
  Event parent{.channel = "C1", .ts = "100.0"};
  Event reply{.channel = "C1", .ts = "101.0", .threadTs = "100.0"};
  for (int i = 0; i < 5; i++) EXPECT_TRUE(f.m->allowWake(at(i), l, i == 0 ? parent : reply)) << i;
  EXPECT_FALSE(f.m->allowWake(at(5), l, reply));
  // Ten minutes after the first wake, one more goes through.
  EXPECT_FALSE(f.m->allowWake(at(599), l, reply));
  EXPECT_TRUE(f.m->allowWake(at(600), l, reply));
  // Other threads of the channel share its 15.
  SlackListener other{.id = "listen-2", .channel = "C1", .mode = "conversation"};
  for (int i = 0; i < 15; i++) {
    Event e{.channel = "C1", .ts = std::to_string(200 + i) + ".0"};
    EXPECT_TRUE(f.m->allowWake(at(i), other, e)) << i;
  }
  EXPECT_FALSE(f.m->allowWake(at(20), other, Event{.channel = "C1", .ts = "300.0"}));
  // Each listener counts on its own.
  EXPECT_TRUE(f.m->allowWake(at(20), l, Event{.channel = "C1", .ts = "300.0"}));
}

TEST(WakeText, ExactAndCut) {
  fixture f;
  SlackListener l{.id = "listen-7", .agent = "core", .channelName = "ops", .rule = "  triage it \n"};
  Event e{.team = "T1", .channel = "C1", .user = "U1", .text = "hi <@UBOT> and <@U2|x>", .ts = "5.5"};
  EXPECT_EQ(f.m->mailBody({}, f.ws, l, e),
            "[Slack] Acme #ops — Dana\n"
            "workspace T1 · channel C1 · ts 5.5 · thread 5.5 · user U1 · listener listen-7\n\n"
            "hi @qorv-base and @Dana\n\nRule: triage it\n"
            "Answer in the thread with qorv_base_slack_post(workspace=\"T1\", channel=\"C1\", thread=\"5.5\", text) "
            "if the rule calls for one. Your plain text in this turn reaches nobody.");

  // 11,999 bytes and a two-byte character across the cut: the character goes.
  e.text = std::string(11999, 'x') + "é" + "tail";
  e.user.clear();
  e.botId = "B9";
  l.mode = "conversation";
  auto body = f.m->mailBody({}, f.ws, l, e);
  EXPECT_NE(body.find("— bot B9\n"), std::string::npos);
  EXPECT_NE(body.find("\n\n" + std::string(11999, 'x') + "…\n\nRule:"), std::string::npos);
  EXPECT_NE(body.find("\n" + conversationRule("core", "UBOT") + "\nAnswer"), std::string::npos);
  EXPECT_NE(conversationRule("core", "UBOT").find("(<@UBOT>, or your name \"core\")"), std::string::npos);
  EXPECT_NE(conversationRule("core", "").find("(an @mention of the app, or"), std::string::npos);
}

TEST(Lookups, ResolveChannel) {
  fixture f;
  struct Case {
    std::string text, id, name, err;
  } cases[] = {
      {"<#C0123ABCD|general>", "C0123ABCD", "general", ""},
      {"<#C0123ABCD>", "C0123ABCD", "", ""},
      {"C0123ABCD", "C0123ABCD", "from-info", ""},
      {"#General", "C0GENERAL1", "general", ""},
      {" random ", "C0RANDOM01", "random", ""},
      {"C12", "", "", "no channel #c12 in Acme that the app can see; invite the app to it, or give the channel id"},
      {"  ", "", "", "name the channel"},
  };
  for (const auto& c : cases) {
    std::pair<std::string, std::string> got;
    EXPECT_EQ(ErrorOf([&] { got = f.m->resolveChannel({}, c.text, f.ws); }), c.err) << c.text;
    if (c.err.empty()) {
      EXPECT_EQ(got, std::make_pair(c.id, c.name)) << c.text;
    }
  }
  // The links asked nothing; only the bare id was asked about.
  EXPECT_EQ(f.slack.count("conversations.info"), 1);
}

TEST(Lookups, ChannelIdAskedOnce) {
  fixture f;
  EXPECT_EQ(f.m->resolveChannel({}, "C0999ZZZZ", f.ws).second, "from-info");
  EXPECT_EQ(f.m->resolveChannel({}, "C0999ZZZZ", f.ws).second, "from-info");
  EXPECT_EQ(f.slack.count("conversations.info"), 1);
}

TEST(Lookups, UserNames) {
  fixture f;
  EXPECT_EQ(f.m->userName({}, "U1", f.ws), "Dana");
  EXPECT_EQ(f.m->userName({}, "UBLANK", f.ws), "UBLANK");
  EXPECT_EQ(f.m->userName({}, "UFAIL", f.ws), "UFAIL");
  EXPECT_EQ(f.m->userName({}, "UFAIL", f.ws), "UFAIL");
  EXPECT_EQ(f.slack.count("users.info"), 3);
  EXPECT_EQ(f.m->userName({}, "", f.ws), "");
}

TEST(Lookups, ResolveWorkspace) {
  fixture f;
  EXPECT_EQ(f.m->resolveWorkspace("").id, "T1");
  f.store->workspaces.push_back(SlackWorkspace{.id = "T2", .name = "Beta"});
  EXPECT_EQ(ErrorOf([&] { f.m->resolveWorkspace(" "); }), "name the workspace: Acme (T1), Beta (T2)");
  EXPECT_EQ(f.m->resolveWorkspace("beta").id, "T2");
  EXPECT_EQ(f.m->resolveWorkspace("ACME").id, "T1");
  EXPECT_EQ(f.m->resolveWorkspace("T2").id, "T2");
  EXPECT_EQ(ErrorOf([&] { f.m->resolveWorkspace("t2"); }), "slack workspace \"t2\" not found");
  f.store->workspaces.clear();
  EXPECT_EQ(ErrorOf([&] { f.m->resolveWorkspace(""); }), "no Slack workspace is connected");
}

TEST(Files, SlackAddress) {
  fixture f;
  auto api = f.slack.srv.base();
  struct Case {
    std::string address;
    bool want;
  } cases[] = {
      {"https://files.slack.com/files-pri/T1-F1/x.txt", true},
      {"https://slack.com/x", true},
      {"https://FILES.Slack.COM/x", true},
      {"http://files.slack.com/x", false},
      {"https://user@files.slack.com/x", false},
      {"https://evilslack.com/x", false},
      {"https://files.slack.com.evil.test/x", false},
      {api + "/upload/1", true},
      {"https" + api.substr(4) + "/upload/1", false},
      {"http://127.0.0.1:1/upload", false},
      {"ftp://files.slack.com/x", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.m->slackAddress(c.address), c.want) << c.address;
}

TEST(Files, IdAndLimitsBeforeAnyCall) {
  fixture f;
  f.crew->crews["main"] = store::Crew{.name = "main", .agents = {{"core", store::Agent{.name = "core", .role = "core"}}}};
  for (std::string id : std::vector<std::string>{"f0123abcd", "X0123ABCD", "F" + std::string(25, 'A'), "F12345"}) {
    EXPECT_EQ(ErrorOf([&] { f.m->Download({}, "main", "core", "", id); }),
              kit::Quote(id) + " is not a Slack file id (like F0123ABCD)");
  }
  std::vector<Upload> eleven(11, Upload{"a", "x"});
  EXPECT_EQ(ErrorOf([&] { f.m->upload({}, "xoxb-1", "C1", "", "", eleven); }), "post at most 10 files at once");
  std::vector<Upload> big = {Upload{"a", std::string(kFileLimit, 'x')}, Upload{"b", "y"}};
  EXPECT_EQ(ErrorOf([&] { f.m->upload({}, "xoxb-1", "C1", "", "", big); }), "the files come to over 10 MB together");
  EXPECT_EQ(f.slack.count("files.info") + f.slack.count("files.getUploadURLExternal"), 0);
}

TEST(Actions, AccessAndTimes) {
  fixture f;
  f.crew->crews["main"] = store::Crew{
      .name = "main",
      .agents = {{"core", store::Agent{.name = "core", .role = "core"}},
                 {"w", store::Agent{.name = "w"}},
                 {"g", store::Agent{.name = "g", .connectors = {"slack"}}},
                 {"old", store::Agent{.name = "old", .role = "core", .archivedAt = Time{}}}}};
  EXPECT_TRUE(f.m->access("main", "core"));
  EXPECT_TRUE(f.m->access("main", ""));
  EXPECT_FALSE(f.m->access("main", "g"));
  EXPECT_EQ(ErrorOf([&] { f.m->access("main", "w"); }), "agent \"w\" is not granted slack");
  EXPECT_EQ(ErrorOf([&] { f.m->access("main", "old"); }), "agent \"old\" is not in crew \"main\"");
  EXPECT_EQ(ErrorOf([&] { f.m->access("nope", ""); }), "crew \"nope\" not found");

  EXPECT_EQ(tsTime("1700000000.000100"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(tsTime("1700000000"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(tsTime("abc.1"), "");
  EXPECT_EQ(tsTime(""), "");
}

TEST(Events, RepeatsAndKindsDropped) {
  fixture f;
  f.crew->crews["main"] = store::Crew{.name = "main", .agents = {{"core", store::Agent{.name = "core", .role = "core"}}}};
  f.store->listeners.push_back(SlackListener{.id = "listen-1", .crew = "main", .agent = "core", .workspace = "T1",
                                             .channel = "C1", .channelName = "ops", .rule = "r", .threads = true});
  auto payload = [](std::string id, std::string subtype) {
    return R"({"event_id":")" + id + R"(","event":{"type":"message","subtype":")" + subtype +
           R"(","channel":"C1","user":"U1","text":"hi","ts":"1.)" + id + R"("}})";
  };
  f.m->handleEvent({}, payload("1", ""), f.ws);
  f.m->handleEvent({}, payload("1", ""), f.ws);
  f.m->handleEvent({}, payload("2", "message_changed"), f.ws);
  f.m->handleEvent({}, payload("3", "channel_join"), f.ws);
  f.m->handleEvent({}, payload("4", "file_share"), f.ws);
  f.m->handleEvent({}, payload("5", "me_message"), f.ws);
  f.m->handleEvent({}, "not json", f.ws);
  EXPECT_EQ(f.crew->sent.size(), 3u);
  EXPECT_TRUE(f.crew->sent[0].starts_with("main slack>core: [Slack] Acme #ops — Dana\n"));
}

}  // namespace
}  // namespace qorv::slack

// The code of each tool: what it sends to the daemon and how it words the answer.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/mcp/tools.h"

namespace qorv::mcp {

namespace {

using kit::Field;
using Fn = std::function<std::string(const Call&)>;
// Inputs passed on by name, every one a string.
using Texts = std::map<std::string, std::string>;

struct secretsQuery {
  std::optional<int64_t> limit{}, offset{};
  std::string query, site;
  static constexpr auto jsonFields =
      std::tuple{Field("limit", &secretsQuery::limit, kit::OmitEmpty), Field("offset", &secretsQuery::offset, kit::OmitEmpty),
                 Field("query", &secretsQuery::query), Field("site", &secretsQuery::site)};
};

struct fillRequest {
  std::string id;
  bool submit = false;
  static constexpr auto jsonFields =
      std::tuple{Field("id", &fillRequest::id), Field("submit", &fillRequest::submit, kit::OmitEmpty)};
};

struct haltRequest {
  std::string bot, what;
  static constexpr auto jsonFields = std::tuple{Field("bot", &haltRequest::bot), Field("what", &haltRequest::what)};
};

struct connectRequest {
  bool check = false;
  std::string service;
  static constexpr auto jsonFields =
      std::tuple{Field("check", &connectRequest::check, kit::OmitEmpty), Field("service", &connectRequest::service)};
};

// "true" in any letter case, after trimming.
bool truthy(const Call& c, const std::string& name) { return kit::http::EqualFold(c.trimmed(name), "true"); }

// Only the named inputs the agent gave, as strings.
std::string presentKeys(const Call& c, const std::vector<const char*>& names) {
  Texts b;
  for (auto n : names) {
    if (c.has(n)) b[n] = c.arg(n);
  }
  return kit::ToJSON(b);
}

// A whole decimal number of zero or more; empty takes the default.
int64_t count(const Call& c, const std::string& name, int64_t fallback) {
  auto t = c.trimmed(name);
  if (t.empty()) return fallback;
  auto bad = [&] { return kit::Error(name + " must be a number of zero or more"); };
  std::string_view d = t;
  if (d[0] == '+') d.remove_prefix(1);
  if (d.empty() || d.size() > 18 || !std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    // "-0" is zero, as any integer reader takes it.
    if (t == "-0") return 0;
    throw bad();
  }
  return std::stoll(std::string(d));
}

std::string listBots(const Call& c) { return indented(c.daemon.Roster(c.ctx, c.crew).text); }

std::string previousSession(const Call& c) {
  auto offset = count(c, "offset", 0);
  auto limit = count(c, "limit", 100);
  auto back = count(c, "back", 1);
  return indented(c.daemon.PreviousSession(c.ctx, c.crew, c.bot, back, offset, limit).text);
}

std::string setStatus(const Call& c) {
  auto status = c.arg("status");
  c.daemon.SetStatus(c.ctx, c.crew, c.bot, status);
  return kit::TrimSpace(status).empty() ? "status cleared" : "status set";
}

std::string send(const Call& c) {
  auto mode = kit::ToLowerASCII(c.trimmed("mode"));
  bool interrupt = mode == "interrupt";
  if (!interrupt && !mode.empty() && mode != "queue") {
    throw kit::Error("mode is queue or interrupt, not " + kit::Quote(c.arg("mode")));
  }
  auto to = c.arg("to");
  c.daemon.SendMode(c.ctx, c.crew, c.bot, to, c.arg("body"), interrupt);
  return "delivered to " + to + (interrupt ? ", interrupting its current turn" : "");
}

std::string remember(const Call& c) {
  c.daemon.Remember(c.ctx, c.crew, c.arg("key"), c.arg("body"), c.bot);
  return "remembered " + c.arg("key");
}

std::string recall(const Call& c) { return c.daemon.Recall(c.ctx, c.crew, c.arg("key")).text; }

std::string learn(const Call& c) {
  c.daemon.Learn(c.ctx, c.crew, c.bot, c.arg("type"), c.arg("key"), c.arg("text"));
  return "learned " + c.arg("text");
}

std::string forget(const Call& c) {
  c.daemon.Forget(c.ctx, c.crew, c.bot, c.arg("key"));
  return "forgot " + c.arg("key");
}

std::string loginRequest(const Call& c) {
  return resultOf(c.agentJSON("secrets/request", presentKeys(c, {"site", "reason", "username", "name"})));
}

std::string secretsList(const Call& c) {
  secretsQuery b{.query = c.trimmed("query"), .site = c.trimmed("site")};
  for (auto [n, to] : {std::pair{"limit", &b.limit}, {"offset", &b.offset}}) {
    if (!c.trimmed(n).empty()) *to = c.number(n);
  }
  return c.agentJSON("secrets/list", kit::ToJSON(b));
}

std::string fillLogin(const Call& c) {
  fillRequest b{.id = c.trimmed("id"), .submit = truthy(c, "submit")};
  return resultOf(c.agentJSON("secrets/fill", kit::ToJSON(b)));
}

std::string recallMemory(const Call& c) { return c.daemon.RecallFacts(c.ctx, c.crew, c.bot, c.arg("query")).text; }

std::string addBot(const Call& c) {
  auto id = c.trimmed("id");
  client::Profile p;
  p.model = c.trimmed("model");
  c.daemon.AddAgentProfile(c.ctx, c.crew, id, c.trimmed("image"), c.arg("instructions"), p);
  if (auto name = c.trimmed("displayName"); !name.empty()) {
    try {
      client::AgentUpdate u;
      u.displayName = name;
      c.daemon.UpdateAgent(c.ctx, c.crew, id, u);
    } catch (const std::exception& e) {
      throw kit::Wrap("added " + id + ", but the display name was refused", e);
    }
  }
  return "added " + id + ". Message it with qorv_base_send to start it.";
}

std::string updateBot(const Call& c) {
  auto target = c.trimmed("id");
  if (target.empty()) target = c.bot;
  client::AgentUpdate u;
  if (c.has("displayName")) u.displayName = c.arg("displayName");
  if (c.has("instructions")) u.instructions = c.arg("instructions");
  if (!c.trimmed("image").empty()) u.image = c.trimmed("image");
  if (c.has("cwd")) u.cwd = c.trimmed("cwd");
  if (!u.displayName && !u.instructions && !u.image && !u.cwd) {
    throw kit::Error("give a displayName, instructions, image, or cwd to change");
  }
  return "updated " + target + ": " + c.daemon.UpdateAgent(c.ctx, c.crew, target, u).text;
}

std::string archiveBot(const Call& c) {
  auto id = c.trimmed("id");
  if (id.empty() || id == c.bot) throw kit::Error("you cannot archive yourself");
  c.daemon.RemoveAgent(c.ctx, c.crew, id);
  return "archived " + id + ". The operator can restore it in Settings.";
}

std::string stop(const Call& c) {
  haltRequest b{.bot = c.trimmed("bot"), .what = c.trimmed("what")};
  return resultOf(c.agentJSON("halt", kit::ToJSON(b)));
}

std::string connect(const Call& c) {
  connectRequest b{.check = truthy(c, "check"), .service = c.trimmed("service")};
  return resultOf(c.agentJSON("connect", kit::ToJSON(b)));
}

// The three self tools share one route; the tool name picks its last word.
std::string self(const Call& c) {
  Texts b;
  std::string action;
  if (c.tool == "qorv_base_reset_session") {
    action = "reset";
  } else if (c.tool == "qorv_base_switch_agent") {
    action = "agent";
    b["agent"] = c.trimmed("agent");
  } else {
    action = "model";
    for (auto n : {"model", "effort", "heavyModel", "heavyEffort"}) {
      if (c.has(n)) b[n] = c.trimmed(n);
    }
  }
  return resultOf(c.agentJSON("self/" + action, kit::ToJSON(b)));
}

// A relay with one body style to one path; every answer raw.
Fn relay(std::string path, std::function<std::string(const Call&)> body) {
  return [path = std::move(path), body = std::move(body)](const Call& c) { return c.agentJSON(path, body(c)); };
}

Fn allKeysTo(std::string path, std::initializer_list<const char*> names) {
  std::vector<const char*> keep(names);
  return relay(std::move(path), [keep](const Call& c) {
    Texts b;
    for (auto n : keep) b[n] = c.arg(n);
    return kit::ToJSON(b);
  });
}

Fn presentKeysTo(std::string path, std::initializer_list<const char*> names) {
  std::vector<const char*> keep(names);
  return relay(std::move(path), [keep](const Call& c) { return presentKeys(c, keep); });
}

const std::unordered_map<std::string, Fn>& botTools() {
  static const auto* tools = [] {
    auto* m = new std::unordered_map<std::string, Fn>{
        {"qorv_base_list_bots", listBots},
        {"qorv_base_previous_session", previousSession},
        {"qorv_base_set_status", setStatus},
        {"qorv_base_send", send},
        {"qorv_base_remember", remember},
        {"qorv_base_recall", recall},
        {"qorv_base_learn", learn},
        {"qorv_base_forget", forget},
        {"qorv_base_login_request", loginRequest},
        {"qorv_base_secrets_list", secretsList},
        {"qorv_base_fill_login", fillLogin},
        {"qorv_base_recall_memory", recallMemory},
        {"qorv_base_gmail_search", allKeysTo("gmail/search", {"query"})},
        {"qorv_base_gmail_read_thread", allKeysTo("gmail/thread", {"id"})},
        {"qorv_base_gmail_read_message", allKeysTo("gmail/message", {"id"})},
        {"qorv_base_gmail_draft", allKeysTo("gmail/draft", {"to", "cc", "subject", "body"})},
        {"qorv_base_gmail_labels", allKeysTo("gmail/labels", {})},
        {"qorv_base_gmail_send", allKeysTo("gmail/send", {"to", "cc", "subject", "body"})},
        {"qorv_base_drive_search", allKeysTo("drive/search", {"query"})},
        {"qorv_base_drive_read", allKeysTo("drive/read", {"id"})},
        {"qorv_base_drive_create", allKeysTo("drive/create", {"name", "mimeType", "content"})},
        {"qorv_base_drive_update", allKeysTo("drive/update", {"id", "content"})},
        {"qorv_base_slack_workspaces", presentKeysTo("slack/workspaces", {})},
        {"qorv_base_slack_channels", presentKeysTo("slack/channels", {"workspace", "query"})},
        {"qorv_base_slack_read", presentKeysTo("slack/read", {"workspace", "channel", "thread", "limit"})},
        {"qorv_base_slack_post", presentKeysTo("slack/post", {"workspace", "channel", "text", "thread", "files"})},
        {"qorv_base_slack_download_file", presentKeysTo("slack/download", {"workspace", "file"})},
        {"qorv_base_slack_react", presentKeysTo("slack/react", {"workspace", "channel", "ts", "emoji"})},
        {"qorv_base_slack_add_listener",
         presentKeysTo("slack/listen", {"workspace", "channel", "rule", "bot", "pattern", "mode", "mentionsOnly",
                                        "threads", "includeBots"})},
        {"qorv_base_slack_listeners", presentKeysTo("slack/listeners", {})},
        {"qorv_base_slack_remove_listener", presentKeysTo("slack/unlisten", {"id"})},
    };
    for (auto id : {"github", "gitlab", "cloudflare"}) {
      std::string s(id);
      (*m)["qorv_base_" + s + "_accounts"] = allKeysTo("integrations/" + s + "/accounts", {});
      (*m)["qorv_base_" + s + "_api"] = presentKeysTo("integrations/" + s, {"account", "method", "path", "body"});
    }
    return m;
  }();
  return *tools;
}

const std::unordered_map<std::string, Fn>& coordinatorCalls() {
  static const auto* tools = new std::unordered_map<std::string, Fn>{
      {"qorv_base_add_bot", addBot},
      {"qorv_base_update_bot", updateBot},
      {"qorv_base_archive_bot", archiveBot},
      {"qorv_base_stop", stop},
      {"qorv_base_connect", connect},
      {"qorv_base_reset_session", self},
      {"qorv_base_switch_agent", self},
      {"qorv_base_model", self},
  };
  return *tools;
}

}  // namespace

bool isCoordinatorTool(std::string_view name) {
  for (auto& t : coordinatorTools()) {
    if (t.name == name) return true;
  }
  return false;
}

std::optional<std::string> callBotTool(const Call& c) {
  auto it = botTools().find(c.tool);
  if (it == botTools().end()) return std::nullopt;
  return it->second(c);
}

std::optional<std::string> callCoordinatorToolBody(const Call& c) {
  auto it = coordinatorCalls().find(c.tool);
  if (it != coordinatorCalls().end()) return it->second(c);
  return callBaseTool(c);
}

}  // namespace qorv::mcp

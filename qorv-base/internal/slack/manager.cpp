// The manager's life: start-up, the connections brought in line with the store, their states,
// and adding and removing workspaces.
#include "qorv-base/internal/slack/manager.h"

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/http/url.h"
#include "packages/kit/strings.h"

namespace qorv::slack {

std::string DefaultHub;

namespace {

struct identity {
  std::string url{};
  std::string team{};
  std::string team_id{};
  std::string user_id{};
  std::string bot_id{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("url", &identity::url), kit::Field("team", &identity::team),
                 kit::Field("team_id", &identity::team_id), kit::Field("user_id", &identity::user_id),
                 kit::Field("bot_id", &identity::bot_id)};
};

std::string errorText(std::exception_ptr e) { return e ? kit::Message(e) : ""; }

}  // namespace

std::shared_ptr<Manager> Manager::Open(std::shared_ptr<Store> store, std::shared_ptr<CrewService> crew,
                                       std::shared_ptr<kit::Logger> log, const std::string& apiBase,
                                       std::function<void(const std::string&)> notify) {
  auto m = std::make_shared<Manager>();
  m->store = std::move(store);
  m->crew = std::move(crew);
  m->log = log ? std::move(log) : std::make_shared<kit::Logger>("qorv-base: ");
  m->notify = notify ? std::move(notify) : [](const std::string&) {};
  m->slack = slackapi::NewAPI(apiBase);
  m->tasks = std::make_unique<kit::TaskGroup>(kit::Context::Background(), m->log.get());
  return m;
}

Manager::~Manager() {
  {
    std::lock_guard g(mu);
    for (auto& [key, c] : conns) c.cancel();
  }
  tasks.reset();
}

std::vector<std::string> Manager::Stop(kit::Clock::duration limit) {
  {
    std::lock_guard g(mu);
    for (auto& [key, c] : conns) c.cancel();
  }
  tasks->Cancel();
  return tasks->Join(limit);
}

void Manager::Run(const kit::Context& ctx) {
  {
    std::lock_guard g(mu);
    ctx_ = ctx;
  }
  reconcile();
}

void Manager::reconcile() {
  auto all = store->SlackWorkspaces();
  auto relay = store->SlackHub();
  std::map<std::string, std::string> wanted;
  std::map<std::string, SlackWorkspace> byId;
  for (const auto& w : all) {
    if (w.appToken.empty()) continue;
    wanted[w.id] = w.appToken;
    byId[w.id] = w;
  }
  if (relay) wanted["hub"] = relay->url + "\n" + relay->key;

  std::lock_guard g(mu);
  if (!ctx_) return;
  for (auto it = conns.begin(); it != conns.end();) {
    auto want = wanted.find(it->first);
    if (want == wanted.end() || want->second != it->second.secret) {
      it->second.cancel();
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, secret] : wanted) {
    if (conns.count(key)) continue;
    auto [cctx, cancel] = kit::WithCancel(*ctx_);
    conns[key] = conn{.cancel = std::move(cancel), .secret = secret, .state = "connecting"};
    if (key == "hub") {
      tasks->Go("slack hub", [this, cctx, url = relay->url, k = relay->key](kit::Context) { keepHub(cctx, url, k); });
    } else {
      tasks->Go("slack " + key, [this, cctx, ws = byId[key]](kit::Context) { keepOwn(cctx, ws); });
    }
  }
}

void Manager::keepOwn(const kit::Context& ctx, const SlackWorkspace& ws) {
  slackapi::Keep(
      ctx,
      [&](const kit::Context& sctx) {
        slackapi::Socket(
            sctx, slack, ws.appToken, [&] { setState(ws.id, "connected", ""); },
            [&](const std::string& type, const std::string& payload, const std::string&) {
              if (type == "events_api") spawnEvent(payload, ws);
            });
      },
      [&](std::exception_ptr e) {
        if (e) log->Printf("slack {}: {}", ws.name, errorText(e));
        setState(ws.id, "reconnecting", errorText(e));
      });
}

void Manager::spawnEvent(std::string payload, SlackWorkspace ws) {
  tasks->Go("slack event", [this, payload = std::move(payload), ws = std::move(ws)](kit::Context ctx) {
    handleEvent(ctx, payload, ws);
  });
}

void Manager::setState(const std::string& key, const std::string& state, const std::string& lastError) {
  {
    std::lock_guard g(mu);
    auto it = conns.find(key);
    if (it == conns.end()) return;
    it->second.state = state;
    if (!lastError.empty() || state == "connected") it->second.lastError = lastError;
    if (state == "connected") it->second.since = now();
  }
  notify("slack");
}

bool Manager::Connected() {
  try {
    return !store->SlackWorkspaces().empty();
  } catch (const std::exception&) {
    return false;
  }
}

Workspace Manager::shown(const SlackWorkspace& ws, int64_t listeners) const {
  Workspace out;
  static_cast<SlackWorkspace&>(out) = ws;
  out.listeners = listeners;
  std::string key = ws.id;
  if (ws.appToken.empty()) {
    out.via = "hub";
    out.state = "no hub";
    key = "hub";
  } else {
    out.via = "app";
    out.state = "stopped";
  }
  if (auto it = conns.find(key); it != conns.end()) {
    out.state = it->second.state;
    out.lastError = it->second.lastError;
    if (it->second.since && it->second.state == "connected") out.since = it->second.since;
  }
  return out;
}

std::vector<Workspace> Manager::Workspaces() {
  auto all = store->SlackWorkspaces();
  auto listeners = store->SlackListeners();
  std::map<std::string, int64_t> count;
  for (const auto& l : listeners) count[l.workspace]++;
  std::lock_guard g(mu);
  std::vector<Workspace> out{};
  for (const auto& w : all) out.push_back(shown(w, count[w.id]));
  return out;
}

SlackWorkspace Manager::whoIs(const kit::Context& ctx, const std::string& botToken) {
  auto id = slack.CallInto<identity>(ctx, botToken, "auth.test");
  if (id.team_id.empty()) throw kit::Error("Slack did not say which workspace the token belongs to");
  std::string domain{};
  try {
    domain = kit::http::ParseURL(id.url).hostname;
    std::string suffix = "." + std::string(slackapi::kSlackDomain);
    if (domain.ends_with(suffix)) domain.resize(domain.size() - suffix.size());
  } catch (const std::exception&) {
    domain.clear();
  }
  return SlackWorkspace{.id = id.team_id,
                        .name = id.team,
                        .domain = domain,
                        .botUser = id.user_id,
                        .botId = id.bot_id,
                        .botToken = botToken,
                        .createdAt = now()};
}

void Manager::dropChannels(const std::string& workspace) {
  std::lock_guard g(mu);
  channels.erase(workspace);
}

Workspace Manager::save(SlackWorkspace ws) {
  for (const auto& old : store->SlackWorkspaces()) {
    if (old.id == ws.id) ws.createdAt = old.createdAt;
  }
  store->PutSlackWorkspace(ws);
  dropChannels(ws.id);
  reconcile();
  notify("slack");
  Workspace out;
  static_cast<SlackWorkspace&>(out) = ws;
  out.via = ws.appToken.empty() ? "hub" : "app";
  out.state = "connecting";
  return out;
}

Workspace Manager::AddWorkspace(const kit::Context& ctx, const std::string& botTokenIn, const std::string& appTokenIn) {
  std::string botToken(kit::TrimSpace(botTokenIn)), appToken(kit::TrimSpace(appTokenIn));
  if (!botToken.starts_with(kBotTokenPrefix))
    throw kit::Error("the bot token starts with " + std::string(kBotTokenPrefix) +
                     ": OAuth & Permissions, Bot User OAuth Token");
  if (!appToken.starts_with(kAppTokenPrefix))
    throw kit::Error("the app token starts with " + std::string(kAppTokenPrefix) +
                     ": Basic Information, App-Level Tokens, with connections:write");
  SlackWorkspace ws;
  try {
    ws = whoIs(ctx, botToken);
  } catch (const std::exception& e) {
    throw kit::Wrap("bot token", e);
  }
  try {
    slack.OpenConnection(ctx, appToken);
  } catch (const std::exception& e) {
    throw kit::Wrap("app token", e);
  }
  ws.appToken = appToken;
  return save(ws);
}

void Manager::RemoveWorkspace(const kit::Context& ctx, const std::string& id) {
  auto ws = workspaceByID(id);
  if (ws.appToken.empty()) {
    try {
      if (hubUnbind(ctx, ws.id) == 0) {
        try {
          slack.Call(ctx, ws.botToken, "auth.revoke");
        } catch (const std::exception& e) {
          log->Printf("slack: revoke {}: {}", ws.name, e.what());
        }
      }
    } catch (const std::exception& e) {
      log->Printf("slack: unbind {} at the hub: {}", ws.name, e.what());
    }
  }
  store->DeleteSlackWorkspace(ws.id);
  dropChannels(ws.id);
  reconcile();
  notify("slack");
}

SlackWorkspace Manager::workspaceByID(const std::string& id) {
  for (const auto& w : store->SlackWorkspaces()) {
    if (w.id == id) return w;
  }
  throw kit::Error("slack workspace " + id + " not found", kit::ErrorKind::NotFound);
}

}  // namespace qorv::slack

// The hub's Slack relay: setting it, "Add to Slack", its event connection and the notice when a
// workspace goes.
#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/http/url.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::slack {

namespace {

constexpr auto kInstallLife = std::chrono::seconds(900);
constexpr size_t kHubAnswerLimit = 1 << 20;

struct Empty {
  static constexpr auto jsonFields = std::tuple{};
};
struct Whoami {
  std::string install{};
  static constexpr auto jsonFields = std::tuple{kit::Field("install", &Whoami::install)};
};
struct InstallAsk {
  std::string challenge, returnTo{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("challenge", &InstallAsk::challenge), kit::Field("return", &InstallAsk::returnTo)};
};
struct InstallAnswer {
  std::string authUrl{};
  static constexpr auto jsonFields = std::tuple{kit::Field("authUrl", &InstallAnswer::authUrl)};
};
struct Pickup {
  std::string code, verifier{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("code", &Pickup::code), kit::Field("verifier", &Pickup::verifier)};
};
struct Unbind {
  std::string team{};
  static constexpr auto jsonFields = std::tuple{kit::Field("team", &Unbind::team)};
};
struct Others {
  int64_t others = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("others", &Others::others)};
};
struct FrameAck {
  int64_t ack = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("ack", &FrameAck::ack)};
};

const char* const kUnknownKey = "the hub does not know this install key";

// One relay call: the answer body of a status under 300.
template <class Body>
std::string hubCall(const kit::Context& parent, const kit::http::Client& http, const std::string& address,
                    const std::string& key, const std::string& method, const Body& body) {
  auto [ctx, cancel] = kit::WithTimeout(parent, slackapi::kCallLimit);
  kit::http::ClientRequest req;
  req.method = "POST";
  req.url = address + "/v1/" + method;
  req.body = kit::ToJSON(body);
  req.headers.Set("Authorization", "Bearer " + key);
  req.headers.Set("Content-Type", "application/json");
  kit::http::Answer a;
  try {
    a = http.Do(ctx, req);
  } catch (const std::exception& e) {
    throw kit::Wrap("hub", e);
  }
  auto text = a.ReadAll(kHubAnswerLimit);
  a.Close();
  if (a.status == 401) throw kit::Error(kUnknownKey);
  if (a.status < 300) return text;
  auto message = kit::http::AnswerMessage(text);
  if (!message.empty()) throw kit::Error("hub: " + message);
  throw kit::Error(fmt::format("hub: HTTP {}", a.status));
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string randomHex(size_t n) { return kit::HexEncode(kit::RandomBytes(n)); }

HubStatus Manager::Hub() {
  auto relay = store->SlackHub();
  if (!relay) return {};
  std::lock_guard g(mu);
  HubStatus s{.url = relay->url, .set = true, .install = install, .state = "connecting"};
  if (auto it = conns.find("hub"); it != conns.end()) {
    s.state = it->second.state;
    s.lastError = it->second.lastError;
  }
  return s;
}

HubStatus Manager::SetHub(const kit::Context& ctx, const std::string& addressIn, const std::string& keyIn) {
  auto address = trimSlashes(std::string(kit::TrimSpace(addressIn)));
  std::string key(kit::TrimSpace(keyIn));
  if (address.empty()) address = DefaultHub;
  bool ok = false;
  try {
    auto u = kit::http::ParseURL(address);
    ok = (u.scheme == "http" || u.scheme == "https") && !u.hostname.empty();
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) throw kit::Error("the hub URL is an http(s) address such as " + DefaultHub);
  // The install key goes in the clear only to this computer.
  config::CheckHubURL(address);
  if (key.empty()) throw kit::Error("paste the install key the hub's owner gave you");
  auto who = kit::FromJSON<Whoami>(hubCall(ctx, *slack.HTTP, address, key, "whoami", Empty{}));
  store->PutSlackHub(address, key, now());
  {
    std::lock_guard g(mu);
    install = who.install;
  }
  reconcile();
  notify("slack");
  return Hub();
}

void Manager::ClearHub() {
  for (const auto& w : store->SlackWorkspaces()) {
    if (w.appToken.empty()) throw kit::Error("disconnect " + w.name + " first: it came through the hub");
  }
  store->DeleteSlackHub();
  reconcile();
  notify("slack");
}

std::string Manager::BeginInstallFrom(const kit::Context& ctx, const std::string& origin, const std::string& page) {
  auto relay = store->SlackHub();
  if (!relay) throw kit::Error("set the hub first");
  auto verifier = randomHex(32);
  auto state = randomHex(16);
  InstallAsk ask{.challenge = slackapi::Challenge(verifier),
                 .returnTo = trimSlashes(origin) + "/oauth/slack/done?s=" + state};
  auto answer = kit::FromJSON<InstallAnswer>(hubCall(ctx, *slack.HTTP, relay->url, relay->key, "install", ask));
  if (answer.authUrl.empty()) throw kit::Error("the hub gave no Slack address");
  auto t = now();
  std::lock_guard g(mu);
  std::erase_if(installs, [&](const auto& kv) { return t - kv.second.created > kInstallLife; });
  installs[state] = pendingInstall{.verifier = verifier, .created = t, .page = page};
  return answer.authUrl;
}

std::string Manager::FinishInstallPage(const kit::Context& ctx, const std::string& state, const std::string& code,
                                       Workspace& out, std::exception_ptr& err) {
  std::optional<pendingInstall> p{};
  {
    std::lock_guard g(mu);
    if (auto it = installs.find(state); it != installs.end()) {
      p = it->second;
      installs.erase(it);
    }
  }
  if (!p || now() - p->created > kInstallLife) {
    err = std::make_exception_ptr(kit::Error("this Add to Slack is unknown or expired; start it again"));
    return "";
  }
  try {
    auto relay = store->SlackHub();
    if (!relay) throw kit::Error("the hub is no longer set");
    auto grant = kit::FromJSON<slackapi::HubGrant>(
        hubCall(ctx, *slack.HTTP, relay->url, relay->key, "pickup", Pickup{code, p->verifier}));
    SlackWorkspace ws;
    try {
      ws = whoIs(ctx, grant.token);
    } catch (const std::exception& e) {
      throw kit::Wrap("the token from the hub", e);
    }
    if (ws.id != grant.team) throw kit::Error("the token from the hub is for another workspace");
    out = save(ws);
  } catch (...) {
    err = std::current_exception();
  }
  return p->page;
}

std::string Manager::DropInstall(const std::string& state) {
  std::lock_guard g(mu);
  auto it = installs.find(state);
  if (it == installs.end()) return "";
  auto page = it->second.page;
  installs.erase(it);
  return page;
}

int64_t Manager::hubUnbind(const kit::Context& ctx, const std::string& team) {
  auto relay = store->SlackHub();
  if (!relay) throw kit::Error("no hub is set");
  return kit::FromJSON<Others>(hubCall(ctx, *slack.HTTP, relay->url, relay->key, "unbind", Unbind{team})).others;
}

void Manager::keepHub(const kit::Context& ctx, const std::string& address, const std::string& key) {
  slackapi::Keep(
      ctx, [&](const kit::Context& sctx) { hubSession(sctx, address, key); },
      [&](std::exception_ptr e) {
        std::string text = e ? kit::Message(e) : "";
        if (e) log->Printf("slack hub: {}", text);
        setState("hub", "reconnecting", text);
      });
}

void Manager::hubSession(const kit::Context& ctx, const std::string& address, const std::string& key) {
  std::string url = address;
  if (url.starts_with("http")) url = "ws" + url.substr(4);
  url += "/v1/events";
  kit::http::WebSocket ws;
  try {
    auto [octx, cancel] = kit::WithTimeout(ctx, std::chrono::seconds(30));
    kit::http::Headers h;
    h.Set("Authorization", "Bearer " + key);
    ws = kit::http::WebSocket::Dial(octx, url, h);
  } catch (const std::exception& e) {
    if (kit::http::RefusedStatus(std::current_exception()) == 401) throw kit::Error(kUnknownKey);
    throw kit::Wrap("hub", e);
  }
  ws.SetReadLimit(slackapi::kAnswerLimit);
  auto cut = ctx.OnCancel([&ws] { ws.Shutdown(); });
  for (;;) {
    kit::http::WebSocket::Message m;
    try {
      m = ws.Read();
    } catch (const std::exception& e) {
      if (ctx.Done()) return;
      throw kit::Wrap("hub", e);
    }
    slackapi::HubFrame f;
    try {
      kit::FromJSONInto(m.data, f);
    } catch (const std::exception&) {
      continue;
    }
    if (f.type == "hello") {
      {
        std::lock_guard g(mu);
        install = f.install;
      }
      setState("hub", "connected", "");
      continue;
    }
    if (f.type == "events_api") {
      std::optional<SlackWorkspace> known;
      try {
        known = workspaceByID(f.team);
      } catch (const std::exception&) {
        known.reset();
      }
      if (known && known->appToken.empty()) spawnEvent(f.payload.text, *known);
    }
    if (f.seq > 0) {
      try {
        auto [actx, cancel] = kit::WithTimeout(ctx, std::chrono::seconds(10));
        auto stall = actx.OnCancel([&ws] { ws.Shutdown(); });
        ws.WriteText(kit::ToJSON(FrameAck{f.seq}));
      } catch (const std::exception& e) {
        throw kit::Wrap("hub ack", e);
      }
    }
  }
}

}  // namespace qorv::slack

// Sign-ins brokered by the hub, which holds the services' OAuth apps, and the renewal of the
// tokens they give.
#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/integration/integration.h"

namespace qorv::integration {

using namespace std::chrono_literals;

namespace {

constexpr auto pendingLife = 900s;
constexpr auto offeredLife = 300s;
constexpr auto renewAhead = 120s;
constexpr size_t hubAnswerLimit = 65536;

struct offeredAnswer {
  std::vector<std::string> services;
  static constexpr auto jsonFields = std::tuple{kit::Field("services", &offeredAnswer::services)};
};
struct beginBody {
  std::string challenge;
  std::string ret;
  std::string prompt;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("challenge", &beginBody::challenge), kit::Field("return", &beginBody::ret),
                 kit::Field("prompt", &beginBody::prompt, kit::OmitEmpty)};
};
struct beginAnswer {
  std::string authUrl;
  static constexpr auto jsonFields = std::tuple{kit::Field("authUrl", &beginAnswer::authUrl)};
};
struct pickupBody {
  std::string code;
  std::string verifier;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("code", &pickupBody::code), kit::Field("verifier", &pickupBody::verifier)};
};
struct refreshBody {
  std::string refreshToken;
  static constexpr auto jsonFields = std::tuple{kit::Field("refreshToken", &refreshBody::refreshToken)};
};
struct grant {
  std::string accessToken;
  std::string refreshToken;
  double expiresIn = 0;
  std::string scope;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("accessToken", &grant::accessToken), kit::Field("refreshToken", &grant::refreshToken),
                 kit::Field("expiresIn", &grant::expiresIn), kit::Field("scope", &grant::scope)};
};
struct hubFailure {
  std::string message;
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &hubFailure::message)};
};

std::optional<Time> expiryOf(const grant& g, Time now) {
  if (g.expiresIn <= 0) return std::nullopt;
  return now + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(g.expiresIn));
}

void checkGrant(const grant& g) {
  try {
    checkToken(g.accessToken);
  } catch (const std::exception&) {
    throw kit::Error("the hub gave no usable token");
  }
}

}  // namespace

std::string challenge(std::string_view verifier) { return kit::Base64RawURLEncode(kit::SHA256(verifier)); }

std::string randomHex(size_t n) { return kit::HexEncode(kit::RandomBytes(n)); }

template <class T>
T Manager::hubCall(const kit::Context& ctx, const HubAccessResult& hub, const std::string& method,
                   const std::string& path, const std::optional<std::string>& body) {
  std::string base = hub.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  kit::http::ClientRequest req;
  req.method = method;
  req.url = base + path;
  req.headers.Set("Authorization", "Bearer " + hub.token);
  if (body) {
    req.headers.Set("Content-Type", "application/json");
    req.body = *body;
  }
  auto [c60, cancel] = kit::WithTimeout(ctx, 60s);
  kit::http::Answer a;
  try {
    a = o_.http->Do(c60, req);
  } catch (const std::exception&) {
    throw kit::Error("the hub did not answer");
  }
  auto bytes = a.ReadAll(hubAnswerLimit);
  a.Close();
  if (a.status < 300) return kit::FromJSON<T>(bytes);
  hubFailure f;
  if (kit::IgnoreFailure("a failure without JSON gives its status", [&] { kit::FromJSONInto(bytes, f); }) &&
      !f.message.empty())
    throw kit::Error("hub: " + f.message);
  throw kit::Error(fmt::format("hub: HTTP {}", a.status));
}

std::set<std::string> Manager::offered() {
  {
    std::lock_guard g(mu_);
    if (offeredSet_ && std::chrono::system_clock::now() - offeredAt_ < offeredLife) return *offeredSet_;
  }
  std::set<std::string> out;
  if (o_.hub) {
    auto hub = o_.hub();
    if (hub.ok)
      kit::IgnoreFailure("a hub that does not answer offers nothing", [&] {
        auto [c5, cancel] = kit::WithTimeout(kit::Context::Background(), 5s);
        for (auto& name : hubCall<offeredAnswer>(c5, hub, "GET", "/v1/oauth", std::nullopt).services)
          for (auto s : services)
            if (name == s) out.insert(name);
      });
  }
  std::lock_guard g(mu_);
  offeredSet_ = out;
  offeredAt_ = std::chrono::system_clock::now();
  return out;
}

std::string Manager::BeginSignIn(const kit::Context& ctx, const std::string& service, const std::string& origin,
                                 const std::string& page, bool another) {
  checkService(service);
  if (!o_.hub) throw kit::Error("sign in to a hub first, or paste a token");
  auto hub = o_.hub();
  if (!hub.ok) throw kit::Error("sign this base in to a hub first, or paste a token");
  auto verifier = randomHex(32);
  auto state = randomHex(16);
  std::string ret = origin;
  while (!ret.empty() && ret.back() == '/') ret.pop_back();
  ret += "/oauth/integrations/done?s=" + state;
  beginBody in{challenge(verifier), ret, another ? "select_account" : ""};
  auto url = hubCall<beginAnswer>(ctx, hub, "POST", "/v1/oauth/" + service + "/begin", kit::ToJSON(in)).authUrl;
  if (!url.starts_with("https://") && !url.starts_with("http://")) throw kit::Error("the hub gave no sign-in address");
  auto now = std::chrono::system_clock::now();
  std::lock_guard g(mu_);
  std::erase_if(signIns_, [&](const auto& p) { return now - p.second.created > pendingLife; });
  signIns_[state] = {service, verifier, page, now};
  return url;
}

Manager::Finished Manager::FinishSignIn(const kit::Context& ctx, const std::string& state, const std::string& code) {
  std::optional<pendingSignIn> p;
  {
    std::lock_guard g(mu_);
    if (auto it = signIns_.find(state); it != signIns_.end()) {
      p = std::move(it->second);
      signIns_.erase(it);
    }
  }
  auto now = std::chrono::system_clock::now();
  if (!p || now - p->created > pendingLife) throw kit::Error("this sign-in is unknown or expired; start it again");
  try {
    HubAccessResult hub;
    if (o_.hub) hub = o_.hub();
    if (!hub.ok) throw kit::Error("the hub is no longer set");
    auto g = hubCall<grant>(ctx, hub, "POST", "/v1/oauth/" + p->service + "/pickup",
                            kit::ToJSON(pickupBody{code, p->verifier}));
    checkGrant(g);
    connection c;
    c.token = g.accessToken;
    c.refreshToken = g.refreshToken;
    c.via = "sign-in";
    c.connectedAt = now;
    c.expiresAt = expiryOf(g, now);
    if (p->service == "gitlab") c.url = o_.gitlab;
    c.account = verify(ctx, p->service, c);
    return {p->page, p->service, keep(ctx, p->service, std::move(c))};
  } catch (const std::exception& e) {
    throw FinishError(e.what(), p->page, p->service);
  }
}

Manager::Dropped Manager::DropSignIn(const std::string& state) {
  std::lock_guard g(mu_);
  auto it = signIns_.find(state);
  if (it == signIns_.end()) return {};
  Dropped out{it->second.page, it->second.service};
  signIns_.erase(it);
  return out;
}

std::optional<connection> Manager::account(const std::string& service, const std::string& id) {
  std::lock_guard g(mu_);
  auto m = load();
  for (const auto& c : m[service])
    if (c.id == id && !c.token.empty()) return c;
  return std::nullopt;
}

std::optional<connection> Manager::fresh(const kit::Context& ctx, const std::string& service, const std::string& id) {
  auto c = account(service, id);
  if (!c) return std::nullopt;
  if (c->expiresAt && *c->expiresAt - std::chrono::system_clock::now() <= renewAhead)
    return renew(ctx, service, id, c->refreshToken);
  return c;
}

connection Manager::renew(const kit::Context& ctx, const std::string& service, const std::string& id,
                          const std::string& refreshToken) {
  std::lock_guard r(renewMu_);
  auto c = account(service, id);
  if (!c) throw kit::Error(fmt::format("that {} account is not connected any more", service));
  // Another call renewed it while this one waited.
  if (c->refreshToken != refreshToken) return *c;
  if (c->refreshToken.empty())
    throw kit::Error(fmt::format("the {} sign-in ran out; sign in again in Settings > Connectors", service));
  HubAccessResult hub;
  if (o_.hub) hub = o_.hub();
  if (!hub.ok) throw kit::Error("the hub is not set, so the sign-in cannot be renewed");
  grant g;
  try {
    g = hubCall<grant>(ctx, hub, "POST", "/v1/oauth/" + service + "/refresh", kit::ToJSON(refreshBody{c->refreshToken}));
  } catch (const std::exception& e) {
    throw kit::Error(
        fmt::format("renewing the {} sign-in: {}; sign in again in Settings > Connectors", service, e.what()));
  }
  checkGrant(g);
  c->token = g.accessToken;
  if (!g.refreshToken.empty()) c->refreshToken = g.refreshToken;
  c->expiresAt = expiryOf(g, std::chrono::system_clock::now());
  std::lock_guard m(mu_);
  auto all = loadForChange();
  for (auto& old : all[service]) {
    if (old.id != id) continue;
    old = *c;
    save(all);
    return *c;
  }
  throw kit::Error(fmt::format("that {} account was disconnected", service));
}

}  // namespace qorv::integration

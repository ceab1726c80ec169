// Connect cards: the coordinator asks whether a service or coding agent is signed in, and gets
// the text to act on while the operator signs it in on the card.
#include <algorithm>
#include <fmt/format.h>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/integration/integration.h"
#include "qorv-base/internal/server/agent_logins.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

struct connectBody {
  std::string service;
  bool check = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("service", &connectBody::service), kit::Field("check", &connectBody::check)};
};

struct connectStatus {
  std::string service, state, detail, result;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("service", &connectStatus::service), kit::Field("state", &connectStatus::state),
                 kit::Field("detail", &connectStatus::detail, kit::OmitEmpty), kit::Field("result", &connectStatus::result)};
};

constexpr std::pair<std::string_view, std::string_view> cardServices[] = {
    {"slack", "Slack"},   {"claude", "Claude Code"}, {"codex", "Codex"},   {"antigravity", "Antigravity"},
    {"grok", "Grok Build"}, {"github", "GitHub"},      {"gitlab", "GitLab"}, {"cloudflare", "Cloudflare"},
};

bool integrationService(const std::string& s) { return s == "github" || s == "gitlab" || s == "cloudflare"; }

}  // namespace

std::optional<std::pair<std::string, std::string>> Server::connectState(const kit::Context& ctx,
                                                                         const std::string& service) {
  std::string name;
  for (auto [s, n] : cardServices)
    if (s == service) name = n;
  if (name.empty()) return std::nullopt;
  if (service == "slack") {
    if (!slack) return std::pair{std::string("unavailable"), std::string("Slack is not set up on this qorv-base")};
    try {
      auto ws = slack->Workspaces();
      if (!ws.empty()) {
        std::vector<std::string> names;
        for (auto& w : ws) names.push_back(w.name);
        std::sort(names.begin(), names.end());
        std::string joined;
        for (auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
        return std::pair{std::string("connected"), fmt::format("{} workspace(s): {}", ws.size(), joined)};
      }
      std::string detail;
      if (!slack->Hub().set) detail = "the hub is not set yet; the card sends the operator to Settings > Connectors for it";
      return std::pair{std::string("not_connected"), detail};
    } catch (const std::exception& e) {
      return std::pair{std::string("unavailable"), std::string(e.what())};
    }
  }
  if (integrationService(service)) {
    if (!integrations) return std::pair{std::string("unavailable"), name + " is not set up on this qorv-base"};
    for (auto& s : integrations->List(ctx))
      if (s.name == service) return std::pair{std::string(s.connected ? "connected" : "not_connected"), std::string()};
    return std::pair{std::string("not_connected"), std::string()};
  }
  auto st = agentLogins->status(ctx, service);
  if (!st.installed) return std::pair{std::string("unavailable"), name + " is not installed for this account"};
  return std::pair{std::string(st.loggedIn ? "connected" : "not_connected"), std::string()};
}

void Server::connectCard(http::Request& r, http::Response& w) {
  connectBody in;
  if (!decodeOptional(w, r, in)) return;
  if (!service->IsCoordinator(r.PathValue("crew"), r.PathValue("agent")))
    return writeMessage(w, 403, "only the coordinator shows connect cards");
  std::string svc = kit::ToLower(kit::TrimSpace(in.service));
  auto state = connectState(r.ctx, svc);
  if (!state) {
    std::string list;
    for (auto [s, n] : cardServices) list += (list.empty() ? "" : ", ") + std::string(s);
    return writeMessage(w, 400, "service " + kit::Quote(in.service) + " has no connect card; there are " + list);
  }
  std::string name;
  for (auto [s, n] : cardServices)
    if (s == svc) name = n;
  const auto& [st, detail] = *state;
  std::string withDetail = detail.empty() ? "" : " (" + detail + ")";
  std::string result;
  if (in.check) {
    result = name + ": " + st + withDetail + ". No card was shown; call qorv_base_connect without check to show the operator one.";
  } else {
    std::string phrase = st == "connected"       ? name + " is connected"
                         : st == "not_connected" ? name + " is not connected"
                                                 : name + " cannot be connected from here now";
    result = "A " + name + " card is in your chat with the operator. " + phrase + withDetail +
             ". The operator connects or reconnects on the card; you never see the link, code, or token. Tell them to "
             "press the button on the card, and check again with this tool after they say it is done.";
    if (integrationService(svc))
      result += " Once it is connected, a bot granted " + svc + " in Settings > Bots calls it with qorv_base_" + svc + "_api.";
  }
  writeJSON(w, 200, connectStatus{svc, st, detail, result});
}

}  // namespace qorv::server

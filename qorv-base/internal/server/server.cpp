#include "qorv-base/internal/server/server.h"

#include <set>

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "qorv-base/internal/server/agent_logins.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/rules.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

// Routes of the managers that this base runs without: the crew engine and the connectors.
constexpr std::string_view crewRoutes[] = {
    "GET /v1/crews",
    "POST /v1/crews",
    "GET /v1/crews/{crew}",
    "DELETE /v1/crews/{crew}",
    "POST /v1/crews/{crew}/agents",
    "GET /v1/crews/{crew}/agents",
    "DELETE /v1/crews/{crew}/agents/{agent}",
    "PATCH /v1/crews/{crew}/agents/{agent}",
    "POST /v1/crews/{crew}/agents/{agent}/status",
    "GET /v1/crews/{crew}/roster",
    "POST /v1/crews/{crew}/agents/{agent}/reset",
    "GET /v1/crews/{crew}/agents/{agent}/sessions/previous",
    "POST /v1/crews/{crew}/agents/{agent}/model",
    "POST /v1/crews/{crew}/agents/{agent}/profile",
    "POST /v1/crews/{crew}/agents/{agent}/restore",
    "POST /v1/crews/{crew}/agents/{agent}/purge",
    "POST /v1/crews/{crew}/agents/{agent}/facts",
    "DELETE /v1/crews/{crew}/agents/{agent}/facts/{key}",
    "GET /v1/crews/{crew}/agents/{agent}/facts",
    "POST /v1/crews/{crew}/agents/{agent}/self/{action}",
    "POST /v1/crews/{crew}/agents/{agent}/start",
    "POST /v1/crews/{crew}/agents/{agent}/stop",
    "POST /v1/crews/{crew}/agents/{agent}/halt",
    "POST /v1/crews/{crew}/messages",
    "GET /v1/crews/{crew}/messages",
    "GET /v1/crews/{crew}/attachments/{name}",
    "GET /v1/crews/{crew}/drafts",
    "PUT /v1/crews/{crew}/agents/{agent}/draft",
    "GET /v1/crews/{crew}/events",
    "GET /v1/events",
    "PUT /v1/crews/{crew}/memory/{key}",
    "GET /v1/crews/{crew}/memory",
    "GET /v1/crews/{crew}/memory/{key}",
};

constexpr std::string_view connectorRoutes[] = {
    "GET /v1/connectors",
    "POST /v1/connectors/{name}",
    "DELETE /v1/connectors/{name}",
    "POST /v1/crews/{crew}/agents/{agent}/connectors/{name}",
    "DELETE /v1/crews/{crew}/agents/{agent}/connectors/{name}",
};

http::Handler unavailable(std::string message) {
  return [message](http::Request&, http::Response& w) { writeMessage(w, 503, message); };
}

}  // namespace

std::function<vantrel::Identity()> currentIdentity = vantrel::CurrentIdentity;

Server::Server(std::shared_ptr<crew::Service> s, std::shared_ptr<Pinger> p, std::shared_ptr<kit::Logger> l)
    : log(std::move(l)), service(std::move(s)), ping(std::move(p)) {
  if (!log) log = std::make_shared<kit::Logger>("qorv-base: ");
  agentLogins = std::make_shared<AgentLogins>(log);
  agentSignedIn = [logins = agentLogins](const kit::Context& ctx, const std::string& image) {
    auto s = logins->status(ctx, image);
    return s.installed && s.loggedIn;
  };
}

std::shared_ptr<Server> New(std::shared_ptr<crew::Service> service, std::shared_ptr<Pinger> ping,
                            std::shared_ptr<kit::Logger> log) {
  return std::make_shared<Server>(std::move(service), std::move(ping), std::move(log));
}

void Server::UsePublicURL(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  publicURL = std::move(url);
}

http::Handler Server::Handler() {
  auto self = shared_from_this();
  http::Router mux;
  std::set<std::string_view> served;
  auto route = [&](std::string_view pattern, void (Server::*fn)(http::Request&, http::Response&)) {
    mux.Handle(pattern, [self, fn](http::Request& r, http::Response& w) { ((*self).*fn)(r, w); });
    served.insert(pattern);
  };

  route("GET /v1/health", &Server::health);
  route("GET /v1/instance", &Server::instance);
  route("GET /v1/session", &Server::session);
  route("POST /v1/login", &Server::login);
  route("POST /v1/logout", &Server::logout);
  route("GET /login", &Server::loginPage);

  if (service) {
    route("GET /v1/crews", &Server::listCrews);
    route("POST /v1/crews", &Server::addCrew);
    route("GET /v1/crews/{crew}", &Server::getCrew);
    route("DELETE /v1/crews/{crew}", &Server::removeCrew);
    route("POST /v1/crews/{crew}/agents", &Server::addAgent);
    route("GET /v1/crews/{crew}/agents", &Server::listAgents);
    route("DELETE /v1/crews/{crew}/agents/{agent}", &Server::removeAgent);
    route("PATCH /v1/crews/{crew}/agents/{agent}", &Server::changeAgent);
    route("POST /v1/crews/{crew}/agents/{agent}/status", &Server::setStatus);
    route("GET /v1/crews/{crew}/roster", &Server::roster);
    route("POST /v1/crews/{crew}/agents/{agent}/model", &Server::setModel);
    route("POST /v1/crews/{crew}/agents/{agent}/profile", &Server::setProfile);
    route("POST /v1/crews/{crew}/agents/{agent}/restore", &Server::restoreAgent);
    route("POST /v1/crews/{crew}/agents/{agent}/purge", &Server::purgeAgent);
    route("POST /v1/crews/{crew}/agents/{agent}/reset", &Server::resetAgent);
    route("GET /v1/crews/{crew}/agents/{agent}/sessions/previous", &Server::previousSession);
    route("POST /v1/crews/{crew}/agents/{agent}/self/{action}", &Server::selfAction);
    route("POST /v1/crews/{crew}/agents/{agent}/facts", &Server::learn);
    route("DELETE /v1/crews/{crew}/agents/{agent}/facts/{key}", &Server::forget);
    route("GET /v1/crews/{crew}/agents/{agent}/facts", &Server::facts);
    route("GET /v1/crews/{crew}/drafts", &Server::drafts);
    route("PUT /v1/crews/{crew}/agents/{agent}/draft", &Server::setDraft);
    route("GET /v1/crews/{crew}/events", &Server::crewEvents);
    route("GET /v1/events", &Server::allEvents);
    route("PUT /v1/crews/{crew}/memory/{key}", &Server::remember);
    route("GET /v1/crews/{crew}/memory", &Server::notes);
    route("GET /v1/crews/{crew}/memory/{key}", &Server::note);
    route("POST /v1/crews/{crew}/messages", &Server::postMessage);
    route("GET /v1/crews/{crew}/messages", &Server::listMessages);
    route("GET /v1/crews/{crew}/attachments/{name}", &Server::attachment);
    route("POST /v1/crews/{crew}/agents/{agent}/start", &Server::startAgent);
    route("POST /v1/crews/{crew}/agents/{agent}/stop", &Server::stopAgent);
    route("POST /v1/crews/{crew}/agents/{agent}/halt", &Server::haltAgent);
    route("GET /v1/crews/{crew}/agents/{agent}/state", &Server::agentState);
    route("GET /v1/crews/{crew}/agents/{agent}/events", &Server::agentEvents);
    route("POST /v1/crews/{crew}/agents/{agent}/exec", &Server::agentExec);
    route("POST /v1/crews/{crew}/agents/{agent}/turns/cancel", &Server::agentCancel);
    route("POST /v1/crews/{crew}/agents/{agent}/config", &Server::agentConfig);
  }
  // Until the crew engine and the connectors run in this base, their other routes say so.
  for (auto p : crewRoutes) {
    if (!served.count(p)) mux.Handle(p, unavailable("the crew engine is not available"));
  }
  for (auto p : connectorRoutes) mux.Handle(p, unavailable("connectors are not configured"));

  registerFileRoutes(mux);
  registerHubRoutes(mux);
  registerBaseRoutes(mux);
  registerMailRoutes(mux);
  registerShellRoutes(mux);
  registerAgentLoginRoutes(mux);

  route("GET /", &Server::ui);

  return [mux, self](http::Request& r, http::Response& w) {
    w.Header().Set("X-Content-Type-Options", "nosniff");
    try {
      mux(r, w);
    } catch (const std::exception& e) {
      if (w.Started()) throw;
      writeError(w, e);
    }
  };
}

void writeError(http::Response& w, const std::exception& e) { writeMessage(w, statusForError(e.what()), e.what()); }

}  // namespace qorv::server

#include "qorv-base/internal/server/server.h"


#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "qorv-base/internal/server/agent_logins.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/rules.h"
#include "qorv-base/internal/server/shell_manager.h"

namespace qorv::server {

namespace http = kit::http;

// Every route of the base. A feature with routes of its own lists them in its file; the table
// names each such list once. Precedence follows the patterns, not this order.
const Routes& Server::routeTable() {
  static const Routes table = [] {
  Routes t = {
      {"GET /v1/health", &Server::health},
      {"GET /v1/instance", &Server::instance},
      {"GET /v1/session", &Server::session},
      {"POST /v1/login", &Server::login},
      {"POST /v1/logout", &Server::logout},
      {"GET /login", &Server::loginPage},

      {"GET /v1/crews", &Server::listCrews, Needs::crews},
      {"POST /v1/crews", &Server::addCrew, Needs::crews},
      {"GET /v1/crews/{crew}", &Server::getCrew, Needs::crews},
      {"DELETE /v1/crews/{crew}", &Server::removeCrew, Needs::crews},
      {"POST /v1/crews/{crew}/agents", &Server::addAgent, Needs::crews},
      {"GET /v1/crews/{crew}/agents", &Server::listAgents, Needs::crews},
      {"DELETE /v1/crews/{crew}/agents/{agent}", &Server::removeAgent, Needs::crews},
      {"PATCH /v1/crews/{crew}/agents/{agent}", &Server::changeAgent, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/status", &Server::setStatus, Needs::crews},
      {"GET /v1/crews/{crew}/roster", &Server::roster, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/reset", &Server::resetAgent, Needs::crews},
      {"GET /v1/crews/{crew}/agents/{agent}/sessions/previous", &Server::previousSession, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/model", &Server::setModel, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/profile", &Server::setProfile, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/restore", &Server::restoreAgent, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/purge", &Server::purgeAgent, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/facts", &Server::learn, Needs::crews},
      {"DELETE /v1/crews/{crew}/agents/{agent}/facts/{key}", &Server::forget, Needs::crews},
      {"GET /v1/crews/{crew}/agents/{agent}/facts", &Server::facts, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/start", &Server::startAgent, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/stop", &Server::stopAgent, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/halt", &Server::haltAgent, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/self/{action}", &Server::selfAction, Needs::crews},

      {"POST /v1/crews/{crew}/messages", &Server::postMessage, Needs::crews},
      {"GET /v1/crews/{crew}/messages", &Server::listMessages, Needs::crews},
      {"GET /v1/crews/{crew}/attachments/{name}", &Server::attachment, Needs::crews},
      {"GET /v1/crews/{crew}/drafts", &Server::drafts, Needs::crews},
      {"PUT /v1/crews/{crew}/agents/{agent}/draft", &Server::setDraft, Needs::crews},
      {"GET /v1/crews/{crew}/events", &Server::crewEvents, Needs::crews},
      {"GET /v1/events", &Server::allEvents, Needs::crews},
      {"PUT /v1/crews/{crew}/memory/{key}", &Server::remember, Needs::crews},
      {"GET /v1/crews/{crew}/memory", &Server::notes, Needs::crews},
      {"GET /v1/crews/{crew}/memory/{key}", &Server::note, Needs::crews},

      // The per-bot proxy to the runner (proxy.cpp).
      {"GET /v1/crews/{crew}/agents/{agent}/state", &Server::agentState, Needs::crews},
      {"GET /v1/crews/{crew}/agents/{agent}/events", &Server::agentEvents, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/exec", &Server::agentExec, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/turns/cancel", &Server::agentCancel, Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/config", &Server::agentConfig, Needs::crews},

      {"GET /", &Server::ui},
  };
  for (auto feature : {fileRoutes, hubRoutes, baseRoutes, mailRoutes, shellRoutes, connectorRoutes, secretRoutes, slackRoutes, desktopRoutes,
                       updateRoutes,
                       agentLoginRoutes, integrationRoutes}) {
    auto more = feature();
    t.insert(t.end(), more.begin(), more.end());
  }
  return t;
  }();
  return table;
}

std::optional<std::string_view> Server::unmet(Needs n) const {
  switch (n) {
    case Needs::nothing:
      return std::nullopt;
    case Needs::crews:
      if (service) return std::nullopt;
      return "the crew engine is not available";
    case Needs::connectors:
      if (connectors) return std::nullopt;
      return "connectors are not configured";
    case Needs::slack:
      if (slack) return std::nullopt;
      return "slack is not configured";
  }
  return "not available";
}

std::function<vantrel::Identity()> currentIdentity = vantrel::CurrentIdentity;

Server::Server(std::shared_ptr<crew::Service> s, std::shared_ptr<Pinger> p, std::shared_ptr<kit::Logger> l)
    : log(l ? std::move(l) : std::make_shared<kit::Logger>("qorv-base: ")),
      service(std::move(s)),
      ping(std::move(p)),
      tasks(kit::Context::Background(), log.get()) {
  agentLogins = std::make_shared<AgentLogins>(log);
  shells = std::make_shared<ShellManager>(log);
  agentSignedIn = [logins = agentLogins](const kit::Context& ctx, const std::string& image) {
    auto s = logins->status(ctx, image);
    return s.installed && s.loggedIn;
  };
}

void Server::Stop() {
  tasks.Cancel();
  tasks.Wait();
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
  for (const auto& route : routeTable()) {
    if (auto missing = unmet(route.needs)) {
      mux.Handle(route.pattern, [text = std::string(*missing)](http::Request&, http::Response& w) {
        writeMessage(w, 503, text);
      });
    } else {
      mux.Handle(route.pattern, [self, fn = &route.handler](http::Request& r, http::Response& w) { (*fn)(*self, r, w); });
    }
  }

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

// The base's outside connections as one list, the grants of connections to bots, and the two
// pieces every sign-in and connection route shares: the error status and the done page.
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

struct ConnectorStatus {
  std::string name;
  bool connected = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &ConnectorStatus::name), kit::Field("connected", &ConnectorStatus::connected)};
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

int connectorStatus(std::string_view text) {
  if (contains(text, "not found")) return 404;
  if (contains(text, "not granted")) return 403;
  if (contains(text, "not connected")) return 409;
  return 400;
}

void writeConnectorError(http::Response& w, const std::exception& e) { writeMessage(w, connectorStatus(e.what()), e.what()); }

void Server::writeOAuthDone(http::Response& w, const http::Request& r, bool ok, const std::string& title,
                            const std::string& errorText, const std::string& page) const {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(oauthDoneDocument(ok, hasSession(r), title, errorText, page));
}

void Server::listConnectors(http::Request&, http::Response& w) {
  if (!slack) return writeMessage(w, 503, "connectors are not configured");
  std::vector<ConnectorStatus> out;
  out.push_back({"slack", slack->Connected()});
  writeJSON(w, 200, out);
}

void Server::setGrant(http::Request& r, http::Response& w, bool on) {
  auto name = r.PathValue("name");
  if (name != "slack" && name != "github" && name != "gitlab" && name != "cloudflare")
    return writeMessage(w, 503, "connectors are not configured");
  if (!service) return writeMessage(w, 503, "the crew engine is not available");
  try {
    service->GrantConnector(r.PathValue("crew"), r.PathValue("agent"), name, on);
  } catch (const std::exception& e) {
    return writeConnectorError(w, e);
  }
  w.WriteHeader(204);
}

void Server::grantConnector(http::Request& r, http::Response& w) { setGrant(r, w, true); }
void Server::revokeConnector(http::Request& r, http::Response& w) { setGrant(r, w, false); }

Routes Server::connectorRoutes() {
  return {
      {"GET /v1/connectors", &Server::listConnectors},
      {"POST /v1/crews/{crew}/agents/{agent}/connectors/{name}", &Server::grantConnector},
      {"DELETE /v1/crews/{crew}/agents/{agent}/connectors/{name}", &Server::revokeConnector},
  };
}

}  // namespace qorv::server

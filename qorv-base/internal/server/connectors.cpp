// The base's outside connections as one list, the grants of connections to bots, the Google
// connectors with the bots' Gmail and Drive calls and the operator's queue of outgoing mail,
// and the two pieces every sign-in and connection route shares: the error status and the done
// page.
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "qorv-base/internal/connector/manager.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"
#include "qorv-base/internal/integration/integration.h"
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

struct searchBody {
  std::string query{};
  static constexpr auto jsonFields = std::tuple{kit::Field("query", &searchBody::query)};
};
struct itemBody {
  std::string id{};
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &itemBody::id)};
};
struct mailBody {
  std::string to{}, cc{}, subject{}, body{};
  static constexpr auto jsonFields = std::tuple{kit::Field("to", &mailBody::to), kit::Field("cc", &mailBody::cc),
                                                kit::Field("subject", &mailBody::subject), kit::Field("body", &mailBody::body)};
};
struct driveCreateBody {
  std::string name{}, mimeType{}, content{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &driveCreateBody::name), kit::Field("mimeType", &driveCreateBody::mimeType),
                 kit::Field("content", &driveCreateBody::content)};
};
struct driveUpdateBody {
  std::string id{}, content{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &driveUpdateBody::id), kit::Field("content", &driveUpdateBody::content)};
};
struct threadsAnswer {
  std::vector<connector::ThreadHit> threads{};
  static constexpr auto jsonFields = std::tuple{kit::Field("threads", &threadsAnswer::threads)};
};
struct labelsAnswer {
  std::vector<connector::Label> labels{};
  static constexpr auto jsonFields = std::tuple{kit::Field("labels", &labelsAnswer::labels)};
};
struct filesAnswer {
  std::vector<connector::DriveFile> files{};
  static constexpr auto jsonFields = std::tuple{kit::Field("files", &filesAnswer::files)};
};
struct queuedAnswer {
  std::string id{}, status{}, message{};
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &queuedAnswer::id), kit::Field("status", &queuedAnswer::status),
                                                kit::Field("message", &queuedAnswer::message)};
};

// Grants of these names are the crew service's alone.
bool crewGrant(const std::string& name) {
  return name == "slack" || name == "github" || name == "gitlab" || name == "cloudflare";
}

constexpr std::string_view notConfigured = "connectors are not configured";

using RouteFn = std::function<void(Server&, http::Request&, http::Response&)>;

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

void Server::listConnectors(http::Request& r, http::Response& w) {
  if (!connectors && !slack && !integrations) return writeMessage(w, 503, notConfigured);
  std::vector<ConnectorStatus> out;
  if (connectors)
    for (auto& c : connectors->List()) out.push_back({c.name, c.connected});
  if (slack) out.push_back({"slack", slack->Connected()});
  if (integrations)
    for (auto& s : integrations->List(r.ctx)) out.push_back({s.name, s.connected});
  writeJSON(w, 200, out);
}

void Server::setGrant(http::Request& r, http::Response& w, bool on) {
  auto name = r.PathValue("name");
  bool own = crewGrant(name);
  if (!own && !connectors) return writeMessage(w, 503, notConfigured);
  if (own && !service) return writeMessage(w, 503, "the crew engine is not available");
  try {
    if (own) service->GrantConnector(r.PathValue("crew"), r.PathValue("agent"), name, on);
    else connectors->Grant(r.PathValue("crew"), r.PathValue("agent"), name, on);
  } catch (const std::exception& e) {
    return writeConnectorError(w, e);
  }
  w.WriteHeader(204);
}

void Server::grantConnector(http::Request& r, http::Response& w) { setGrant(r, w, true); }
void Server::revokeConnector(http::Request& r, http::Response& w) { setGrant(r, w, false); }

Routes Server::connectorRoutes() {
  // A call of the manager, whose failures are answered by their text.
  auto google = [](std::function<void(Server&, connector::Manager&, http::Request&, http::Response&)> fn) -> RouteFn {
    return [fn](Server& s, http::Request& r, http::Response& w) {
      try {
        fn(s, *s.connectors, r, w);
      } catch (const std::exception& e) {
        if (w.Started()) throw;
        writeConnectorError(w, e);
      }
    };
  };
  auto who = [](http::Request& r) { return std::pair{r.PathValue("crew"), r.PathValue("agent")}; };
  // Every bot reaches the local socket with its shell: only the operator's page decides.
  auto decide = [google](bool approve) -> RouteFn {
    return google([approve](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
      if (!fromWeb(r)) return writeMessage(w, 403, "only the operator page approves or rejects outgoing mail");
      auto id = r.PathValue("id");
      writeJSON(w, 200, approve ? m.Approve(r.ctx, id) : m.Reject(id));
    });
  };
  constexpr auto needs = Needs::connectors;

  return {
      {"GET /v1/connectors", &Server::listConnectors},
      {"POST /v1/crews/{crew}/agents/{agent}/connectors/{name}", &Server::grantConnector},
      {"DELETE /v1/crews/{crew}/agents/{agent}/connectors/{name}", &Server::revokeConnector},
      {"POST /v1/connectors/{name}", google([](Server& s, connector::Manager& m, http::Request& r, http::Response& w) {
         writeJSON(w, 200, m.Begin(r.PathValue("name"), s.returnTo(r)));
       }), needs},
      {"DELETE /v1/connectors/{name}", google([](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         m.Remove(r.PathValue("name"));
         w.WriteHeader(204);
       }), needs},

      // The bots' calls: a body may be empty, an unknown member is refused.
      {"POST /v1/crews/{crew}/agents/{agent}/gmail/search", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         searchBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 200, threadsAnswer{m.SearchThreads(r.ctx, crew, bot, in.query)});
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/gmail/thread", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         itemBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 200, m.ReadThread(r.ctx, crew, bot, in.id));
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/gmail/message", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         itemBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 200, m.ReadMessage(r.ctx, crew, bot, in.id));
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/gmail/draft", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         mailBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 201, connector::Draft{m.CreateDraft(r.ctx, crew, bot, in.to, in.cc, in.subject, in.body)});
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/gmail/labels", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         auto [crew, bot] = who(r);
         writeJSON(w, 200, labelsAnswer{m.ListLabels(r.ctx, crew, bot)});
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/gmail/send", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         mailBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         auto queued = m.QueueSend(crew, bot, in.to, in.cc, in.subject, in.body);
         writeJSON(w, 202, queuedAnswer{queued.id, queued.status, "queued for the operator"});
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/drive/search", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         searchBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 200, filesAnswer{m.SearchFiles(r.ctx, crew, bot, in.query)});
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/drive/read", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         itemBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 200, m.ReadFile(r.ctx, crew, bot, in.id));
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/drive/create", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         driveCreateBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 201, m.CreateFile(r.ctx, crew, bot, in.name, in.mimeType, in.content));
       }), needs},
      {"POST /v1/crews/{crew}/agents/{agent}/drive/update", google([who](Server&, connector::Manager& m, http::Request& r, http::Response& w) {
         driveUpdateBody in;
         if (!decodeOptional(w, r, in)) return;
         auto [crew, bot] = who(r);
         writeJSON(w, 200, m.UpdateFile(r.ctx, crew, bot, in.id, in.content));
       }), needs},

      {"GET /v1/outbound", google([](Server&, connector::Manager& m, http::Request&, http::Response& w) {
         writeJSON(w, 200, m.Outbound());
       }), needs},
      {"POST /v1/outbound/{id}/approve", decide(true), needs},
      {"POST /v1/outbound/{id}/reject", decide(false), needs},

      {"GET /oauth/google/callback",
       [](Server& s, http::Request& r, http::Response& w) {
         if (!s.connectors) return http::PlainError(w, notConfigured, 503);
         const std::string failed = "Google did not connect", page = "/settings/connectors";
         if (auto denied = r.Query("error"); !denied.empty()) return s.writeOAuthDone(w, r, false, failed, denied, page);
         try {
           auto name = s.connectors->Callback(r.ctx, r.Query("code"), r.Query("state"));
           s.writeOAuthDone(w, r, true, name + " is connected", "", page);
         } catch (const std::exception& e) {
           s.writeOAuthDone(w, r, false, failed, e.what(), page);
         }
       }},
  };
}

}  // namespace qorv::server

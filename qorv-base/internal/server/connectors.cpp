// The Google connectors, the grants of connections to bots, the bots' Gmail and Drive calls,
// the operator's queue of outgoing mail, and Google's return to the base.
#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "qorv-base/internal/connector/manager.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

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

}  // namespace

void writeConnectorError(http::Response& w, const std::exception& e) {
  std::string_view text = e.what();
  int status = 400;
  if (text.find("not found") != std::string_view::npos) status = 404;
  else if (text.find("not granted") != std::string_view::npos) status = 403;
  else if (text.find("not connected") != std::string_view::npos) status = 409;
  writeMessage(w, status, text);
}

void Server::registerConnectorRoutes(http::Router& mux) {
  auto self = shared_from_this();
  // Every connector route but the list and the crew service's grants needs the manager; its
  // failures are answered by their text.
  auto google = [&](std::string_view pattern, std::function<void(connector::Manager&, http::Request&, http::Response&)> fn) {
    mux.Handle(pattern, [self, fn](http::Request& r, http::Response& w) {
      if (!self->connectors) return writeMessage(w, 503, notConfigured);
      try {
        fn(*self->connectors, r, w);
      } catch (const std::exception& e) {
        if (w.Started()) throw;
        writeConnectorError(w, e);
      }
    });
  };
  mux.Handle("GET /v1/connectors", [self](http::Request&, http::Response& w) {
    if (!self->connectors) return writeMessage(w, 503, notConfigured);
    writeJSON(w, 200, self->connectors->List());
  });
  google("POST /v1/connectors/{name}", [self](connector::Manager& m, http::Request& r, http::Response& w) {
    writeJSON(w, 200, m.Begin(r.PathValue("name"), self->returnTo(r)));
  });
  google("DELETE /v1/connectors/{name}", [](connector::Manager& m, http::Request& r, http::Response& w) {
    m.Remove(r.PathValue("name"));
    w.WriteHeader(204);
  });
  for (bool on : {true, false}) {
    auto pattern = on ? "POST /v1/crews/{crew}/agents/{agent}/connectors/{name}"
                      : "DELETE /v1/crews/{crew}/agents/{agent}/connectors/{name}";
    mux.Handle(pattern, [self, on](http::Request& r, http::Response& w) {
      auto name = r.PathValue("name");
      if (!crewGrant(name) && !self->connectors) return writeMessage(w, 503, notConfigured);
      try {
        if (crewGrant(name)) {
          if (!self->service) throw kit::Error("the crew engine is not available");
          self->service->GrantConnector(r.PathValue("crew"), r.PathValue("agent"), name, on);
        } else {
          self->connectors->Grant(r.PathValue("crew"), r.PathValue("agent"), name, on);
        }
      } catch (const std::exception& e) {
        return writeConnectorError(w, e);
      }
      w.WriteHeader(204);
    });
  }

  // The bots' calls: a body may be empty, an unknown member is refused.
  const std::string agent = "POST /v1/crews/{crew}/agents/{agent}/";
  auto who = [](http::Request& r) { return std::pair{r.PathValue("crew"), r.PathValue("agent")}; };
  google(agent + "gmail/search", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    searchBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 200, threadsAnswer{m.SearchThreads(r.ctx, crew, bot, in.query)});
  });
  google(agent + "gmail/thread", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    itemBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 200, m.ReadThread(r.ctx, crew, bot, in.id));
  });
  google(agent + "gmail/message", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    itemBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 200, m.ReadMessage(r.ctx, crew, bot, in.id));
  });
  google(agent + "gmail/draft", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    mailBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 201, connector::Draft{m.CreateDraft(r.ctx, crew, bot, in.to, in.cc, in.subject, in.body)});
  });
  google(agent + "gmail/labels", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    auto [crew, bot] = who(r);
    writeJSON(w, 200, labelsAnswer{m.ListLabels(r.ctx, crew, bot)});
  });
  google(agent + "gmail/send", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    mailBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    auto queued = m.QueueSend(crew, bot, in.to, in.cc, in.subject, in.body);
    writeJSON(w, 202, queuedAnswer{queued.id, queued.status, "queued for the operator"});
  });
  google(agent + "drive/search", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    searchBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 200, filesAnswer{m.SearchFiles(r.ctx, crew, bot, in.query)});
  });
  google(agent + "drive/read", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    itemBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 200, m.ReadFile(r.ctx, crew, bot, in.id));
  });
  google(agent + "drive/create", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    driveCreateBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 201, m.CreateFile(r.ctx, crew, bot, in.name, in.mimeType, in.content));
  });
  google(agent + "drive/update", [who](connector::Manager& m, http::Request& r, http::Response& w) {
    driveUpdateBody in;
    if (!decodeOptional(w, r, in)) return;
    auto [crew, bot] = who(r);
    writeJSON(w, 200, m.UpdateFile(r.ctx, crew, bot, in.id, in.content));
  });

  google("GET /v1/outbound", [](connector::Manager& m, http::Request&, http::Response& w) {
    writeJSON(w, 200, m.Outbound());
  });
  // Every bot reaches the local socket with its shell: only the operator's page decides.
  for (bool approve : {true, false}) {
    google(approve ? "POST /v1/outbound/{id}/approve" : "POST /v1/outbound/{id}/reject",
           [approve](connector::Manager& m, http::Request& r, http::Response& w) {
             if (!fromWeb(r)) return writeMessage(w, 403, "only the operator page approves or rejects outgoing mail");
             auto id = r.PathValue("id");
             writeJSON(w, 200, approve ? m.Approve(r.ctx, id) : m.Reject(id));
           });
  }

  mux.Handle("GET /oauth/google/callback", [self](http::Request& r, http::Response& w) {
    if (!self->connectors) return http::PlainError(w, notConfigured, 503);
    const std::string failed = "Google did not connect", page = "/settings/connectors";
    if (auto denied = r.Query("error"); !denied.empty()) return self->writeOAuthDone(w, r, false, failed, denied, page);
    try {
      auto name = self->connectors->Callback(r.ctx, r.Query("code"), r.Query("state"));
      self->writeOAuthDone(w, r, true, name + " is connected", "", page);
    } catch (const std::exception& e) {
      self->writeOAuthDone(w, r, false, failed, e.what(), page);
    }
  });
}

}  // namespace qorv::server

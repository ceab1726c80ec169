// Draft, shared-note and fact handlers.
#include <variant>

#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

struct draftBody {
  std::string text;
  static constexpr auto jsonFields = std::tuple{kit::Field("text", &draftBody::text)};
};

struct noteBody {
  std::string body;
  std::string by;
  static constexpr auto jsonFields = std::tuple{kit::Field("body", &noteBody::body), kit::Field("by", &noteBody::by)};
};

struct factBody {
  std::string type, key, text;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("type", &factBody::type),
      kit::Field("key", &factBody::key),
      kit::Field("text", &factBody::text),
  };
};

void writeRecalled(http::Response& w, const crew::Recalled& v) {
  std::visit([&](const auto& x) { writeJSON(w, 200, x); }, v);
}

}  // namespace

void Server::drafts(http::Request& r, http::Response& w) { writeJSON(w, 200, service->Drafts(r.PathValue("crew"))); }

void Server::setDraft(http::Request& r, http::Response& w) {
  draftBody in;
  if (!decodeJSON(w, r, in)) return;
  service->SetDraft(r.PathValue("crew"), r.PathValue("agent"), in.text);
  w.WriteHeader(204);
}

void Server::remember(http::Request& r, http::Response& w) {
  noteBody in;
  if (!decodeJSON(w, r, in)) return;
  writeJSON(w, 201, service->Remember(r.PathValue("crew"), r.PathValue("key"), in.body, in.by));
}

void Server::notes(http::Request& r, http::Response& w) { writeRecalled(w, service->Recall(r.PathValue("crew"), "")); }

void Server::note(http::Request& r, http::Response& w) {
  writeRecalled(w, service->Recall(r.PathValue("crew"), r.PathValue("key")));
}

void Server::learn(http::Request& r, http::Response& w) {
  factBody in;
  if (!decodeJSON(w, r, in)) return;
  writeJSON(w, 201, service->Learn(r.PathValue("crew"), r.PathValue("agent"), in.type, in.key, in.text));
}

void Server::forget(http::Request& r, http::Response& w) {
  service->Forget(r.PathValue("crew"), r.PathValue("agent"), r.PathValue("key"));
  w.WriteHeader(204);
}

void Server::facts(http::Request& r, http::Response& w) {
  writeJSON(w, 200, service->RecallFacts(r.PathValue("crew"), r.PathValue("agent"), r.Query("q")));
}

}  // namespace qorv::server

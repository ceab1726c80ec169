// The event stream: the page learns from it that something changed, never what.
#include "packages/kit/http/stream.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

void Server::crewEvents(http::Request& r, http::Response& w) { stream(w, r, r.PathValue("crew")); }

void Server::allEvents(http::Request& r, http::Response& w) { stream(w, r, ""); }

void Server::stream(http::Response& w, http::Request& r, const std::string& crewName) {
  if (!crewName.empty() && !service->Crew(crewName)) return writeMessage(w, 404, "crew not found");
  // The stream has no end of its own: the base's shutdown ends it cleanly.
  w.EndOnShutdown();
  http::StreamWriter out(w, http::StreamFormat::SSE);
  auto sub = service->Subscribe(crewName);
  out.AddEvent("ready", "{}");
  if (!out.Flush()) return;
  out.Pump(r.ctx, sub.queue(), [](http::StreamWriter& s, const crew::Update& u) {
    s.AddEvent("update", kit::ToJSON(u));
  });
}

}  // namespace qorv::server

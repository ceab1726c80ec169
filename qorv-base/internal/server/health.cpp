#include <map>

#include "packages/pageinfo/pageinfo.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

void Server::health(http::Request& r, http::Response& w) {
  std::string runner = "unknown";
  if (ping) {
    try {
      pings.Do(r.ctx, [this](const kit::Context& ctx) { ping->Ping(ctx); });
      runner = "ok";
    } catch (const std::exception& e) {
      runner = e.what();
    }
  }
  writeJSON(w, 200, std::map<std::string, std::string>{{"qorvBase", "ok"}, {"vantrel", runner}});
}

void Server::instance(http::Request& r, http::Response& w) {
  auto proof = pageinfo::Prove(pageKey, r.Query("challenge"));
  if (!proof) {
    writeMessage(w, 400, "no proof for that challenge");
    return;
  }
  writeJSON(w, 200, std::map<std::string, std::string>{{"proof", *proof}});
}

}  // namespace qorv::server

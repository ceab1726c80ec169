// The page on which every browser sign-in of the base ends. Its routes are public, so it shows
// only what it is given, and links back to the page only for a browser with a session.
#include "qorv-base/internal/auth/gate.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"

namespace qorv::server {

namespace http = kit::http;

bool Server::hasSession(const http::Request& r) const {
  if (!auth || !auth->Enabled() || viaHub(r)) return true;
  auto token = cookie(r, auth::CookieName);
  return !token.empty() && auth->Lookup(token).has_value();
}

void Server::writeOAuthDone(http::Response& w, const http::Request& r, bool ok, const std::string& title,
                            const std::string& errorText, const std::string& page) const {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(oauthDoneDocument(title, errorText, page, ok, hasSession(r)));
}

}  // namespace qorv::server

#include <algorithm>

#include "packages/kit/http/content.h"
#include "packages/kit/http/router.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr std::string_view pagePolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; frame-ancestors 'none'";

const ui::File* findPage(std::span<const ui::File> pages, std::string_view name) {
  auto it = std::lower_bound(pages.begin(), pages.end(), name,
                             [](const ui::File& f, std::string_view n) { return f.name < n; });
  if (it == pages.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

bool Server::serveUIFile(http::Request& r, http::Response& w, std::string_view name, std::string_view shown) {
  // A folder is never a file of the tree: only its files are.
  auto f = findPage(pages, name);
  if (!f) return false;
  auto& h = w.Header();
  if (shown == "/index.html") {
    h.Set("Content-Security-Policy", pagePolicy);
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("Referrer-Policy", "same-origin");
  }
  h.Set("Cache-Control", shown.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  http::ServeContent(r, w, shown, f->data);
  return true;
}

void Server::ui(http::Request& r, http::Response& w) {
  std::string_view raw = r.path;
  if (raw.starts_with("/v1/") || raw.starts_with("/oauth/")) {
    writeMessage(w, 404, "not found");
    return;
  }
  auto path = http::CleanPath("/" + r.URLPath());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") {
    if (serveUIFile(r, w, "dist" + path, path)) return;
    auto last = path.substr(path.find_last_of('/') + 1);
    if (path.starts_with("/assets/") || last.find('.') != std::string::npos) {
      http::PlainError(w, "404 page not found", 404);
      return;
    }
  }
  if (serveUIFile(r, w, "dist/index.html", "/index.html")) return;
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  w.Write(pageNotBuilt);
}

}  // namespace qorv::server

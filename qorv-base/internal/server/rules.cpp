#include "qorv-base/internal/server/rules.h"

#include <cctype>
#include <cstring>

#include "packages/kit/crypto.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/strings.h"

namespace qorv::server {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The host of a Host header value: "h", "h:p", "[v6]:p", "[v6]".
std::string hostOfHeader(std::string_view hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return "";
    auto rest = hostport.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return "";
    return std::string(hostport.substr(1, close - 1));
  }
  auto colon = hostport.find(':');
  if (colon != std::string_view::npos && hostport.find(':', colon + 1) != std::string_view::npos) return "";
  return std::string(hostport.substr(0, colon));
}

// "scheme://host[:port]" of an absolute URL, lower-cased; "" when it has no such form.
std::string originOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.empty() || contains(authority, "@")) return "";
  return kit::ToLowerASCII(url.substr(0, sep)) + "://" + kit::ToLowerASCII(authority);
}

}  // namespace

int statusForError(std::string_view text) {
  if (contains(text, "not found")) return 404;
  if (contains(text, "already exists")) return 409;
  if (contains(text, "vantrel")) return 502;
  return 400;
}

bool loopbackHost(std::string_view host) { return kit::net::LoopbackHost(host); }

bool isPublic(std::string_view method, std::string_view path) {
  if (method == "GET" && (path == "/login" || path == "/v1/session" || path == "/v1/instance" ||
                          path == "/oauth/slack/done" || path == "/oauth/google/callback" ||
                          path == "/oauth/integrations/done"))
    return true;
  if (method == "POST" && path == "/v1/login") return true;
  if ((method == "GET" || method == "HEAD") && !path.starts_with("/v1/") && !path.starts_with("/oauth/")) return true;
  return false;
}

bool wantsPage(std::string_view method, std::string_view path, std::string_view accept) {
  return (method == "GET" || method == "HEAD") && !path.starts_with("/v1/") && !contains(accept, "text/event-stream");
}

bool mutating(std::string_view method) {
  return method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

bool csrfMatch(std::string_view sent, std::string_view expected) {
  return !sent.empty() && kit::ConstantTimeEqual(sent, expected);
}

bool crossSiteWrite(std::string_view method, std::string_view host, std::string_view origin,
                    std::string_view referer) {
  if (!mutating(method)) return false;
  if (!loopbackHost(kit::ToLowerASCII(hostOfHeader(host)))) return true;
  std::string own = "http://" + kit::ToLowerASCII(host);
  if (!origin.empty()) return kit::ToLowerASCII(origin) != own;
  if (!referer.empty()) return originOf(referer) != own;
  return false;
}

bool ownHost(std::string_view host, std::string_view listenerPort) {
  if (!loopbackHost(kit::ToLowerASCII(hostOfHeader(host)))) return false;
  // hostOfHeader has checked the shape: what follows the name is empty or ":port".
  auto colon = host[0] == '[' ? host.find(']') + 1 : host.find(':');
  if (colon == std::string_view::npos || colon == host.size()) return listenerPort == "80";
  return host.substr(colon + 1) == listenerPort;
}

bool foreignOrigin(std::string_view ownOrigin, std::string_view origin, std::string_view referer) {
  auto own = kit::ToLowerASCII(ownOrigin);
  if (!origin.empty()) return kit::ToLowerASCII(origin) != own;
  if (!referer.empty()) return originOf(referer) != own;
  return false;
}

}  // namespace qorv::server

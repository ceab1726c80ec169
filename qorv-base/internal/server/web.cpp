#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/http/url.h"
#include "packages/kit/net/socket.h"
#include "qorv-base/internal/auth/nets.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/rules.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/texts.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr std::string_view webKey = "qorv.web";
constexpr std::string_view principalKey = "qorv.principal";
constexpr size_t loginBodyLimit = 64 << 10;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The path as the gate compares it: decoded.
std::string decodedPath(const http::Request& r) {
  auto p = http::Unescape(r.path, false);
  return p ? *p : r.path;
}

}  // namespace

std::string cookie(const http::Request& r, std::string_view name) {
  for (const auto& line : r.headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      auto part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto b = part.find_first_not_of(' ');
      if (b == std::string_view::npos) continue;
      part = part.substr(b);
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      auto key = part.substr(0, eq);
      while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
      if (key != name) continue;
      auto value = part.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return "";
}

namespace {

void redirect(http::Response& w, const std::string& to) {
  w.Header().Set("Location", to);
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(303);
}

constexpr std::string_view hubRequestKey = "qorv.hubRequest";

struct LoginBody {
  std::string username;
  std::string password;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("username", &LoginBody::username), kit::Field("password", &LoginBody::password)};
};

struct SessionWithoutLogin {
  bool login = false;
  bool authenticated = true;
  std::string username;
  std::string home;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("login", &SessionWithoutLogin::login), kit::Field("authenticated", &SessionWithoutLogin::authenticated),
      kit::Field("username", &SessionWithoutLogin::username), kit::Field("home", &SessionWithoutLogin::home)};
};

struct SignedIn {
  bool login = true;
  bool authenticated = true;
  std::string username;
  std::string csrfToken;
  std::string home;
  bool viaHub = false;
  bool hubLogin = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("login", &SignedIn::login),         kit::Field("authenticated", &SignedIn::authenticated),
      kit::Field("username", &SignedIn::username),   kit::Field("csrfToken", &SignedIn::csrfToken),
      kit::Field("home", &SignedIn::home),           kit::Field("viaHub", &SignedIn::viaHub),
      kit::Field("hubLogin", &SignedIn::hubLogin)};
};

struct SignedOut {
  bool login = true;
  bool authenticated = false;
  bool hubLogin = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("login", &SignedOut::login), kit::Field("authenticated", &SignedOut::authenticated),
                 kit::Field("hubLogin", &SignedOut::hubLogin)};
};

struct Done {
  bool ok = true;
  std::string csrfToken;
  std::string redirect;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("ok", &Done::ok), kit::Field("csrfToken", &Done::csrfToken, kit::OmitEmpty),
                 kit::Field("redirect", &Done::redirect, kit::OmitEmpty)};
};

struct TooMany {
  std::string message = "too many attempts";
  int64_t retryAfter = 0;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("message", &TooMany::message), kit::Field("retryAfter", &TooMany::retryAfter)};
};

}  // namespace

void markHubRequest(http::Request& r, HubRequest h) { r.values[std::string(hubRequestKey)] = std::move(h); }

const HubRequest* viaHub(const http::Request& r) {
  auto it = r.values.find(hubRequestKey);
  if (it == r.values.end()) return nullptr;
  return std::any_cast<HubRequest>(&it->second);
}

void markWebRequest(http::Request& r) { r.values[std::string(webKey)] = true; }

bool fromWeb(const http::Request& r) {
  auto it = r.values.find(webKey);
  if (it == r.values.end()) return false;
  auto b = std::any_cast<bool>(&it->second);
  return b && *b;
}

const Principal* principalOf(const http::Request& r) {
  auto it = r.values.find(principalKey);
  if (it == r.values.end()) return nullptr;
  return std::any_cast<Principal>(&it->second);
}

bool fromTCP(const http::Request& r) {
  try {
    auto [host, port] = kit::net::SplitHostPort(r.remoteAddr);
    return auth::ParseIP(host).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

bool wantsJSON(const http::Request& r) {
  return contains(r.headers.Get("Content-Type"), "application/json") ||
         contains(r.headers.Get("Accept"), "application/json");
}

bool Server::hasSession(const http::Request& r) const {
  if (!auth || !auth->Enabled() || viaHub(r)) return true;
  auto token = cookie(r, auth::CookieName);
  return !token.empty() && auth->Lookup(token).has_value();
}

bool Server::secure(const http::Request& r) const {
  if (auto hub = viaHub(r)) return hub->scheme == "https";
  if (!auth) return false;  // no listener of this base speaks TLS itself
  return auth->Secure(r.remoteAddr, false, r.headers.Get("X-Forwarded-Proto"));
}

std::string Server::origin(const http::Request& r) const {
  if (auto hub = viaHub(r)) return hub->scheme + "://" + r.host;
  if (!publicURL.empty()) return publicURL;
  std::string host = r.host;
  auto forwarded = r.headers.Get("X-Forwarded-Host");
  if (auth && auth->Trusts(r.remoteAddr) && forwarded.find_first_not_of(" \t") != std::string::npos) {
    auto first = std::string_view(forwarded).substr(0, forwarded.find(','));
    auto b = first.find_first_not_of(" \t");
    auto e = first.find_last_not_of(" \t");
    host = b == std::string_view::npos ? "" : std::string(first.substr(b, e - b + 1));
  }
  return std::string(secure(r) ? "https" : "http") + "://" + host;
}

std::string Server::returnTo(const http::Request& r) const {
  if (viaHub(r) || fromTCP(r)) return origin(r);
  return "";
}

http::Handler Server::protect(http::Handler next) {
  auto self = shared_from_this();
  return [self, next](http::Request& r, http::Response& w) {
    auto path = decodedPath(r);
    if (isPublic(r.method, path)) return next(r, w);
    std::optional<Principal> p;
    if (auto hub = viaHub(r)) {
      p = Principal{"", hub->user, self->auth->TunnelCSRF(hub->tag)};
    } else if (auto token = cookie(r, auth::CookieName); !token.empty()) {
      if (auto who = self->auth->Lookup(token)) p = Principal{token, who->first, who->second};
    }
    if (!p) {
      if (wantsPage(r.method, path, r.headers.Get("Accept"))) return redirect(w, "/login");
      return writeMessage(w, 401, "sign in");
    }
    if (mutating(r.method) && !csrfMatch(r.headers.Get("X-CSRF-Token"), p->csrf))
      return writeMessage(w, 403, "missing CSRF token");
    r.values[std::string(principalKey)] = *p;
    next(r, w);
  };
}

http::Handler Server::guardCrossSite(http::Handler next, const std::string& listenerPort) {
  return [next, listenerPort](http::Request& r, http::Response& w) {
    if (!listenerPort.empty() && !ownHost(r.host, listenerPort)) return writeMessage(w, 403, "unknown host");
    if (crossSiteWrite(r.method, r.host, r.headers.Get("Origin"), r.headers.Get("Referer")))
      return writeMessage(w, 403, "cross-site request refused");
    next(r, w);
  };
}

void Server::session(http::Request& r, http::Response& w) {
  if (!auth || !auth->Enabled()) {
    auto id = currentIdentity();
    SessionWithoutLogin a;
    a.username = id.name;
    a.home = id.home;
    return writeJSON(w, 200, a);
  }
  std::optional<std::pair<std::string, std::string>> caller;
  auto hub = viaHub(r);
  if (auto p = principalOf(r)) caller = std::make_pair(p->username, p->csrf);
  else if (hub) caller = std::make_pair(hub->user, auth->TunnelCSRF(hub->tag));
  else caller = auth->Lookup(cookie(r, auth::CookieName));
  if (!caller) {
    SignedOut a;
    a.hubLogin = auth->HubLogin();
    return writeJSON(w, 200, a);
  }
  SignedIn a;
  a.username = caller->first;
  a.csrfToken = caller->second;
  a.home = currentIdentity().home;
  a.viaHub = hub != nullptr;
  a.hubLogin = auth->HubLogin();
  writeJSON(w, 200, a);
}

void Server::login(http::Request& r, http::Response& w) {
  if (!auth || !auth->Enabled()) return writeMessage(w, 404, "login is not configured");
  // Before anything is counted: a foreign page must not lock the operator out.
  if (foreignOrigin(origin(r), r.headers.Get("Origin"), r.headers.Get("Referer")))
    return writeMessage(w, 403, "cross-site request refused");
  bool asJSON = contains(r.headers.Get("Content-Type"), "application/json");
  std::string username, password;
  try {
    std::string body = r.ReadBody(loginBodyLimit);
    if (asJSON) {
      LoginBody in;
      decodeBody(body, in, false);
      username = std::move(in.username);
      password = std::move(in.password);
    } else {
      bool gotUser = false, gotPass = false;
      for (auto& [k, v] : http::ParseQuery(body)) {
        if (k == "username" && !gotUser) username = v, gotUser = true;
        if (k == "password" && !gotPass) password = v, gotPass = true;
      }
    }
  } catch (const std::exception&) {
    return writeMessage(w, 400, "invalid login");
  }
  auto client = auth->ClientIP(r.remoteAddr, r.headers.Get("X-Forwarded-For"));
  auto a = auth->Login(username, password, client);
  if (a.result == auth::LoginResult::ok) {
    w.Header().Add("Set-Cookie", auth::Cookie(a.token, auth->now() + auth::SessionLifetime, secure(r)));
    if (!asJSON) return redirect(w, "/");
    Done ok;
    ok.csrfToken = a.csrf;
    return writeJSON(w, 200, ok);
  }
  auto seconds = std::max<int64_t>(1, std::llround(std::chrono::duration<double>(a.retryAfter).count()));
  if (a.result == auth::LoginResult::unavailable) {
    if (!asJSON) return redirect(w, "/login?error=unavailable");
    return writeMessage(w, 503, "the hub could not be reached to check the password");
  }
  if (a.result == auth::LoginResult::limited) {
    w.Header().Set("Retry-After", std::to_string(seconds));
    if (!asJSON) return redirect(w, fmt::format("/login?error=limited&retry={}", seconds));
    TooMany t;
    t.retryAfter = seconds;
    return writeJSON(w, 429, t);
  }
  if (!asJSON) return redirect(w, "/login?error=invalid");
  writeMessage(w, 401, "invalid username or password");
}

void Server::logout(http::Request& r, http::Response& w) {
  if (viaHub(r)) {
    if (wantsJSON(r)) {
      Done d;
      d.redirect = "/__qorv/logout";
      return writeJSON(w, 200, d);
    }
    return redirect(w, "/__qorv/logout");
  }
  auto p = principalOf(r);
  if (auth) auth->Logout(p ? p->id : "");
  w.Header().Add("Set-Cookie", auth::Cookie("", {}, secure(r)));
  if (wantsJSON(r)) return writeJSON(w, 200, Done{});
  redirect(w, "/login");
}

void Server::loginPage(http::Request& r, http::Response& w) {
  if (!auth || !auth->Enabled() || auth->Lookup(cookie(r, auth::CookieName))) return redirect(w, "/");
  std::string error = r.Query("error"), line;
  if (error == "invalid") line = "That username or password is wrong.";
  else if (error == "limited") line = "Too many attempts. Wait " + r.Query("retry") + " seconds and try again.";
  else if (error == "unavailable") line = "The hub could not be reached to check the password. Try again.";
  auto& h = w.Header();
  h.Set("Content-Type", "text/html; charset=utf-8");
  h.Set("Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; base-uri 'none'");
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Referrer-Policy", "no-referrer");
  w.WriteHeader(200);
  w.Write(loginDocument(line, auth->HubLogin()));
}

}  // namespace qorv::server

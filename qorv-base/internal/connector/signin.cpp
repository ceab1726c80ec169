// Connecting gmail or gdrive: the authorisation-code flow with PKCE, back through a loopback
// listener (desktop clients) or the base's own callback route (web clients).
#include <algorithm>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/url.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/connector/manager.h"

namespace qorv::connector {

namespace {

constexpr auto pendingLife = std::chrono::minutes(15);
constexpr const char* callbackPath = "/oauth/google/callback";

std::string randomState() { return kit::HexEncode(kit::RandomBytes(32)); }

std::pair<std::string, std::string> newPKCE() {
  auto verifier = randomState();
  return {verifier, kit::Base64RawURLEncode(kit::SHA256(verifier))};
}

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

std::vector<std::string> scopesFor(const std::vector<std::string>& connectors) {
  std::vector<std::string> out;
  auto has = [&](const char* n) { return std::find(connectors.begin(), connectors.end(), n) != connectors.end(); };
  if (has("gmail")) {
    out.insert(out.end(), {"https://www.googleapis.com/auth/gmail.readonly", "https://www.googleapis.com/auth/gmail.compose",
                           "https://www.googleapis.com/auth/gmail.send"});
  }
  if (has("gdrive")) out.push_back("https://www.googleapis.com/auth/drive");
  return out;
}

bool covers(std::string_view granted, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return false;
  auto have = kit::Fields(granted);
  for (auto& w : wanted)
    if (std::find(have.begin(), have.end(), w) == have.end()) return false;
  return true;
}

void writeLoopbackPage(kit::http::Response& w, const std::string& title, const std::string& text, const std::string& back) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Referrer-Policy", "no-referrer");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(200);
  std::string page = "<!DOCTYPE html><meta charset=\"utf-8\"><title>qorv-base</title><p>" + kit::HTMLEscape(title) + "</p><p>" +
                     kit::HTMLEscape(text) + "</p>";
  if (!back.empty()) {
    auto b = kit::HTMLEscape(back);
    page += "<p><a href=\"" + b + "/\">Back to qorv-base</a></p><meta http-equiv=\"refresh\" content=\"1;url=" + b + "/\">";
  }
  w.Write(page);
}

std::string Manager::resolveMode(const std::string& stated) const {
  if (clientType == "desktop" || clientType == "web") return clientType;
  if (stated == "desktop" || stated == "web") return stated;
  if (!publicURL.empty() || !redirect.empty()) return "web";
  return "desktop";
}

std::pair<std::string, std::function<void()>> Manager::redirectFor(const std::string& mode) {
  if (mode == "desktop") return listenDesktop();
  if (!publicURL.empty()) return {publicURL + callbackPath, [] {}};
  if (!redirect.empty()) return {redirect, [] {}};
  throw kit::Error("web OAuth needs publicURL in config.json");
}

std::pair<std::string, std::function<void()>> Manager::listenDesktop() {
  std::shared_ptr<kit::net::Listener> l = kit::net::ListenTCP("127.0.0.1:0");
  auto address = l->Address();
  auto port = address.substr(address.rfind(':') + 1);
  auto [sctx, cancelServe] = kit::WithCancel(tasks.ctx());
  auto cancel = std::make_shared<kit::CancelFunc>(std::move(cancelServe));
  std::function<void()> close = [cancel] { (*cancel)(); };
  kit::http::Handler handler = [this, close](kit::http::Request& r, kit::http::Response& w) {
    if (r.URLPath() != callbackPath) return kit::http::PlainError(w, "404 page not found", 404);
    auto back = backFor(r.Query("state"));
    if (auto denied = r.Query("error"); !denied.empty()) {
      writeLoopbackPage(w, "Google did not connect", denied, back);
    } else {
      try {
        auto name = Callback(r.ctx, r.Query("code"), r.Query("state"));
        writeLoopbackPage(w, name + " is connected", "You can return to qorv-base.", back);
      } catch (const std::exception& e) {
        writeLoopbackPage(w, "Google did not connect", e.what(), back);
      }
    }
    // The graceful shutdown lets this answer go out first.
    close();
  };
  kit::http::ServerOptions opts;
  opts.headerTimeout = std::chrono::seconds(10);
  tasks.Go("google sign-in on " + address, [l, handler, opts, sctx](kit::Context) {
    kit::http::Serve(sctx, *l, handler, opts, std::chrono::seconds(2));
  });
  return {"http://127.0.0.1:" + port + callbackPath, close};
}

void Manager::sweepPending() {
  auto now = std::chrono::system_clock::now();
  for (auto it = pending.begin(); it != pending.end();) {
    if (now - it->second.created > pendingLife) {
      if (it->second.close) it->second.close();
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

std::string Manager::backFor(const std::string& state) {
  std::lock_guard lock(mu);
  auto it = pending.find(state);
  if (it != pending.end() && !it->second.back.empty()) return it->second.back;
  return returnURL;
}

BeginResult Manager::Begin(const std::string& name, const std::string& backAddress) {
  validName(name);
  auto client = readClient();
  auto mode = resolveMode(client.type);
  if (mode == "web" && client.secret.empty()) throw kit::Error("web OAuth needs a client secret");
  auto t = loadOrEmpty();
  auto scopes = scopesFor(unionOf(t.connectors, name));
  if (!t.refreshToken.empty() && covers(t.scope, scopes)) {
    if (std::find(t.connectors.begin(), t.connectors.end(), name) == t.connectors.end()) {
      t.connectors.push_back(name);
      saveToken(t);
    }
    notify("connectors");
    return {.name = name, .connected = true, .authUrl = "", .mode = mode};
  }
  auto state = randomState();
  auto [verifier, challenge] = newPKCE();
  auto [redirectURI, close] = redirectFor(mode);
  auto back = backAddress;
  while (!back.empty() && back.back() == '/') back.pop_back();
  if (back.empty()) back = returnURL;
  {
    std::lock_guard lock(mu);
    sweepPending();
    pending[state] = pendingAuth{name, std::chrono::system_clock::now(), verifier, redirectURI, back, close};
  }
  auto form = kit::http::EncodeQuery({{"access_type", "offline"},
                                      {"client_id", client.id},
                                      {"code_challenge", challenge},
                                      {"code_challenge_method", "S256"},
                                      {"include_granted_scopes", "true"},
                                      {"prompt", "consent"},
                                      {"redirect_uri", redirectURI},
                                      {"response_type", "code"},
                                      {"scope", joined(scopes, " ")},
                                      {"state", state}});
  return {.name = name, .connected = false, .authUrl = authURL + "?" + form, .mode = mode};
}

std::string Manager::Callback(const kit::Context& ctx, const std::string& code, const std::string& state) {
  if (code.empty()) throw kit::Error("google did not return a code");
  pendingAuth p;
  {
    std::lock_guard lock(mu);
    sweepPending();
    auto it = pending.find(state);
    if (it == pending.end()) throw kit::Error("unknown oauth state");
    p = std::move(it->second);
    pending.erase(it);
  }
  auto fresh = exchange(ctx, readClient(), code, p.redirect, p.verifier);
  auto old = loadOrEmpty();
  if (fresh.refreshToken.empty()) fresh.refreshToken = old.refreshToken;
  if (fresh.scope.empty()) fresh.scope = old.scope;
  fresh.connectors = unionOf(old.connectors, p.name);
  saveToken(fresh);
  notify("connectors");
  return p.name;
}

}  // namespace qorv::connector

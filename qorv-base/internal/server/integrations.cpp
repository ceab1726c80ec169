// The API integrations' routes: the operator's accounts from the page, and the bots' relay.
#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/integration/integration.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

struct tokenBody {
  std::string token;
  std::string url;
  static constexpr auto jsonFields = std::tuple{kit::Field("token", &tokenBody::token), kit::Field("url", &tokenBody::url)};
};
struct signInBody {
  std::string page;
  bool another = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("page", &signInBody::page), kit::Field("another", &signInBody::another)};
};
struct relayBody {
  std::string account, method, path, body;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("account", &relayBody::account), kit::Field("method", &relayBody::method),
                 kit::Field("path", &relayBody::path), kit::Field("body", &relayBody::body)};
};
struct authAnswer {
  std::string authUrl;
  static constexpr auto jsonFields = std::tuple{kit::Field("authUrl", &authAnswer::authUrl)};
};
struct accountsAnswer {
  std::vector<integration::Account> accounts;
  static constexpr auto jsonFields = std::tuple{kit::Field("accounts", &accountsAnswer::accounts)};
};
struct noDevice {
  std::string state = "none";
  static constexpr auto jsonFields = std::tuple{kit::Field("state", &noDevice::state)};
};

constexpr std::string_view notConfigured = "integrations are not configured";

using Handler = void (Server::*)(http::Request&, http::Response&);

// The operator's routes: only from the page, and only with a manager.
std::function<void(Server&, http::Request&, http::Response&)> pageOnly(Handler fn) {
  return [fn](Server& s, http::Request& r, http::Response& w) {
    if (!fromWeb(r)) return writeMessage(w, 403, "connections are made on the operator page");
    (s.*fn)(r, w);
  };
}

std::string displayName(const std::string& service) {
  if (service == "github") return "GitHub";
  if (service == "gitlab") return "GitLab";
  if (service == "cloudflare") return "Cloudflare";
  return "The service";
}

std::string doneTarget(const std::string& page) { return page.empty() ? "/settings/connectors" : page; }

}  // namespace

Routes Server::integrationRoutes() {
  return {
      {"GET /v1/integrations", pageOnly(&Server::listIntegrations)},
      {"PUT /v1/integrations/{name}", pageOnly(&Server::connectIntegration)},
      {"DELETE /v1/integrations/{name}", pageOnly(&Server::removeIntegration)},
      {"DELETE /v1/integrations/{name}/accounts/{id}", pageOnly(&Server::removeIntegration)},
      {"POST /v1/integrations/github/device", pageOnly(&Server::startGitHubDevice)},
      {"GET /v1/integrations/github/device", pageOnly(&Server::gitHubDevice)},
      {"DELETE /v1/integrations/github/device", pageOnly(&Server::cancelGitHubDevice)},
      {"POST /v1/integrations/{name}/sign-in", pageOnly(&Server::beginIntegrationSignIn)},
      {"GET /oauth/integrations/done", &Server::finishIntegrationSignIn},
      {"POST /v1/crews/{crew}/agents/{agent}/integrations/{name}", &Server::integrationCall},
      {"POST /v1/crews/{crew}/agents/{agent}/integrations/{name}/accounts", &Server::integrationAccounts},
      {"POST /v1/crews/{crew}/agents/{agent}/connect", &Server::connectCard, Needs::crews},
  };
}

void Server::listIntegrations(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  writeJSON(w, 200, integrations->List(r.ctx));
}

void Server::connectIntegration(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  tokenBody in;
  if (!decodeJSON(w, r, in)) return;
  try {
    writeJSON(w, 200, integrations->Connect(r.ctx, r.PathValue("name"), in.token, in.url));
  } catch (const std::exception& e) {
    writeMessage(w, 400, e.what());
  }
}

void Server::removeIntegration(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  integrations->Remove(r.PathValue("name"), r.PathValue("id"));
  w.WriteHeader(204);
}

void Server::startGitHubDevice(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  try {
    writeJSON(w, 200, integrations->StartGitHubDevice(r.ctx));
  } catch (const std::exception& e) {
    writeMessage(w, 502, e.what());
  }
}

void Server::gitHubDevice(http::Request&, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  if (auto v = integrations->GitHubDevice()) return writeJSON(w, 200, *v);
  writeJSON(w, 200, noDevice{});
}

void Server::cancelGitHubDevice(http::Request&, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  integrations->CancelGitHubDevice();
  w.WriteHeader(204);
}

void Server::beginIntegrationSignIn(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  signInBody in;
  if (!decodeOptional(w, r, in)) return;
  try {
    auto url = integrations->BeginSignIn(r.ctx, r.PathValue("name"), origin(r), localPage(in.page), in.another);
    writeJSON(w, 200, authAnswer{url});
  } catch (const std::exception& e) {
    writeMessage(w, 502, e.what());
  }
}

void Server::finishIntegrationSignIn(http::Request& r, http::Response& w) {
  if (!integrations) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(503);
    w.Write(std::string(notConfigured));
    return;
  }
  auto state = r.Query("s");
  if (auto error = r.Query("error"); !error.empty()) {
    auto d = integrations->DropSignIn(state);
    return writeOAuthDone(w, r, false, displayName(d.service) + " did not connect", error, doneTarget(d.page));
  }
  try {
    auto f = integrations->FinishSignIn(r.ctx, state, r.Query("code"));
    writeOAuthDone(w, r, true, displayName(f.service) + " is connected", "", doneTarget(f.page));
  } catch (const integration::FinishError& e) {
    writeOAuthDone(w, r, false, displayName(e.service) + " did not connect", e.what(), doneTarget(e.page));
  } catch (const std::exception& e) {
    writeOAuthDone(w, r, false, displayName("") + " did not connect", e.what(), doneTarget(""));
  }
}

void Server::integrationCall(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  relayBody in;
  if (!decodeLimited(w, r, in, 2 << 20)) return;
  try {
    writeJSON(w, 200,
              integrations->Call(r.ctx, r.PathValue("crew"), r.PathValue("agent"), kit::ToLowerASCII(r.PathValue("name")),
                                 in.account, in.method, in.path, in.body));
  } catch (const std::exception& e) {
    writeMessage(w, 400, e.what());
  }
}

void Server::integrationAccounts(http::Request& r, http::Response& w) {
  if (!integrations) return writeMessage(w, 503, notConfigured);
  try {
    writeJSON(w, 200, accountsAnswer{integrations->Accounts(r.PathValue("crew"), r.PathValue("agent"),
                                                            kit::ToLowerASCII(r.PathValue("name")))});
  } catch (const std::exception& e) {
    writeMessage(w, 400, e.what());
  }
}

}  // namespace qorv::server

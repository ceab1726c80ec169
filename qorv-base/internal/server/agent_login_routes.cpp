// The page's routes that sign the coding agents in on this computer.
#include <re2/re2.h>

#include <boost/url/parse.hpp>
#include <map>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/client.h"
#include "packages/kit/http/router.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/server/agent_logins.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/rules.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;
using namespace std::chrono_literals;

namespace {

struct CodeBody {
  std::string code;
  static constexpr auto jsonFields = std::tuple{kit::Field("code", &CodeBody::code)};
};

constexpr std::string_view noCodeWaiting = "no sign-in is waiting for a code";

bool acceptableCode(const std::string& code) {
  static const RE2 re(R"(^[A-Za-z0-9._~#-]+$)");
  return code.size() <= 2048 && RE2::FullMatch(code, re);
}

}  // namespace

Routes Server::agentLoginRoutes() {
  return {
      {"GET /v1/settings/agent-logins", &Server::getAgentLogins},
      {"POST /v1/settings/agent-logins/{image}", &Server::startAgentLogin},
      {"DELETE /v1/settings/agent-logins/{image}", &Server::cancelAgentLogin},
      {"POST /v1/settings/agent-logins/{image}/code", &Server::pasteAgentLoginCode},
      {"GET /v1/usage", &Server::usage},
  };
}

std::optional<std::string> Server::agentLoginImage(http::Request& r, http::Response& w) {
  if (!fromWeb(r)) {
    writeMessage(w, 403, "agent sign-in is only for the operator page");
    return std::nullopt;
  }
  auto image = r.PathValue("image");
  if (!agentLogins->table.count(image)) {
    writeMessage(w, 404, "no sign-in for this agent");
    return std::nullopt;
  }
  return image;
}

void Server::getAgentLogins(http::Request& r, http::Response& w) {
  if (!fromWeb(r)) return writeMessage(w, 403, "agent sign-in is only for the operator page");
  std::map<std::string, AgentAccountStatus> out;
  std::mutex mu;
  {
    kit::TaskGroup checks(r.ctx, log.get());
    for (const auto& [name, entry] : agentLogins->table) {
      checks.Go("agent status of " + name, [this, &out, &mu, image = name](kit::Context ctx) {
        auto s = agentLogins->status(ctx, image);
        s.login = agentLogins->report(image);
        std::lock_guard g(mu);
        out[image] = std::move(s);
      });
    }
    checks.Wait();
  }
  writeJSON(w, 200, out);
}

void Server::startAgentLogin(http::Request& r, http::Response& w) {
  auto image = agentLoginImage(r, w);
  if (!image) return;
  std::shared_ptr<AgentLogin> login;
  try {
    login = agentLogins->begin(*image);
  } catch (const std::exception& e) {
    if (kit::Is(e, kit::ErrorKind::NotFound))
      return writeMessage(w, 409, agentLoginLabel(*image) + " is not installed for this account");
    log->Printf("agent sign-in {}: {}", *image, e.what());
    return writeMessage(w, 500, "could not start the sign-in");
  }
  log->Printf("agent sign-in started for {}", *image);
  login->printed.WaitFor(r.ctx, 20s);
  writeJSON(w, 200, login->view());
}

void Server::cancelAgentLogin(http::Request& r, http::Response& w) {
  auto image = agentLoginImage(r, w);
  if (!image) return;
  agentLogins->cancel(*image);
  w.WriteHeader(204);
}

void Server::pasteAgentLoginCode(http::Request& r, http::Response& w) {
  auto image = agentLoginImage(r, w);
  if (!image) return;
  CodeBody in;
  if (!decodeJSON(w, r, in)) return;
  std::string code(kit::TrimSpace(in.code));
  auto login = agentLogins->get(*image);
  if (!login || !login->pastes) return writeMessage(w, 409, noCodeWaiting);
  if (login->redirect) return finishRedirect(w, r, *login, code);
  if (!acceptableCode(code)) return writeMessage(w, 400, "that does not look like a sign-in code");
  bool written = false;
  {
    std::lock_guard g(login->mu);
    if (login->state == "pending")
      written = kit::IgnoreFailure("an ended sign-in is told below", [&] { login->proc->Stdin().Write(code + "\n"); });
  }
  if (!written) return writeMessage(w, 409, noCodeWaiting);
  w.WriteHeader(204);
}

void Server::finishRedirect(http::Response& w, http::Request& r, AgentLogin& login, const std::string& pasted) {
  auto parsed = boost::urls::parse_uri(pasted);
  std::string port;
  bool pending;
  {
    std::lock_guard g(login.mu);
    port = login.redirectPort;
    pending = login.state == "pending";
  }
  if (!pending) return writeMessage(w, 409, "no sign-in is waiting");
  bool fits = parsed && parsed->scheme() == "http" && parsed->has_authority() &&
              loopbackHost(parsed->host_address()) && !port.empty() && parsed->port() == port &&
              pasted.size() <= 4096;
  if (!fits)
    return writeMessage(
        w, 400, "paste the whole address the browser ended on after sign-in; it starts with http://127.0.0.1:" + port);
  auto params = parsed->params();
  if (auto e = params.find("error"); e != params.end() && !(*e).value.empty())
    return writeMessage(w, 400, "Google answered " + std::string((*e).value) + "; sign in again");

  http::ClientOptions o;
  o.maxRedirects = 0;
  o.keepAlive = false;
  http::Client client(o);
  try {
    http::ParseURL(pasted);
  } catch (const std::exception&) {
    return writeMessage(w, 400, "that address cannot be opened");
  }
  {
    auto [ctx, cancel] = kit::WithTimeout(r.ctx, 15s);
    try {
      auto a = client.Get(ctx, pasted);
      a.ReadAll(1 << 20);
      a.Close();
    } catch (const std::exception&) {
      if (login.currentState() != "done")
        return writeMessage(w, 502, "the sign-in was no longer waiting on this computer; start again");
    }
  }
  auto until = std::chrono::steady_clock::now() + 5s;
  while (login.currentState() == "pending" && std::chrono::steady_clock::now() < until) {
    if (!r.ctx.Sleep(100ms)) break;
  }
  w.WriteHeader(login.currentState() == "pending" ? 202 : 204);
}

}  // namespace qorv::server

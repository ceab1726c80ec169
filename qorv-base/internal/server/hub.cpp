// The hub's door into the base (the tunnel entry) and the page's view of the hub account.
#include <chrono>
#include <thread>

#include "packages/kit/task.h"

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/hubaccount/account.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr size_t signInLimit = 16 << 10;
constexpr size_t renameLimit = 4096;

struct SignedOutHub {
  bool signedIn = false;
  bool canSignIn = false;
  std::string hubURL;
  std::string suggested;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("signedIn", &SignedOutHub::signedIn), kit::Field("canSignIn", &SignedOutHub::canSignIn, kit::OmitEmpty),
      kit::Field("hubURL", &SignedOutHub::hubURL, kit::OmitEmpty),
      kit::Field("suggested", &SignedOutHub::suggested, kit::OmitEmpty)};
};

struct SignedInHub {
  bool signedIn = true;
  hubaccount::Info hub;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("signedIn", &SignedInHub::signedIn), kit::Field("hub", &SignedInHub::hub)};
};

struct RenameBody {
  std::string basename;
  static constexpr auto jsonFields = std::tuple{kit::Field("basename", &RenameBody::basename)};
};

struct SignInBody {
  std::string login, password, basename;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("login", &SignInBody::login), kit::Field("password", &SignInBody::password),
                 kit::Field("basename", &SignInBody::basename)};
};

struct SignInDone {
  bool signedIn = true;
  bool restarting = true;
  std::string username, basename, baseURL;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("signedIn", &SignInDone::signedIn), kit::Field("restarting", &SignInDone::restarting),
      kit::Field("username", &SignInDone::username), kit::Field("basename", &SignInDone::basename),
      kit::Field("baseURL", &SignInDone::baseURL)};
};

struct NameRefused {
  std::string message;
  std::optional<std::vector<std::string>> taken;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("message", &NameRefused::message), kit::Field("taken", &NameRefused::taken)};
};

// The first JSON value of at most limit bytes, other keys ignored; false after answering 400.
template <class T>
bool decodeLenient(http::Request& r, http::Response& w, T& dest, size_t limit) {
  try {
    auto body = r.ReadBody(limit);
    kit::FromJSONInto(body, dest, kit::DecodeOptions{false, true, true});
    return true;
  } catch (const std::exception&) {
    writeMessage(w, 400, "invalid JSON");
    return false;
  }
}

std::string suggestedBasename() { return hubaccount::SuggestBasename(hubaccount::HostName()); }

}  // namespace

std::string hubClientAddress(const http::Request& r) {
  std::string header = r.headers.Get("X-Forwarded-For");
  auto forwarded = kit::TrimSpace(header);
  if (forwarded.empty()) return "hub";
  // The hub appends the address it saw; whatever stands before it came from the browser.
  auto comma = forwarded.rfind(',');
  auto last = std::string(kit::TrimSpace(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1)));
  if (last.empty()) return "hub";
  if (last.find(':') != std::string::npos) return "[" + last + "]:0";
  return last + ":0";
}

namespace {

void hubAnswer(http::Response& w, const std::function<hubaccount::Info()>& call) {
  try {
    writeJSON(w, 200, SignedInHub{true, call()});
  } catch (const hubaccount::Error& e) {
    writeMessage(w, e.Status, e.Message);
  } catch (const std::exception& e) {
    writeMessage(w, 502, e.what());
  }
}

}  // namespace

int hubStatus(const std::exception& e) {
  if (auto* h = dynamic_cast<const hubaccount::Error*>(&e); h && h->Status >= 400 && h->Status <= 499) return h->Status;
  return 502;
}

http::Handler Server::TunnelHandler() {
  auto self = shared_from_this();
  http::Handler table = Handler();
  if (auth && auth->Enabled()) table = protect(std::move(table));
  http::Handler marked = [table = std::move(table)](http::Request& r, http::Response& w) {
    markWebRequest(r);
    table(r, w);
  };
  // The user this base signed in as, fixed at start; it holds with a local login too.
  std::string user = hub ? hub->hub.username : "";
  return [self, marked = std::move(marked), user](http::Request& r, http::Response& w) {
    auto who = r.headers.Get("X-Qorv-User");
    if (user.empty() || who != user) return writeMessage(w, 403, "this base is signed in to the hub as another account");
    std::string scheme = kit::http::EqualFold(r.headers.Get("X-Forwarded-Proto"), "https") ? "https" : "http";
    if (!r.headers.Get("X-Qorv-Relay").empty()) return self->relayInbox(r, w);
    // The client's address is the hub's own entry; the rest of the header could be anyone's,
    // so no later handler gets to read it.
    r.remoteAddr = hubClientAddress(r);
    r.headers.Del("X-Forwarded-For");
    markHubRequest(r, HubRequest{who, r.headers.Get("X-Qorv-Session"), scheme});
    marked(r, w);
  };
}

void Server::hubInfo(http::Request& r, http::Response& w) {
  if (hub) return hubAnswer(w, [&] { return hub->call(r.ctx, "GET", "/api/v1/me"); });
  SignedOutHub a;
  if (hubSignIn) {
    a.canSignIn = true;
    a.hubURL = hubSignIn->URL;
    a.suggested = suggestedBasename();
  }
  writeJSON(w, 200, a);
}

bool Server::hubFromPage(http::Request& r, http::Response& w) {
  if (!hub) {
    writeMessage(w, 409, "this base is not signed in to a hub; run qorv-base login");
    return false;
  }
  if (!fromWeb(r)) {
    writeMessage(w, 403, "only the operator page changes the hub account");
    return false;
  }
  return true;
}

void Server::hubRename(http::Request& r, http::Response& w) {
  if (!hubFromPage(r, w)) return;
  RenameBody in;
  if (!decodeLenient(r, w, in, renameLimit)) return;
  hubAnswer(w, [&] { return hub->call(r.ctx, "PUT", "/api/v1/me/basename", kit::ToJSON(in)); });
}

void Server::hubMakeMain(http::Request& r, http::Response& w) {
  if (!hubFromPage(r, w)) return;
  hubAnswer(w, [&] { return hub->call(r.ctx, "POST", "/api/v1/me/main", std::string("{}")); });
}

void Server::hubSignInRoute(http::Request& r, http::Response& w) {
  if (hub || !hubSignIn) return writeMessage(w, 409, "this base is already signed in; run qorv-base login to switch accounts");
  if (!fromWeb(r)) return writeMessage(w, 403, "only the operator page signs in");
  if (viaHub(r)) return writeMessage(w, 403, "sign in on this computer");
  SignInBody in;
  if (!decodeLenient(r, w, in, signInLimit)) return;
  std::string login(kit::TrimSpace(in.login)), basename(kit::TrimSpace(in.basename));
  if (login.empty() || in.password.empty()) return writeMessage(w, 400, "enter your username or email and password");
  const auto hubURL = hubSignIn->URL;
  if (basename.empty()) {
    hubaccount::RegisterResult probe;
    try {
      probe = hubaccount::Register(r.ctx, hubURL, login, in.password, "");
    } catch (const std::exception& e) {
      return writeMessage(w, 403, e.what());
    }
    if (probe.status != 200) return writeMessage(w, 502, probe.reg.message);
    basename = hubaccount::FreeName(suggestedBasename(), probe.reg.taken.value_or(std::vector<std::string>{}));
  }
  hubaccount::RegisterResult reg;
  try {
    reg = hubaccount::Register(r.ctx, hubURL, login, in.password, basename);
  } catch (const std::exception& e) {
    return writeMessage(w, 403, e.what());
  }
  if (reg.status == 201 && !reg.reg.key.empty()) {
    try {
      hubSignIn->Save(config::Hub{hubURL, reg.reg.username, reg.reg.key, reg.reg.deviceId});
    } catch (const std::exception& e) {
      return writeMessage(w, 500, std::string("save the sign-in: ") + e.what());
    }
    log->Printf("signed in to {} as {}, base {}; restarting", hubURL, reg.reg.username, kit::Quote(reg.reg.basename));
    writeJSON(w, 200, SignInDone{true, true, reg.reg.username, reg.reg.basename, reg.reg.baseURL});
    w.Flush();
    std::call_once(restartOnce, [&] {
      tasks.Go("restart", [restart = hubSignIn->Restart](kit::Context ctx) {
        // The page has its answer before the base goes away; a daemon that is ending anyway
        // does not restart.
        if (ctx.Sleep(std::chrono::milliseconds(500))) restart();
      });
    });
    return;
  }
  if (reg.status == 409 || reg.status == 422) return writeJSON(w, reg.status, NameRefused{reg.reg.message, reg.reg.taken});
  writeMessage(w, 502, reg.reg.message);
}

Routes Server::hubRoutes() {
  return {
      {"GET /v1/hub", &Server::hubInfo},
      {"PUT /v1/hub/basename", &Server::hubRename},
      {"POST /v1/hub/main", &Server::hubMakeMain},
      {"POST /v1/hub/login", &Server::hubSignInRoute},
  };
}

}  // namespace qorv::server

// The logins vault and login cards: the operator's routes (page only) and the bots' requests,
// lists and fills. No answer, message or log line here carries a password.
#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/auth/gate.h"
#include "qorv-base/internal/crew/desktop.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/paths/paths.h"
#include "qorv-base/internal/secrets/desk.h"
#include "qorv-base/internal/secrets/fill.h"
#include "qorv-base/internal/secrets/vault.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr size_t answerLimit = 64 << 10;

struct overview {
  std::vector<secrets::Info> logins{};
  std::vector<secrets::Alert> alerts{};
  std::vector<crew::DesktopAlert> desktop{};
  std::string dataFile{}, keyFile{};
  bool viaHub = false, overHub = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("logins", &overview::logins),     kit::Field("alerts", &overview::alerts),
      kit::Field("desktop", &overview::desktop),   kit::Field("dataFile", &overview::dataFile),
      kit::Field("keyFile", &overview::keyFile),   kit::Field("viaHub", &overview::viaHub),
      kit::Field("overHub", &overview::overHub)};
};
struct cardView {
  secrets::Request request{};
  bool viaHub = false, overHub = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("request", &cardView::request), kit::Field("viaHub", &cardView::viaHub),
                                                kit::Field("overHub", &cardView::overHub)};
};
struct cardAnswer {
  secrets::Request request{};
  static constexpr auto jsonFields = std::tuple{kit::Field("request", &cardAnswer::request)};
};
struct askBody {
  std::string site{}, reason{}, username{}, name{};
  static constexpr auto jsonFields = std::tuple{kit::Field("site", &askBody::site), kit::Field("reason", &askBody::reason),
                                                kit::Field("username", &askBody::username), kit::Field("name", &askBody::name)};
};
struct askAnswer {
  std::string request{}, origin{}, result{};
  static constexpr auto jsonFields = std::tuple{kit::Field("request", &askAnswer::request), kit::Field("origin", &askAnswer::origin),
                                                kit::Field("result", &askAnswer::result)};
};
struct listBody {
  std::string site{}, query{};
  int64_t limit = 0, offset = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("site", &listBody::site), kit::Field("query", &listBody::query),
                                                kit::Field("limit", &listBody::limit), kit::Field("offset", &listBody::offset)};
};
struct item {
  std::string id{}, name{};
  std::vector<std::string> sites{};
  std::string username{}, lastUsed{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &item::id), kit::Field("name", &item::name), kit::Field("sites", &item::sites),
                 kit::Field("username", &item::username), kit::Field("lastUsed", &item::lastUsed, kit::OmitEmpty)};
};
struct listAnswer {
  std::vector<item> logins{};
  int64_t total = 0, offset = 0;
  std::optional<int64_t> next{};
  std::string note{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("logins", &listAnswer::logins), kit::Field("total", &listAnswer::total),
                 kit::Field("offset", &listAnswer::offset), kit::Field("next", &listAnswer::next, kit::OmitEmpty),
                 kit::Field("note", &listAnswer::note, kit::OmitEmpty)};
};
struct fillBody {
  std::string id{};
  bool submit = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &fillBody::id), kit::Field("submit", &fillBody::submit)};
};
struct fillAnswer {
  std::string result{};
  std::vector<std::string> filled{};
  std::string page{};
  static constexpr auto jsonFields = std::tuple{kit::Field("result", &fillAnswer::result), kit::Field("filled", &fillAnswer::filled),
                                                kit::Field("page", &fillAnswer::page)};
};

using RouteFn = std::function<void(Server&, http::Request&, http::Response&)>;

// A time as "2006-01-02 15:04" (the vault keeps UTC).
std::string minute(const secrets::Time& t) {
  auto text = kit::FormatTime(t);
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

bool loopback(std::string ip) {
  if (ip.starts_with("::ffff:")) ip = ip.substr(7);
  return ip == "::1" || ip.starts_with("127.");
}

std::string hostOf(const std::string& address) {
  if (!address.empty() && address[0] == '[') return address.substr(1, address.find(']') - 1);
  auto colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(0, colon);
}

}  // namespace

void Server::secretState() {
  std::call_once(secretsOnce, [this] {
    vault = std::make_shared<secrets::Vault>(paths::SecretsFile(), paths::SecretsKeyFile(),
                                             [l = log](const std::string& line) { l->Print(line); });
    desk = std::make_shared<secrets::Desk>();
  });
}

Routes Server::secretRoutes() {
  // The operator's routes look absent over the local socket, which every bot reaches.
  auto page = [](RouteFn fn) -> RouteFn {
    return [fn](Server& s, http::Request& r, http::Response& w) {
      if (!fromWeb(r)) return writeMessage(w, 404, "not found");
      s.secretState();
      fn(s, r, w);
    };
  };
  auto botRoute = [](std::function<void(Server&, http::Request&, http::Response&, const std::string&, const std::string&)> fn)
      -> RouteFn {
    return [fn](Server& s, http::Request& r, http::Response& w) {
      auto crewName = r.PathValue("crew"), bot = r.PathValue("agent");
      auto c = s.service->Crew(crewName);
      if (!c) return writeMessage(w, 404, "crew not found");
      if (!c->agents.count(bot)) return writeMessage(w, 404, "bot not found");
      s.secretState();
      fn(s, r, w, crewName, bot);
    };
  };
  return {
      {"GET /v1/secrets", page([](Server& s, http::Request& r, http::Response& w) {
         overview o;
         try {
           o.logins = s.vault->List();
         } catch (const std::exception& e) {
           return writeMessage(w, 500, e.what());
         }
         o.alerts = s.vault->Alerts();
         o.desktop = crew::DesktopAlerts(10);
         std::tie(o.dataFile, o.keyFile) = s.vault->Paths();
         o.viaHub = viaHub(r) != nullptr;
         o.overHub = !s.secretsOverHubOff;
         writeJSON(w, 200, o);
       })},
      {"PATCH /v1/secrets/{id}", page([](Server& s, http::Request& r, http::Response& w) {
         secrets::Change change;
         if (!decodeJSON(w, r, change)) return;
         auto info = s.vault->Update(r.PathValue("id"), std::move(change));
         s.service->Notify("secrets");
         writeJSON(w, 200, info);
       }), Needs::crews},
      {"DELETE /v1/secrets/{id}", page([](Server& s, http::Request& r, http::Response& w) {
         s.vault->Delete(r.PathValue("id"));
         s.service->Notify("secrets");
         w.WriteHeader(204);
       }), Needs::crews},
      {"GET /v1/secrets/requests/{id}", page([](Server& s, http::Request& r, http::Response& w) {
         auto card = s.desk->Get(r.PathValue("id"));
         if (!card)
           return writeMessage(w, 404,
                               "This login card is not open any more: qorv-base forgets cards when it restarts. Ask the bot "
                               "to ask again.");
         writeJSON(w, 200, cardView{*card, viaHub(r) != nullptr, !s.secretsOverHubOff});
       })},
      {"POST /v1/secrets/requests/{id}", page([](Server& s, http::Request& r, http::Response& w) {
         secrets::Answer a;
         if (!decodeLimited(w, r, a, answerLimit)) return;
         struct wipe {
           secrets::Answer& a;
           ~wipe() {
             if (a.plain) kit::Wipe(a.plain->password), a.plain->password.clear();
           }
         } wiped{a};
         bool hub = viaHub(r) != nullptr;
         if (hub && s.secretsOverHubOff && !a.cancel)
           return writeMessage(w, 403,
                               "Logins are not typed in through the hub on this computer (secretsOverHub: false in "
                               "config.json); answer the card on this computer's own page.");
         // A plain form never crosses a network: only a browser on this computer may send one.
         std::string refusal;
         if (hub) {
           refusal = "through the hub this page must seal the form; reload the page and try again";
         } else {
           auto ip = s.auth ? s.auth->ClientIP(r.remoteAddr, r.headers.Get("X-Forwarded-For")) : hostOf(r.remoteAddr);
           if (!loopback(ip))
             refusal = "from another computer this page must seal the form; open this base's page over https, or answer "
                       "the card on this computer";
         }
         auto taken = s.desk->Take(r.PathValue("id"), *s.vault, refusal, a);
         auto& card = taken.card;
         std::string message;
         if (card.state == "cancelled") {
           message = "[login card] The operator declined your login request for " + card.origin + ".";
         } else if (taken.kept) {
           auto user = taken.kept->username.empty() ? "" : " (username " + taken.kept->username + ")";
           message = fmt::format(
               "[login card] The operator filled in the login for {}{} and kept it as {} (id {}). Open the login page in "
               "your desktop browser, then call qorv_base_fill_login with id {}. You never see the password.",
               card.origin, user, kit::Quote(taken.kept->name), taken.kept->id, taken.kept->id);
         } else {
           auto user = taken.username.empty() ? "" : " (username " + taken.username + ")";
           message = fmt::format(
               "[login card] The operator filled in the login for {}{} for this once (id {}, not kept: it fills one time "
               "within 15 minutes). Open the login page in your desktop browser, then call qorv_base_fill_login with id "
               "{}. You never see the password.",
               card.origin, user, taken.holdID, taken.holdID);
         }
         try {
           s.service->Send(r.ctx, card.crew, "operator", card.agent, message);
         } catch (const std::exception& e) {
           s.log->Printf("login card {}: telling {}/{}: {}", card.id, card.crew, card.agent, e.what());
         }
         s.service->Notify("secrets");
         writeJSON(w, 200, cardAnswer{card});
       }), Needs::crews},

      {"POST /v1/crews/{crew}/agents/{agent}/secrets/request",
       botRoute([](Server& s, http::Request& r, http::Response& w, const std::string& crewName, const std::string& bot) {
         askBody in;
         if (!decodeJSON(w, r, in)) return;
         secrets::Request card;
         try {
           card = s.desk->Ask(crewName, bot, in.site, in.reason, in.username, in.name);
         } catch (const std::exception& e) {
           return writeMessage(w, 400, e.what());
         }
         writeJSON(w, 200,
                   askAnswer{card.id, card.origin,
                             fmt::format("Login card {} is in your chat for {}. The operator types the login there, never to "
                                         "you. When they answer you get a message with an id to fill with (or that they "
                                         "declined); end this turn and wait for it. Do not ask for the password in chat.",
                                         card.id, card.origin)});
       }), Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/secrets/list",
       botRoute([](Server& s, http::Request& r, http::Response& w, const std::string& crewName, const std::string& bot) {
         listBody in;
         if (!decodeOptional(w, r, in)) return;
         if (in.limit < 0 || in.offset < 0) return writeMessage(w, 400, "limit and offset are 0 or more");
         std::vector<secrets::Info> mine;
         try {
           mine = s.vault->ListFor(crewName, bot, in.site);
         } catch (const std::exception& e) {
           return writeMessage(w, 400, e.what());
         }
         std::vector<secrets::Info> kept;
         for (auto& i : mine)
           if (secrets::Matches(in.query, i)) kept.push_back(std::move(i));
         int64_t total = int64_t(kept.size());
         int64_t start = std::min(in.offset, total);
         int64_t size = std::min<int64_t>(in.limit == 0 ? 20 : in.limit, 100);
         int64_t end = std::min(start + size, total);
         listAnswer out{.total = total, .offset = in.offset};
         for (int64_t i = start; i < end; i++) {
           auto& k = kept[size_t(i)];
           out.logins.push_back({k.id, k.name, k.origins, k.username, k.lastUsed ? minute(*k.lastUsed) : ""});
         }
         if (end < total) {
           out.next = end;
           out.note = fmt::format("{} of {} shown; call again with offset {} for more, or narrow it with query or site.",
                                  end - start, total, end);
         }
         writeJSON(w, 200, out);
       }), Needs::crews},
      {"POST /v1/crews/{crew}/agents/{agent}/secrets/fill",
       botRoute([](Server& s, http::Request& r, http::Response& w, const std::string& crewName, const std::string& bot) {
         fillBody in;
         if (!decodeJSON(w, r, in)) return;
         if (auto refused = secrets::fillRefusal(secrets::thisSystem())) return writeMessage(w, 400, *refused);
         std::string id(kit::TrimSpace(in.id));
         secrets::Opened login;
         std::function<void()> done;
         try {
           if (id.starts_with("tmp_")) {
             std::tie(login, done) = s.desk->OpenHeld(id, crewName, bot);
           } else if (id.starts_with("sec_")) {
             login = s.vault->OpenFor(id, crewName, bot);
             done = [&s, id] { s.vault->MarkUsed(id); };
           } else {
             return writeMessage(w, 400,
                                 "give the id of a login: sec_… from qorv_base_secrets_list, or tmp_… from the operator's "
                                 "answer to your login card");
           }
         } catch (const std::exception& e) {
           return writeMessage(w, 400, e.what());
         }
         std::string dir;
         try {
           dir = crew::DesktopShareDir("qorv_" + crewName + "_" + bot);
         } catch (const std::exception& e) {
           return writeMessage(w, 500, e.what());
         }
         secrets::FillResult filled;
         try {
           filled = secrets::Fill(dir, in.submit, login.sites, login.username, login.password);
         } catch (const std::exception& e) {
           return writeMessage(w, 502, e.what());
         }
         login.Zero();
         done();
         s.log->Printf("login {} filled for {}/{} on {}", id, crewName, bot, filled.page);
         writeJSON(w, 200, fillAnswer{secrets::Describe(filled.filled, filled.page, filled.note, in.submit), filled.filled,
                                      filled.page});
       }), Needs::crews},
  };
}

}  // namespace qorv::server

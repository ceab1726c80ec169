#pragma once
// The base's HTTP server: one record per daemon behind every listener's copy of the route table.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/http/server.h"
#include "packages/kit/log.h"
#include "packages/kit/net/conn.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/auth/gate.h"
#include "qorv-base/internal/crew/base_files.h"
#include "qorv-base/internal/server/ui/ui.h"
#include "qorv-base/internal/vantrel/identity.h"

namespace kit::http {
class Router;
}
namespace qorv::crew {
class Service;
}
namespace qorv::connector {
class Manager;
}
namespace qorv::secrets {
class Vault;
class Desk;
}
namespace qorv::integration {
class Manager;
}
namespace qorv::config {
struct Hub;
}
namespace qorv::hubaccount {
class Account;
}
namespace qorv::slack {
class Manager;
}
namespace qorv::updater {
class Updater;
}

namespace qorv::server {

class ShellManager;
struct DesktopViewers;
class AgentLogins;
struct AgentLogin;
struct UsageCache;

// Connections served at once per listener; the next ones wait in the listen backlog.
inline constexpr size_t kMaxConnections = 256;


// The runner as the health answer sees it: throws when the runner does not answer.
class Pinger {
 public:
  virtual ~Pinger() = default;
  virtual void Ping(const kit::Context& ctx) = 0;
};

// The runner as the per-bot proxy sees it: any status comes back as it is; throws when the
// runner cannot be reached.
class Forwarder {
 public:
  virtual ~Forwarder() = default;
  virtual kit::http::Answer Forward(const kit::Context& ctx, const std::string& method, const std::string& path,
                                const std::string& rawQuery, std::shared_ptr<kit::http::BodyReader> body) = 0;
};

// What the hub sign-in route needs when the base has no hub account yet.
struct HubSignIn {
  std::string URL;
  std::function<void(const config::Hub&)> Save;
  std::function<void()> Restart;
};

// A file carried by a message from another base or a read mail: its name and bytes.
using BaseFile = crew::BaseFile;

// What the hub link needs of the crew service: the coordinator check, working folders, and the
// messages and files that come from or go to other bases.
class BaseCrew {
 public:
  virtual ~BaseCrew() = default;
  virtual bool IsCoordinator(const std::string& crew, const std::string& bot) = 0;
  virtual std::string WorkDir(const std::string& crew, const std::string& bot) = 0;
  virtual void RecordToBase(const std::string& crew, const std::string& bot, const std::string& base,
                            const std::string& body) = 0;
  // The coordinator's name once the message was stored ("" when it was not) and what failed
  // (null when nothing did).
  virtual std::pair<std::string, std::exception_ptr> ReceiveFromBase(const kit::Context& ctx,
                                                                     const std::string& fromBase,
                                                                     const std::string& body,
                                                                     const std::vector<BaseFile>& files) = 0;
  // The listing of the saved files.
  virtual std::string SaveMailFiles(const std::string& crew, const std::string& bot, int64_t id,
                                    const std::vector<BaseFile>& files) = 0;
};

// The signed-in caller of a web request.
struct Principal {
  std::string id;  // the session token; empty through the hub
  std::string username;
  std::string csrf;
};

// A request that came through the hub tunnel, as the tunnel marks it.
struct HubRequest {
  std::string user;
  std::string tag;     // the hub session's tag
  std::string scheme;  // how the browser reached the hub
};

// What a route needs besides the server itself. A route whose need is not met answers 503 with
// the need's text (the crew engine and the connectors may be missing from a base).
enum class Needs { nothing, crews, connectors, slack };

class Server;

// One entry of the route table: a pattern ("METHOD /path/{name}"), its handler and its need.
struct Route {
  std::string_view pattern;
  std::function<void(Server&, kit::http::Request&, kit::http::Response&)> handler;
  Needs needs = Needs::nothing;
};
using Routes = std::vector<Route>;

// The operating-system account the base runs for, as the session answer shows it; replaceable
// for tests.
extern std::function<vantrel::Identity()> currentIdentity;

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(std::shared_ptr<crew::Service> service, std::shared_ptr<Pinger> ping, std::shared_ptr<kit::Logger> log);

  void UsePageKey(std::string key) { pageKey = std::move(key); }
  void UsePublicURL(std::string url);
  void UseShellOverHub(bool on) { shellOverHub = on; }
  void UseSecretsOverHub(bool on) { secretsOverHubOff = !on; }
  void UseGate(std::shared_ptr<auth::Gate> gate) { auth = std::move(gate); }
  void UseForwarder(std::shared_ptr<Forwarder> f) { vantrel = std::move(f); }
  void UseHubSignIn(HubSignIn h) { hubSignIn = std::move(h); }
  // Whether a coding agent ("codex", "claude", "antigravity", "grok") is installed and signed in
  // here; without it the coordinator's switch asks no one.
  void UseAgentSignIn(std::function<bool(const kit::Context&, const std::string&)> f) { agentSignedIn = std::move(f); }
  void UseHub(std::shared_ptr<hubaccount::Account> a) { hub = std::move(a); }
  void UseBaseCrew(std::shared_ptr<BaseCrew> c) { bases = std::move(c); }
  void UseConnectors(std::shared_ptr<connector::Manager> m) { connectors = std::move(m); }
  void UseSlack(std::shared_ptr<slack::Manager> m) { slack = std::move(m); }
  void UseIntegrations(std::shared_ptr<integration::Manager> m) { integrations = std::move(m); }
  // save stores the update channel in config.json; it may be absent.
  void UseUpdater(std::shared_ptr<updater::Updater> u, std::function<void(const std::string&)> save) {
    updater = std::move(u);
    saveUpdateChannel = std::move(save);
  }

  // Whether the browser may see the page without signing in again.
  bool hasSession(const kit::http::Request& r) const;
  // The page on which every browser sign-in ends; status 200 whatever ok says.
  void writeOAuthDone(kit::http::Response& w, const kit::http::Request& r, bool ok, const std::string& title,
                      const std::string& errorText, const std::string& page) const;

  // Ends the server's own tasks (the restart after a sign-in) and waits for them.
  void Stop();

  // The handler that the hub tunnel serves: the hub user check, the relay inbox for messages
  // from other bases, and for every other request the web mark, the gate and a new route table.
  kit::http::Handler TunnelHandler();

  // A new, complete route table; every answer carries "X-Content-Type-Options: nosniff".
  kit::http::Handler Handler();

  // Serves the route table on the listener until ctx ends (then returns after a graceful
  // shutdown of at most 5 s); throws when serving fails otherwise. A TCP listener is the page
  // listener: its requests carry the web mark and pass the gate when it is enabled.
  void Serve(const kit::Context& ctx, kit::net::Listener& listener);

  // The page listener's chain: the web mark, then the gate when it is enabled, else the
  // refusal of cross-site writes, then a new route table.
  // The page listener's table with its guards; listenerPort, when given, is the port that
  // requests must name without a login.
  kit::http::Handler pageHandler(const std::string& listenerPort = "");

  // The wrappers of the page listener and the hub tunnel.
  kit::http::Handler protect(kit::http::Handler next);
  kit::http::Handler guardCrossSite(kit::http::Handler next, const std::string& listenerPort);

  // How the browser reached the base.
  bool secure(const kit::http::Request& r) const;
  std::string origin(const kit::http::Request& r) const;
  std::string returnTo(const kit::http::Request& r) const;

  std::shared_ptr<kit::Logger> log;
  // The embedded page folder; tests put their own tree here.
  std::span<const ui::File> pages = ui::Files();

 private:
  void health(kit::http::Request& r, kit::http::Response& w);
  void instance(kit::http::Request& r, kit::http::Response& w);
  void session(kit::http::Request& r, kit::http::Response& w);
  void login(kit::http::Request& r, kit::http::Response& w);
  void logout(kit::http::Request& r, kit::http::Response& w);
  void loginPage(kit::http::Request& r, kit::http::Response& w);
  void ui(kit::http::Request& r, kit::http::Response& w);
  bool serveUIFile(kit::http::Request& r, kit::http::Response& w, std::string_view name, std::string_view shown);

  // The route table (server.cpp), built once from its own entries and those that each feature
  // lists in its file.
  static const Routes& routeTable();
  static Routes fileRoutes(), hubRoutes(), baseRoutes(), mailRoutes(), shellRoutes(), connectorRoutes(), secretRoutes(), slackRoutes(),
      desktopRoutes(), updateRoutes(), agentLoginRoutes(), integrationRoutes();
  // The text of a need that this base does not meet; nullopt when it is met.
  std::optional<std::string_view> unmet(Needs n) const;

  // The API integrations (integrations.cpp).
  void listIntegrations(kit::http::Request& r, kit::http::Response& w);
  void connectIntegration(kit::http::Request& r, kit::http::Response& w);
  void removeIntegration(kit::http::Request& r, kit::http::Response& w);
  void startGitHubDevice(kit::http::Request& r, kit::http::Response& w);
  void gitHubDevice(kit::http::Request& r, kit::http::Response& w);
  void cancelGitHubDevice(kit::http::Request& r, kit::http::Response& w);
  void beginIntegrationSignIn(kit::http::Request& r, kit::http::Response& w);
  void finishIntegrationSignIn(kit::http::Request& r, kit::http::Response& w);
  void integrationCall(kit::http::Request& r, kit::http::Response& w);
  void integrationAccounts(kit::http::Request& r, kit::http::Response& w);
  // Connect cards (connect_cards.cpp): the state and detail of a service, nullopt when unknown.
  std::optional<std::pair<std::string, std::string>> connectState(const kit::Context& ctx, const std::string& service);
  void connectCard(kit::http::Request& r, kit::http::Response& w);
  // The coding agents' sign-in from the page (agent_login_routes.cpp) and their usage (usage.cpp).
  void getAgentLogins(kit::http::Request& r, kit::http::Response& w);
  void startAgentLogin(kit::http::Request& r, kit::http::Response& w);
  void cancelAgentLogin(kit::http::Request& r, kit::http::Response& w);
  void pasteAgentLoginCode(kit::http::Request& r, kit::http::Response& w);
  void finishRedirect(kit::http::Response& w, kit::http::Request& r, AgentLogin& login, const std::string& pasted);
  std::optional<std::string> agentLoginImage(kit::http::Request& r, kit::http::Response& w);
  void usage(kit::http::Request& r, kit::http::Response& w);
  // The operator's shells (shells.cpp; their state is the ShellManager's).
  // The caller's identity, or nullopt once the refusal is written.
  std::optional<std::string> shellCaller(kit::http::Response& w, kit::http::Request& r);
  void listShells(kit::http::Request& r, kit::http::Response& w);
  void createShell(kit::http::Request& r, kit::http::Response& w);
  void closeShell(kit::http::Request& r, kit::http::Response& w);
  void issueShellTicket(kit::http::Request& r, kit::http::Response& w);
  void shellSocket(kit::http::Request& r, kit::http::Response& w);
  // Bots' desktops (desktop.cpp).
  DesktopViewers& desktopState();
  // False once the refusal is written.
  bool desktopCaller(kit::http::Response& w, kit::http::Request& r);
  void desktopRedirect(kit::http::Request& r, kit::http::Response& w);
  void desktopPage(kit::http::Request& r, kit::http::Response& w);
  void desktopNoVNC(kit::http::Request& r, kit::http::Response& w);
  void desktopSocket(kit::http::Request& r, kit::http::Response& w);
  // The file browser's routes (files.cpp): the JSON operation named op.
  void fileOperation(std::string_view op, kit::http::Request& r, kit::http::Response& w);
  void fileUpload(kit::http::Request& r, kit::http::Response& w);
  void fileDownload(kit::http::Request& r, kit::http::Response& w);
  void fileRender(kit::http::Request& r, kit::http::Response& w);
  void fileSettings(kit::http::Request& r, kit::http::Response& w);

  // Crews and bots.
  void listCrews(kit::http::Request& r, kit::http::Response& w);
  void addCrew(kit::http::Request& r, kit::http::Response& w);
  void getCrew(kit::http::Request& r, kit::http::Response& w);
  void removeCrew(kit::http::Request& r, kit::http::Response& w);
  void addAgent(kit::http::Request& r, kit::http::Response& w);
  void listAgents(kit::http::Request& r, kit::http::Response& w);
  void removeAgent(kit::http::Request& r, kit::http::Response& w);
  void changeAgent(kit::http::Request& r, kit::http::Response& w);
  void setStatus(kit::http::Request& r, kit::http::Response& w);
  void roster(kit::http::Request& r, kit::http::Response& w);
  void setModel(kit::http::Request& r, kit::http::Response& w);
  void setProfile(kit::http::Request& r, kit::http::Response& w);
  void restoreAgent(kit::http::Request& r, kit::http::Response& w);
  void purgeAgent(kit::http::Request& r, kit::http::Response& w);
  void resetAgent(kit::http::Request& r, kit::http::Response& w);
  void previousSession(kit::http::Request& r, kit::http::Response& w);
  void selfAction(kit::http::Request& r, kit::http::Response& w);

  // Drafts, shared notes and facts.
  void drafts(kit::http::Request& r, kit::http::Response& w);
  void setDraft(kit::http::Request& r, kit::http::Response& w);
  void remember(kit::http::Request& r, kit::http::Response& w);
  void notes(kit::http::Request& r, kit::http::Response& w);
  void note(kit::http::Request& r, kit::http::Response& w);
  void learn(kit::http::Request& r, kit::http::Response& w);
  void forget(kit::http::Request& r, kit::http::Response& w);
  void facts(kit::http::Request& r, kit::http::Response& w);

  // The event stream of one crew ("" for all crews and the base-wide topics).
  void crewEvents(kit::http::Request& r, kit::http::Response& w);
  void allEvents(kit::http::Request& r, kit::http::Response& w);
  void stream(kit::http::Response& w, kit::http::Request& r, const std::string& crew);

  // Messages, attachments and the routes that start and stop a bot (messages.cpp).
  void postMessage(kit::http::Request& r, kit::http::Response& w);
  void listMessages(kit::http::Request& r, kit::http::Response& w);
  void attachment(kit::http::Request& r, kit::http::Response& w);
  void startAgent(kit::http::Request& r, kit::http::Response& w);
  void stopAgent(kit::http::Request& r, kit::http::Response& w);
  void haltAgent(kit::http::Request& r, kit::http::Response& w);

  // The per-bot proxy to the runner (proxy.cpp).
  void agentState(kit::http::Request& r, kit::http::Response& w);
  void agentEvents(kit::http::Request& r, kit::http::Response& w);
  void agentExec(kit::http::Request& r, kit::http::Response& w);
  void agentCancel(kit::http::Request& r, kit::http::Response& w);
  void agentConfig(kit::http::Request& r, kit::http::Response& w);
  // The runner path of the bot's instance; on nullopt the answer is written.
  std::optional<std::string> instancePath(kit::http::Response& w, kit::http::Request& r);
  void forward(kit::http::Response& w, kit::http::Request& r, const std::string& method, const std::string& path,
               bool streamed, const std::string& query, std::shared_ptr<kit::http::BodyReader> body);

  crew::Service& crewService() { return *service; }

  void hubInfo(kit::http::Request& r, kit::http::Response& w);
  void hubRename(kit::http::Request& r, kit::http::Response& w);
  void hubMakeMain(kit::http::Request& r, kit::http::Response& w);
  void hubSignInRoute(kit::http::Request& r, kit::http::Response& w);
  bool hubFromPage(kit::http::Request& r, kit::http::Response& w);
  void relayInbox(kit::http::Request& r, kit::http::Response& w);
  bool coordinatorOnHub(kit::http::Request& r, kit::http::Response& w);
  void listBases(kit::http::Request& r, kit::http::Response& w);
  void sendToBase(kit::http::Request& r, kit::http::Response& w);
  bool mailCaller(kit::http::Request& r, kit::http::Response& w);
  void mailList(kit::http::Request& r, kit::http::Response& w);
  void mailRead(kit::http::Request& r, kit::http::Response& w);
  void mailMark(kit::http::Request& r, kit::http::Response& w);
  void mailDelete(kit::http::Request& r, kit::http::Response& w);
  void mailSend(kit::http::Request& r, kit::http::Response& w);
  void mailSettings(kit::http::Request& r, kit::http::Response& w);

  // Connections (connectors.cpp).
  void listConnectors(kit::http::Request& r, kit::http::Response& w);
  void grantConnector(kit::http::Request& r, kit::http::Response& w);
  void revokeConnector(kit::http::Request& r, kit::http::Response& w);
  void setGrant(kit::http::Request& r, kit::http::Response& w, bool on);

  // The Slack bridge (slack.cpp).
  void slackWorkspaces(kit::http::Request& r, kit::http::Response& w);
  void addSlackWorkspace(kit::http::Request& r, kit::http::Response& w);
  void removeSlackWorkspace(kit::http::Request& r, kit::http::Response& w);
  void slackListeners(kit::http::Request& r, kit::http::Response& w);
  void addSlackListener(kit::http::Request& r, kit::http::Response& w);
  void removeSlackListener(kit::http::Request& r, kit::http::Response& w);
  void agentSlack(kit::http::Request& r, kit::http::Response& w);
  void slackHub(kit::http::Request& r, kit::http::Response& w);
  void setSlackHub(kit::http::Request& r, kit::http::Response& w);
  void clearSlackHub(kit::http::Request& r, kit::http::Response& w);
  void beginSlackInstall(kit::http::Request& r, kit::http::Response& w);
  void finishSlackInstall(kit::http::Request& r, kit::http::Response& w);

  // The self-updater (update.cpp).
  void updateStatus(kit::http::Request& r, kit::http::Response& w);
  void updateCheck(kit::http::Request& r, kit::http::Response& w);
  void updateChannel(kit::http::Request& r, kit::http::Response& w);
  void updateApply(kit::http::Request& r, kit::http::Response& w);

  std::shared_ptr<crew::Service> service;
  std::shared_ptr<AgentLogins> agentLogins;
  std::function<bool(const kit::Context&, const std::string&)> agentSignedIn;
  std::shared_ptr<UsageCache> usageCache;
  std::once_flag usageOnce;
  std::shared_ptr<Pinger> ping;
  // Health requests that come while a ping is under way wait for its answer; one answered
  // within the last millisecond stands, so a flood of health checks costs the runner little.
  kit::SharedCall pings{std::chrono::milliseconds(1)};
  std::shared_ptr<auth::Gate> auth;
  std::optional<HubSignIn> hubSignIn;
  std::string publicURL;
  std::string pageKey;
  std::shared_ptr<Forwarder> vantrel;
  bool shellOverHub = true;
  std::shared_ptr<ShellManager> shells;
  std::shared_ptr<DesktopViewers> desktop;
  std::once_flag desktopOnce;
  bool secretsOverHubOff = false;
  // The logins vault and the card desk, made at the first request that needs them.
  std::once_flag secretsOnce;
  std::shared_ptr<secrets::Vault> vault;
  std::shared_ptr<secrets::Desk> desk;
  void secretState();
  std::shared_ptr<hubaccount::Account> hub;
  std::shared_ptr<BaseCrew> bases;
  std::shared_ptr<connector::Manager> connectors;
  std::shared_ptr<integration::Manager> integrations;
  std::shared_ptr<slack::Manager> slack;
  std::shared_ptr<updater::Updater> updater;
  std::function<void(const std::string&)> saveUpdateChannel;
  // The restart after a sign-in from the page, once the answer went out; at most one.
  std::once_flag restartOnce;
  // Declared last: its tasks use the members above.
  kit::TaskGroup tasks;
};

// The client of a tunnelled request: the X-Forwarded-For entry that the hub itself added (the
// last one), with port 0 (an IPv6 address in brackets), else "hub".
std::string hubClientAddress(const kit::http::Request& r);

// The HTTP status for a failed hub call on the bots' routes: the hub's own 4xx, else 502.
int hubStatus(const std::exception& e);

std::shared_ptr<Server> New(std::shared_ptr<crew::Service> service, std::shared_ptr<Pinger> ping,
                            std::shared_ptr<kit::Logger> log);

// The local socket: only "unix://" endpoints.
std::unique_ptr<kit::net::Listener> Listen(const std::string& endpoint);
// The page listener: "" is 127.0.0.1:3970; a host off loopback only with allowRemote.
std::unique_ptr<kit::net::Listener> ListenWeb(const std::string& address, bool allowRemote);

// Request marks.
void markWebRequest(kit::http::Request& r);
void markHubRequest(kit::http::Request& r, HubRequest h);
const HubRequest* viaHub(const kit::http::Request& r);
bool fromWeb(const kit::http::Request& r);
const Principal* principalOf(const kit::http::Request& r);
bool fromTCP(const kit::http::Request& r);
bool wantsJSON(const kit::http::Request& r);

// The host's noVNC folder, looked up afresh; "" when there is none.
std::string noVNCDir();

// The error answer: {"message": text} with the status the text calls for.
void writeError(kit::http::Response& w, const std::exception& e);
// The error answer of the connection routes: "not found" 404, "not granted" 403, "not
// connected" 409, else 400.
void writeConnectorError(kit::http::Response& w, const std::exception& e);
int connectorStatus(std::string_view text);

// A return page on the base itself (a path, never another site), else "".
std::string localPage(const std::string& page);
// "1", "y", "on", "yes", "true" in any case, blanks around.
bool truthy(const std::string& text);

}  // namespace qorv::server

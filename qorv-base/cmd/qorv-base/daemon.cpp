// qorv-base daemon: the account's one long-running base.
#include "qorv-base/cmd/qorv-base/daemon.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/signal.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "packages/kit/flags.h"
#include "packages/kit/net/socket.h"
#include "packages/tunnel/tunnel.h"
#include "packages/pageinfo/pageinfo.h"
#include "qorv-base/cmd/qorv-base/build_stamp.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"
#include "qorv-base/cmd/qorv-base/texts.h"
#include "qorv-base/internal/auth/gate.h"
#include "qorv-base/internal/client/client.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/hubaccount/account.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/paths/paths.h"
#include "qorv-base/internal/selfexec/replace.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/store/store.h"
#include "qorv-base/internal/updater/updater.h"
#include "qorv-base/internal/vantrel/client.h"

namespace qorv::cmd {
namespace daemon {

namespace {

// The gate's sessions kept in the store.
class webSessions : public auth::SessionStore {
 public:
  explicit webSessions(store::Store& s) : store_(s) {}
  void SaveSession(const auth::StoredSession& s) override {
    store_.SaveWebSession(store::WebSession{s.ID, s.Username, s.CSRF, s.Secret, s.Expires});
  }
  void DeleteSession(const std::string& id) override { store_.DeleteWebSession(id); }
  std::vector<auth::StoredSession> Sessions(auth::TimePoint now) override {
    std::vector<auth::StoredSession> out;
    for (auto& w : store_.WebSessions(now)) out.push_back({w.id, w.username, w.csrf, w.secret, w.expires});
    return out;
  }

 private:
  store::Store& store_;
};

// The runner client as the web server sees it: the health answer's ping and the per-bot proxy.
class runnerView : public server::Pinger, public server::Forwarder {
 public:
  explicit runnerView(std::shared_ptr<vantrel::Client> c) : c_(std::move(c)) {}
  void Ping(const kit::Context& ctx) override { c_->Ping(ctx); }
  kit::http::Answer Forward(const kit::Context& ctx, const std::string& method, const std::string& path,
                            const std::string& rawQuery, std::shared_ptr<kit::http::BodyReader> body) override {
    return c_->Forward(ctx, method, path, rawQuery, std::move(body));
  }

 private:
  std::shared_ptr<vantrel::Client> c_;
};

// The crew service as the hub link's routes see it.
class crewBases : public server::BaseCrew {
 public:
  explicit crewBases(std::shared_ptr<crew::Service> s) : s_(std::move(s)) {}
  bool IsCoordinator(const std::string& crew, const std::string& bot) override { return s_->IsCoordinator(crew, bot); }
  std::string WorkDir(const std::string& crew, const std::string& bot) override { return s_->WorkDir(crew, bot); }
  void RecordToBase(const std::string& crew, const std::string& bot, const std::string& base,
                    const std::string& body) override {
    s_->RecordToBase(crew, bot, base, body);
  }
  std::pair<std::string, std::exception_ptr> ReceiveFromBase(const kit::Context& ctx, const std::string& base,
                                                             const std::string& body,
                                                             const std::vector<server::BaseFile>& files) override {
    try {
      return s_->ReceiveFromBase(ctx, base, body, files);
    } catch (...) {
      return {"", std::current_exception()};
    }
  }
  std::string SaveMailFiles(const std::string& crew, const std::string& bot, int64_t id,
                            const std::vector<server::BaseFile>& files) override {
    return s_->SaveMailFiles(crew, bot, id, files);
  }

 private:
  std::shared_ptr<crew::Service> s_;
};

// The process's own arguments, program path first.
std::vector<std::string> ownArgs() {
  std::vector<std::string> out{kit::os::Executable()};
  const auto& args = ProgramArgs();
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

void writePage(const std::string& path, const std::string& url, const std::string& key, const std::string& error,
               kit::Logger& log) {
  try {
    pageinfo::Write(path, url, key, error, ::getpid(), std::chrono::system_clock::now());
  } catch (const std::exception& e) {
    log.Printf("page file: {}", e.what());
  }
}

}  // namespace

// Restarts the running program in place; logs when that is impossible and goes on.
void reexec(kit::Logger& log) {
  std::string exe = kit::os::Executable(), real;
  if (!exe.empty() && kit::os::Realpath(exe, real) == 0) exe = real;
  try {
    if (exe.empty()) throw kit::Error("the program's own path is unknown");
    selfexec::Replace(exe, ownArgs());
  } catch (const std::exception& e) {
    log.Printf("restart: {}; restart the service by hand", e.what());
  }
}

}  // namespace daemon

namespace daemon {

Daemon::Daemon(Options o) : opt(std::move(o)) {}

Daemon::~Daemon() {
  kit::IgnoreFailure("a destructor has no one to tell", [&] { Stop(); });
}

void Daemon::openLog() {
  if (opt.log.empty()) return;
  logFd = kit::Fd(daemon::openLog(opt.log));
  ::dup2(logFd.get(), 2);
}

bool Daemon::Open() {
  // 1-2. Log file, endpoint and logger.
  openLog();
  endpoint = !opt.listen.empty() ? opt.listen : paths::ListenEndpoint();
  log = std::make_shared<kit::Logger>("qorv-base: ", 2);
  kit::DefaultLogger().SetPrefix("qorv-base: ");
  pagePath = paths::PageFile(endpoint);

  // 3. Single-instance turn.
  TurnDeps turn{
      .probe = [&] { return probeSocket(endpoint); },
      .findPage = [&](const kit::Context& ctx) { return pageinfo::Find(ctx, pagePath); },
      .writeError =
          [&](const std::string& e) {
            pageinfo::Write(pagePath, "", "", e, ::getpid(), std::chrono::system_clock::now());
          },
      .sleep = [](std::chrono::milliseconds d) { return kit::Context::Background().Sleep(d); },
  };
  if (takeTurn(turn, supervised(), *log)) return false;
  // 4. From here a failed start leaves its reason in the page file (Stop).
  opened = true;

  openStore();
  openCrews();
  // 9. Local socket.
  socket = server::Listen(endpoint);
  loadConfig();
  openPage();
  // 14. Signals.
  signals = std::make_unique<kit::SignalContext>(kit::Context::Background(), std::initializer_list<int>{SIGINT, SIGTERM});
  openServer();
  linkHub();
  serveListeners();

  // 27. The start-up pass, then the coordinator keeper.
  crews->Reconcile(signals->ctx());
  serving->Go("keep the coordinator running", [crews = crews, log = log](kit::Context ctx) {
    keepCoordinator([&] { crews->KeepCoordinatorsRunning(ctx); },
                    [&](std::chrono::seconds d) { return ctx.Sleep(d); }, *log);
  });
  return true;
}

void Daemon::openStore() {
  // 5. Store.
  dbPath = !opt.db.empty() ? paths::Abs(opt.db) : paths::Database();
  db = store::Store::Open(dbPath);
  // 6. Runner client.
  std::string runnerEndpoint = !opt.vantrel.empty() ? opt.vantrel : kit::os::Getenv("VANTREL_HOST");
  runner = vantrel::Client::Dial(runnerEndpoint);
}

void Daemon::openCrews() {
  // 7. Crew service.
  crews = crew::Service::New(db, crew::EngineOf(runner), endpoint, "", log, paths::BotsDir(),
                             crew::DefaultTempRoot(), "");
  // 8. Bots folder and the first crew.
  kit::MkdirAll(paths::BotsDir(), 0755);
  kit::os::Chmod(paths::BotsDir(), 0755);
  try {
    crews->EnsureCrew(opt.crew, paths::Home());
  } catch (const std::exception& e) {
    throw kit::Wrap("create the crew", e);
  }
}

void Daemon::loadConfig() {
  // 10-12. Configuration.
  if (!opt.config.empty()) {
    configPath = opt.config;
    required = true;
  } else if (!kit::os::Getenv("QORV_BASE_CONFIG").empty()) {
    configPath = kit::os::Getenv("QORV_BASE_CONFIG");
    required = true;
  } else {
    configPath = paths::ConfigFile();
  }
  cfg = config::Load(configPath, required);
  if (!cfg.hub) {
    log->Printf("not signed in to a hub; sign in from the page or run qorv-base login to reach this base from {}",
                defaultHub());
  }
  if (cfg.google.clientType == "web" && cfg.publicURL.empty()) {
    throw kit::Error("google.clientType web needs publicURL");
  }
}

void Daemon::openPage() {
  // 13. Page listener.
  std::function<std::unique_ptr<kit::net::Listener>(const std::string&)> listenWeb =
      [&](const std::string& a) { return server::ListenWeb(a, cfg.LoginEnabled()); };
  std::function<std::string(const std::unique_ptr<kit::net::Listener>&)> addressOf =
      [](const std::unique_ptr<kit::net::Listener>& l) { return l->Address(); };
  page = listenPage<std::unique_ptr<kit::net::Listener>>(
      opt.http, opt.httpGiven, listenWeb, addressOf,
      [](std::chrono::milliseconds d) { kit::Context::Background().Sleep(d); }, *log);
  pageAddress = page->Address();
}

void Daemon::openServer() {
  // 15-17. Web server, page key, sign-in gate.
  auto view = std::make_shared<runnerView>(runner);
  web = server::New(crews, view, log);
  web->UseForwarder(view);
  web->UseBaseCrew(std::make_shared<crewBases>(crews));
  pageKey = pageinfo::NewKey();
  web->UsePageKey(pageKey);
  auth::Settings gateSettings{cfg.username, cfg.passwordHash, cfg.trustedProxies, std::nullopt};
  if (cfg.hub) gateSettings.hub = auth::HubAccount{cfg.hub->url, cfg.hub->username, cfg.hub->key};
  auto gate = std::make_shared<auth::Gate>(gateSettings);
  try {
    gate->UseStore(std::make_shared<webSessions>(*db), [log = log](const std::string& line) { log->Print(line); });
  } catch (const std::exception& e) {
    log->Printf("web sessions: {}", e.what());
  }
  web->UseGate(gate);
  web->UsePublicURL(cfg.publicURL);
  web->UseShellOverHub(cfg.shellOverHub.value_or(true));
  web->UseSecretsOverHub(cfg.secretsOverHub.value_or(true));
  web->UseIntegrations(openIntegrations(cfg, dbPath, crews));
  // 20. Google connectors.
  web->UseConnectors(openConnectors(cfg, dbPath, pageAddress, crews, db));
  // 21. The Slack bridge; with a hub account its relay follows the account.
  slackBridge = startSlack(signals->ctx(), db, crews, log, cfg.hub);
  web->UseSlack(slackBridge);
  // 22. The updater, once the last update's old files are gone.
  updater::CleanUp(updater::SelfPath());
  auto updates = updater::Updater::New(cfg.hub ? cfg.hub->url : defaultHub(), std::string(BuildStamp()), cfg.Channel(),
                                       log, [crews = crews] { crews->Notify("update"); });
  updates->replace = [](const std::string& exe) { selfexec::Replace(exe, ownArgs()); };
  web->UseUpdater(updates, [configPath = configPath, required = required](const std::string& channel) {
    auto f = config::Load(configPath, required);
    f.updateChannel = channel == "stable" ? "" : channel;
    config::Save(configPath, f);
  });
  updateTasks = std::make_unique<kit::TaskGroup>(signals->ctx(), log.get());
  updateTasks->Go("update check", [updates](kit::Context ctx) { updates->Run(ctx); });
}

void Daemon::linkHub() {
  // 23. Not signed in: the page may sign the base in to the hub, then restart it.
  if (!cfg.hub) {
    web->UseHubSignIn(server::HubSignIn{
        .URL = defaultHub(),
        .Save =
            [configPath = configPath, required = required](const config::Hub& hub) {
              auto f = config::Load(configPath, required);
              f.hub = hub;
              config::Save(configPath, f);
            },
        .Restart = [log = log] { reexec(*log); },
    });
    return;
  }
  // 24. Signed in: the tunnel keeper, the account client and a one-time account check.
  auto account = std::make_shared<hubaccount::Account>();
  account->hub = *cfg.hub;
  web->UseHub(account);
  hubTasks = std::make_unique<kit::TaskGroup>(signals->ctx(), log.get());
  hubTasks->Go("tunnel", [hub = *cfg.hub, handler = web->TunnelHandler(), log = log](kit::Context ctx) {
    tunnel::Keep(ctx, hub.url, hub.key, handler, *log);
  });
  hubTasks->Go("hub account", [account, log = log](kit::Context ctx) {
    try {
      auto info = account->call(ctx, "GET", "/api/v1/me");
      std::string where = info.baseURL;
      if (info.main) where += " and " + info.mainURL;
      log->Printf("hub account {}, base {} at {}", info.username, kit::Quote(info.basename), where);
    } catch (const std::exception& e) {
      log->Printf("hub account: {}", e.what());
    }
  });
}

void Daemon::serveListeners() {
  // 25. Serve both listeners, each on its own task.
  errors = std::make_shared<kit::Queue<std::exception_ptr>>();
  serving = std::make_unique<kit::TaskGroup>(signals->ctx(), log.get());
  for (auto* l : {&socket, &page}) {
    std::shared_ptr<kit::net::Listener> listener(std::move(*l));
    serving->Go("serve " + listener->Address(), [web = web, listener, errors = errors](kit::Context ctx) {
      try {
        web->Serve(ctx, *listener);
        errors->Push(nullptr);
      } catch (...) {
        errors->Push(std::current_exception());
      }
    });
  }
  waitUntilAccepting(endpoint);
  writePage(pagePath, localURL(pageAddress), pageKey, "", *log);
  pageWritten = true;

  // 26.
  log->Printf("listening on {}", endpoint);
  log->Printf("web UI http://{}", pageAddress);
  if (cfg.LocalLogin()) {
    log->Printf("web login enabled for {}", cfg.username);
  } else if (cfg.hub) {
    log->Printf("web login with hub account {} at {}", cfg.hub->username, cfg.hub->url);
  }
  log->Printf("database {}", dbPath);
}

void Daemon::Serve() {
  // 28. A signal, or the first listener error.
  auto first = errors->Pop(signals->ctx());
  // A server that ended because the signal ended its context is no failure.
  if (signals->ctx().Done()) return;
  if (first && *first) std::rethrow_exception(*first);
  throw kit::Error("serving ended");
}

void Daemon::Stop(std::exception_ptr err) {
  if (stopped) return;
  stopped = true;
  // The servers' graceful shutdown lasts at most 5 s; what runs after it is logged, then waited
  // for, so that nothing is destroyed under a running task.
  constexpr auto grace = std::chrono::seconds(6);
  auto until = kit::Clock::now() + grace;
  std::vector<std::string> late;
  auto join = [&](kit::TaskGroup* g, kit::Clock::duration least) {
    if (!g) return;
    g->Cancel();
    auto left = std::max<kit::Clock::duration>(until - kit::Clock::now(), least);
    for (auto& label : g->Join(left)) late.push_back(label);
  };
  if (serving) serving->Cancel();
  if (hubTasks) hubTasks->Cancel();
  if (web) web->Stop();
  join(serving.get(), kit::Clock::duration::zero());
  join(hubTasks.get(), kit::Clock::duration::zero());
  join(updateTasks.get(), kit::Clock::duration::zero());
  if (slackBridge) {
    for (auto& label : slackBridge->Stop(std::max<kit::Clock::duration>(until - kit::Clock::now(), std::chrono::seconds(1))))
      late.push_back(label);
  }
  // The bots' watchers go once no request can start one any more.
  join(crews ? &crews->tasks() : nullptr, std::chrono::seconds(1));
  if (!late.empty() && log) log->Printf("still running at shutdown: {}", fmt::format("{}", fmt::join(late, ", ")));
  serving.reset();
  hubTasks.reset();
  updateTasks.reset();
  if (signals) signals->Release();
  for (auto* l : {&socket, &page}) {
    if (*l) kit::net::CloseQuietly(l->get());
  }
  if (db) db->Close();
  // A start that failed before its page file was written leaves its reason there, once the
  // socket is free.
  if (err && opened && !pageWritten && probeSocket(endpoint) == Probe::free)
    writePage(pagePath, "", "", kit::Message(err), *log);
  if (err && logFd) {
    kit::Logger stop("qorv-base: ", 2);
    stop.Printf("stopped: {}", kit::Message(err));
  }
}

}  // namespace daemon

using namespace daemon;

void daemonCommand(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("daemon");
  Options o;
  auto* dbFlag = fs.String("db", "", "SQLite database (default $QORV_BASE_DB, else ~/.qorv/db/qorv-base.db)");
  auto* listenFlag = fs.String("listen", "", "unix socket (default $XDG_RUNTIME_DIR/qorv-base.sock)");
  auto* vantrelFlag = fs.String("vantrel", "", "vantrel endpoint (default the account socket)");
  auto* httpFlag = fs.String("http", "127.0.0.1:3970",
                             "HTTP address for the operator UI. Left out, the next free port is used when it is "
                             "taken; given, it is that one or an error");
  auto* configFlag = fs.String("config", "", "config file (default $XDG_CONFIG_HOME/qorv-base/config.json)");
  auto* crewFlag = fs.String("crew", "main", "name of the one crew, made on first start");
  auto* logFlag = fs.String("log", "", "append the log to this file instead of stderr (the Windows task has no console)");
  fs.Parse(split.flags);
  if (!split.positionals.empty() || fs.NArg() > 0) throw kit::Error("daemon takes no arguments");
  o = Options{*dbFlag, *listenFlag, *vantrelFlag, *httpFlag, *configFlag, *crewFlag, *logFlag, fs.IsSet("http")};

  Daemon d(std::move(o));
  try {
    if (!d.Open()) return;
    d.Serve();
  } catch (...) {
    auto err = std::current_exception();
    d.Stop(err);
    throw;
  }
  d.Stop();
}

}  // namespace qorv::cmd

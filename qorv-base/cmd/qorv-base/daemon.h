#pragma once
// The pieces of `qorv-base daemon` that only the daemon uses: the log file, the single-instance
// turn, the page listener's port fallback and the page address.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/slack/manager.h"
#include "qorv-base/internal/config/config.h"

namespace kit {
class SignalContext;
template <class T>
class Queue;
}  // namespace kit
namespace kit::net {
class Listener;
}
namespace qorv::store {
class Store;
}
namespace qorv::vantrel {
class Client;
}
namespace qorv::crew {
class Service;
}
namespace qorv::config {
struct File;
}
namespace qorv::connector {
class Manager;
}
namespace qorv::integration {
class Manager;
}
namespace qorv::server {
class Server;
}

namespace qorv::cmd::daemon {

// The Google connectors, with the crew service as their grant table and the store as their
// mail queue; pageAddress is where a finished sign-in leads when there is no public address.
// The API integrations, with the crew service as their grant table and notice.
std::shared_ptr<integration::Manager> openIntegrations(const config::File& cfg, const std::string& dbPath,
                                                       std::shared_ptr<crew::Service> crews);
std::shared_ptr<connector::Manager> openConnectors(const config::File& cfg, const std::string& dbPath,
                                                   const std::string& pageAddress, std::shared_ptr<crew::Service> crews,
                                                   std::shared_ptr<store::Store> db);

// What `qorv-base daemon` was given.
struct Options {
  std::string db, listen, vantrel, http = "127.0.0.1:3970", config, crew = "main", log;
  bool httpGiven = false;
};

// The account's base while it runs. Members are declared in the order the start-up builds them,
// so they go in the reverse order: the tasks first, the store and the log file last.
class Daemon {
 public:
  explicit Daemon(Options o);
  // Stops what still runs.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Builds the base up to its page file and the start-up reconcile. False: another daemon
  // serves the account and this one gives way. Throws the start-up's failure.
  bool Open();
  // Serves until a signal (returns) or the first listener failure (throws it).
  void Serve();
  // Cancels every task, waits for the servers' graceful end and the other tasks, logs those that
  // are still running, and closes the listeners and the store. err is how the daemon ends: a
  // start that failed before its page file was written leaves the reason there. Again: nothing.
  void Stop(std::exception_ptr err = nullptr);

 private:
  void openLog();
  void openStore();
  void openCrews();
  void loadConfig();
  void openPage();
  void openServer();
  void linkHub();
  void serveListeners();

  Options opt;
  kit::Fd logFd;
  std::shared_ptr<kit::Logger> log;
  std::string endpoint, pagePath, pageKey, pageAddress, dbPath, configPath;
  bool required = false;   // the configuration was named, so it must exist
  bool opened = false;     // past the single-instance turn
  bool pageWritten = false;
  bool stopped = false;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<vantrel::Client> runner;
  std::shared_ptr<crew::Service> crews;
  std::unique_ptr<kit::net::Listener> socket;
  config::File cfg;
  std::unique_ptr<kit::net::Listener> page;
  std::unique_ptr<kit::SignalContext> signals;
  std::shared_ptr<server::Server> web;
  std::shared_ptr<slack::Manager> slackBridge;
  // How each listener's serving ended: none when stopped, else its failure; room for both.
  std::shared_ptr<kit::Queue<std::exception_ptr>> errors;
  // Last: they end before anything they use.
  std::unique_ptr<kit::TaskGroup> hubTasks, updateTasks, serving;
};

// The Slack bridge with its connections started; with a hub account its relay follows the hub's
// address and device key. Failures are logged.
std::shared_ptr<slack::Manager> startSlack(const kit::Context& life, std::shared_ptr<store::Store> db,
                                           std::shared_ptr<crew::Service> crews, std::shared_ptr<kit::Logger> log,
                                           const std::optional<config::Hub>& hub);

inline constexpr long long kLogRotateBytes = 20LL * 1024 * 1024;

// The fixed error of a socket that is held by something that does not answer as a daemon.
extern const char* const kHeldSocket;

// Opens the log for appending (folders 0700, file 0600), moving a file over 20 MiB aside to
// the same name plus ".old" first. Returns the descriptor; throws on folder or open errors.
int openLog(const std::string& path);

// True when a supervisor runs the process (the launcher, a systemd service, a launchd job).
bool supervised();

// The hub address when config.json names none.
std::string defaultHub();

enum class Probe { free = 0, live = 1, held = 2 };
// Who is on the account's socket; only unix:// endpoints take part.
Probe probeSocket(const std::string& endpoint);

// The single-instance turn. True: a live daemon serves the account and this one gives way.
// Throws the held-socket error when not supervised; a supervised daemon waits, probing every 3 s.
struct TurnDeps {
  std::function<Probe()> probe;
  std::function<std::string(const kit::Context&)> findPage;  // the running daemon's page; throws
  std::function<void(const std::string& error)> writeError;  // into page.json; throws
  std::function<bool(std::chrono::milliseconds)> sleep;      // false: stop waiting
};
bool takeTurn(const TurnDeps& deps, bool supervisedDaemon, kit::Logger& log);

// The page address published for a listener address: "http://host:port", with 127.0.0.1 for an
// unspecified host and brackets around an IPv6 host.
std::string localURL(const std::string& address);

// The fallback candidates for a page address that was taken: port+1 .. port+10 (not above
// 65535), then port 0. Throws when the address has no decimal port.
std::vector<std::string> fallbackAddresses(const std::string& address);

// Opens the page listener with ListenWeb, falling back to other ports unless --http was given.
template <class L>
L listenPage(const std::string& address, bool given, const std::function<L(const std::string&)>& listenWeb,
             const std::function<std::string(const L&)>& addressOf,
             const std::function<void(std::chrono::milliseconds)>& pause, kit::Logger& log) {
  std::exception_ptr first;
  try {
    return listenWeb(address);
  } catch (const std::exception&) {
    first = std::current_exception();
  }
  if (given) {
    throw kit::Wrap("the page's address " + address + ", given with --http, cannot be used", first);
  }
  for (int i = 0; i < 3; i++) {
    pause(std::chrono::milliseconds(300));
    std::optional<L> l;
    if (kit::IgnoreFailure("a port that a restart still holds is tried again; the first failure is the one reported",
                           [&] { l.emplace(listenWeb(address)); }))
      return std::move(*l);
  }
  std::vector<std::string> candidates;
  try {
    candidates = fallbackAddresses(address.empty() ? "127.0.0.1:3970" : address);
  } catch (const std::exception&) {
    std::rethrow_exception(first);
  }
  std::exception_ptr last;
  for (auto& c : candidates) {
    try {
      L l = listenWeb(c);
      log.Printf("{} is taken or not allowed ({}); the page is on {} instead", address.empty() ? "127.0.0.1:3970" : address,
                 kit::Message(first), addressOf(l));
      return l;
    } catch (const std::exception&) {
      last = std::current_exception();
    }
  }
  throw kit::Wrap("no port for the page: " + (address.empty() ? std::string("127.0.0.1:3970") : address) + ": " +
                      kit::Message(first) + "; the others, the last being",
                  last);
}

// Keeps every crew's coordinator running: a pass at once, then every 30 s; after a failure the
// wait is 30 s, doubled while under 600 s (so it settles at 960 s). wait sleeps for a delay and
// gives false when the context ended, which ends the loop.
void keepCoordinator(const std::function<void()>& keepRunning,
                     const std::function<bool(std::chrono::seconds)>& wait, kit::Logger& log);

// Waits (at most 2 s) until the unix socket of the endpoint accepts a connection.
void waitUntilAccepting(const std::string& endpoint);

}  // namespace qorv::cmd::daemon

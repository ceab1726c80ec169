// vantrel daemon: the engine behind the HTTP API on the runner's endpoint.
#include <csignal>
#include <cstdio>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/flags.h"
#include "vantrel/cmd/vantrel/commands.h"
#include "packages/kit/signal.h"
#include "vantrel/internal/api/endpoints.h"
#include "vantrel/internal/api/server.h"
#include "vantrel/internal/engine/manager.h"

namespace vantrel::cmd {

void DaemonCommand(const Args& args) {
  kit::FlagSet fs("daemon");
  auto host = fs.String("host", "", "daemon endpoint");
  auto state = fs.String("state", "", "state file");
  fs.Parse(args);
  // An interrupt, or the terminate signal that kill and service managers send, ends the daemon.
  kit::SignalContext signals(kit::Context(), {SIGINT, SIGTERM});
  std::string endpoint = api::ResolveHost(*host);
  auto listener = api::Listen(endpoint);
  std::string statePath = state->empty() ? api::DefaultStatePath() : *state;
  std::unique_ptr<kit::FileLock> stateLock;
  std::unique_ptr<engine::Manager> manager;
  try {
    // Two daemons on one state file would load the same sessions and overwrite each other.
    kit::MkdirAll(kit::Dir(statePath));
    std::string holder;
    stateLock = kit::TryLockFile(statePath + ".lock", endpoint, holder);
    if (!stateLock) {
      throw kit::Error("state file " + statePath + " is in use by the vantrel daemon on " +
                       (holder.empty() ? std::string("another endpoint") : holder));
    }
    manager = engine::Manager::NewManager(statePath);
  } catch (...) {
    kit::net::CloseQuietly(listener.get());
    throw;
  }
  WriteStderr("vantrel daemon listening on " + endpoint + "\n");
  std::exception_ptr failure;
  try {
    api::Serve(signals.ctx(), *listener, *manager);
  } catch (...) {
    failure = std::current_exception();
  }
  manager->Close();
  kit::net::CloseQuietly(listener.get());
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vantrel::cmd

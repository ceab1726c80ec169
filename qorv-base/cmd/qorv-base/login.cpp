// login: registers this base with the operator's hub account from a terminal.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/flags.h"
#include "packages/kit/format.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/os/system.h"
#include "packages/kit/os/terminal.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/daemon.h"
#include "qorv-base/cmd/qorv-base/flags.h"
#include "qorv-base/cmd/qorv-base/password.h"
#include "qorv-base/cmd/qorv-base/texts.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/hubaccount/account.h"
#include "qorv-base/internal/paths/paths.h"

namespace qorv::cmd {

namespace {

void say(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

std::string configPath(const std::string& flag) {
  if (!flag.empty()) return flag;
  if (auto env = kit::os::Getenv("QORV_BASE_CONFIG"); !env.empty()) return env;
  return paths::ConfigFile();
}

bool console() {
  bool echo;
  return kit::os::EchoOf(0, echo) == 0;
}

// The base's hub address pattern, for the --basename help.
std::string basePattern() {
  std::string_view domain = kBuiltinHub;
  if (domain.starts_with("https://")) domain.remove_prefix(8);
  return "https://USER-NAME." + std::string(domain);
}

// True when the daemon's socket answers within a second.
bool daemonRuns() {
  std::string endpoint = paths::ListenEndpoint();
  if (endpoint.rfind("unix://", 0) != 0) return false;
  try {
    auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(1));
    kit::net::DialUnix(ctx, endpoint.substr(7))->Shutdown();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void loginCommand(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("login");
  auto* hubFlag = fs.String("hub", "", "the hub (default $QORV_HUB_URL, else " + std::string(kBuiltinHub) + ")");
  auto* configFlag = fs.String("config", "", "config file");
  auto* nameFlag = fs.String("basename", "",
                             "this base's name in the account (default from the hostname); it answers at " + basePattern());
  auto* ifNeeded = fs.Bool("if-needed", false, "do nothing when already signed in");
  fs.Parse(split.flags);
  if (!split.positionals.empty() || fs.NArg() > 0)
    throw kit::Error("usage: qorv-base login [--hub URL] [--basename name] [--if-needed]");

  std::string path = configPath(*configFlag);
  config::File file = config::Load(path, false);
  if (*ifNeeded && file.hub) {
    out(fmt::format("already signed in to {} as {}\n", file.hub->url, file.hub->username));
    return;
  }
  if (!console()) {
    if (*ifNeeded) {
      say("not signed in to a hub; run qorv-base login in a terminal\n");
      return;
    }
    throw kit::Error("login needs a terminal");
  }
  std::string hub(kit::TrimSpace(*hubFlag));
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  if (hub.empty()) hub = file.hub ? file.hub->url : daemon::defaultHub();

  say(fmt::format("Sign in to {} (no account yet? create one at {}/signup)\n", hub, hub));
  say("Username or email: ");
  std::string login(kit::TrimSpace(readLine()));
  say("Password: ");
  std::string password = readSecretLine();
  say("\n");

  auto ctx = kit::Context::Background();
  auto probe = hubaccount::Register(ctx, hub, login, password, "");
  if (probe.status != 200) throw kit::Error(fmt::format("the hub answered HTTP {}: {}", probe.status, probe.reg.message));
  auto taken = probe.reg.taken.value_or(std::vector<std::string>{});
  if (!taken.empty()) {
    std::string names;
    for (auto& n : taken) names += (names.empty() ? "" : ", ") + n;
    say(fmt::format("Bases already in {}: {}\n", probe.reg.username, names));
  }
  std::string name(kit::TrimSpace(*nameFlag));
  if (name.empty()) {
    std::string suggestion = hubaccount::FreeName(hubaccount::SuggestBasename(hubaccount::HostName()), taken);
    say(fmt::format("Base name, lowercase letters and digits [{}]: ", suggestion));
    std::string answer;
    kit::IgnoreFailure("no answer takes the suggested name", [&] { answer = readLine(); });
    name = std::string(kit::TrimSpace(answer));
    if (name.empty()) name = suggestion;
  }
  for (;;) {
    auto r = hubaccount::Register(ctx, hub, login, password, name);
    if (r.status == 201 && !r.reg.key.empty()) {
      file.hub = config::Hub{hub, r.reg.username, r.reg.key, r.reg.deviceId};
      config::Save(path, file);
      out(fmt::format("signed in as {}, base {}; wrote {}\n", r.reg.username, kit::Quote(r.reg.basename), path));
      out(fmt::format("once the daemon runs, this base is at {}\n", r.reg.baseURL));
      if (r.reg.main) out(fmt::format("it is the account's main base, so also at {}\n", r.reg.mainURL));
      if (daemonRuns()) out("restart the daemon to use it: systemctl --user restart qorv-base\n");
      return;
    }
    if (r.status != 409 && r.status != 422)
      throw kit::Error(fmt::format("the hub answered HTTP {}: {}", r.status, r.reg.message));
    say(fmt::format("{}\nBase name: ", r.reg.message));
    name = std::string(kit::TrimSpace(readLine()));
  }
}

}  // namespace qorv::cmd

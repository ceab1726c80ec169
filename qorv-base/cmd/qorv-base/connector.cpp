// qorv-base connector: the outside connections, through the daemon.
#include <cstdio>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"
#include "qorv-base/internal/client/client.h"

namespace qorv::cmd {

namespace {

void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// A connector as the daemon reports it; authUrl only while a sign-in is under way.
struct connectorState {
  std::string name;
  bool connected = false;
  std::string authUrl;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &connectorState::name), kit::Field("connected", &connectorState::connected),
                 kit::Field("authUrl", &connectorState::authUrl)};
};

}  // namespace

void connectorCommand(const Args& args) {
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(180));
  auto c = dial();
  if (args.empty()) throw kit::Error("connector needs list, add, remove, grant, or revoke");
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") {
    if (!rest.empty()) throw kit::Error("usage: qorv-base connector list");
    auto raw = c.Connectors(ctx);
    std::string out;
    for (const auto& s : kit::FromJSON<std::vector<connectorState>>(raw.text))
      out += s.name + "\t" + (s.connected ? "connected" : "not connected") + "\n";
    print(out);
  } else if (sub == "add") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base connector add gmail|gdrive");
    auto raw = c.AddConnector(ctx, rest[0]);
    auto s = kit::FromJSON<connectorState>(raw.text);
    if (!s.connected || !s.authUrl.empty()) {
      print("Open this URL to connect " + rest[0] + ":\n" + s.authUrl + "\n");
    } else {
      print(s.name + " connected\n");
    }
  } else if (sub == "remove") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base connector remove gmail|gdrive");
    c.RemoveConnector(ctx, rest[0]);
    print(rest[0] + " removed\n");
  } else if (sub == "grant" || sub == "revoke") {
    if (rest.size() != 3) throw kit::Error("usage: qorv-base connector " + sub + " <crew> <agent> gmail|gdrive");
    bool grant = sub == "grant";
    c.GrantConnector(ctx, rest[0], rest[1], rest[2], grant);
    print(grant ? "granted " + rest[2] + " to " + rest[0] + "/" + rest[1] + "\n"
                : "revoked " + rest[2] + " from " + rest[0] + "/" + rest[1] + "\n");
  } else {
    throw kit::Error("unknown connector command " + kit::Quote(sub));
  }
}

}  // namespace qorv::cmd

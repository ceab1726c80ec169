#pragma once
// The tool layer: which tools a bot sees, and how a call reaches the daemon.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/client/client.h"

namespace qorv::mcp {

struct Items {
  std::string type;
  static constexpr auto jsonFields = std::tuple{kit::Field("type", &Items::type)};
};

struct Property {
  std::string description;
  std::optional<Items> items;  // lists only
  std::string type;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("description", &Property::description), kit::Field("items", &Property::items, kit::OmitEmpty),
                 kit::Field("type", &Property::type)};
};

struct Schema {
  std::map<std::string, Property> properties;
  std::vector<std::string> required;
  std::string type = "object";
  static constexpr auto jsonFields =
      std::tuple{kit::Field("properties", &Schema::properties), kit::Field("required", &Schema::required, kit::OmitEmpty),
                 kit::Field("type", &Schema::type)};
};

// An entry of tools/list. Members are declared in key order: answers are written sorted.
struct Tool {
  std::string description;
  Schema inputSchema;
  std::string name;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("description", &Tool::description), kit::Field("inputSchema", &Tool::inputSchema),
                 kit::Field("name", &Tool::name)};
};

// The groups, as their texts define them.
std::vector<Tool> allBotTools();
std::vector<Tool> coordinatorTools();
// The tools a connector grant adds; none for a name without a group.
std::vector<Tool> connectorTools(std::string_view connector);
std::vector<Tool> slackTools();

// What the calling bot sees now, in listing order.
std::vector<Tool> toolsFor(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                           const std::string& bot);

bool isCoordinator(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                   const std::string& bot);
std::vector<std::string> granted(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                                 const std::string& bot);
bool hasGrant(const kit::Context& ctx, const client::Client* daemon, const std::string& crew, const std::string& bot,
              std::string_view connector);

// Arguments as flat texts: a key is present only when the agent gave it (and not as null).
using Args = std::map<std::string, std::string>;
Args flatten(const kit::RawJSON& arguments);

// The whole of tools/call: the text for the model, or a throw with the error's text.
std::string callTool(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                     const std::string& bot, const kit::RawJSON& params);

// One call as the tools see it.
struct Call {
  const kit::Context& ctx;
  const client::Client& daemon;
  const std::string& crew;
  const std::string& bot;
  const std::string& tool;
  const Args& args;

  bool has(const std::string& name) const { return args.count(name) > 0; }
  // An absent argument reads as "".
  std::string arg(const std::string& name) const;
  std::string trimmed(const std::string& name) const;
  // The argument read with mailNumber, its name in front of an error.
  long long number(const std::string& name) const;
  // The daemon's JSON answer to a post on the bot's own route.
  std::string agentJSON(const std::string& path, const std::string& body = "{}") const;
};

// The tool's own code for every tool but the coordinator's; nullopt for a name it does not know.
std::optional<std::string> callBotTool(const Call& c);
// The coordinator's tools, after the role check; nullopt for a name it does not know.
std::optional<std::string> callCoordinatorToolBody(const Call& c);
bool isCoordinatorTool(std::string_view name);

// Answer shapes.
std::string indented(const std::string& raw);
std::string resultOf(const std::string& raw);
// A whole number of zero or more in floating-point syntax, cut to its whole part.
long long mailNumber(std::string_view text);

}  // namespace qorv::mcp

namespace qorv::mcp {
// The coordinator's tools for other bases and the hub mailbox; nullopt for another name.
std::optional<std::string> callBaseTool(const Call& c);
}  // namespace qorv::mcp

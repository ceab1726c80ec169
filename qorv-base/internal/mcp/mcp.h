#pragma once
// qorv-base mcp: the MCP server every bot's agent runs. It answers JSON-RPC on standard input
// and output and turns each tool call into a request to the daemon's /v1 API.
#include <optional>
#include <string>

#include "packages/kit/context.h"
#include "qorv-base/internal/client/client.h"
#include "qorv-base/internal/mcp/frame.h"

namespace qorv::mcp {

// Dials the daemon at $QORV_BASE_HOST and serves standard input and output for the bot named
// by $QORV_BASE_CREW and $QORV_BASE_AGENT. No error at a clean end of input.
void Run(const kit::Context& ctx);

// The loop over any input and output; daemon may be null (nothing to relay to).
void Serve(const kit::Context& ctx, Input& in, Output& out, const client::Client* daemon, const std::string& crew,
           const std::string& bot);

// The answer to one message, or nothing for a notification.
std::optional<std::string> dispatch(const kit::Context& ctx, const Frame& msg, const client::Client* daemon,
                                    const std::string& crew, const std::string& bot);

}  // namespace qorv::mcp

#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/internal/mcp/mcp.h"

namespace qorv::cmd {

// Words after "mcp" are ignored: agents start it with whatever their MCP lists hold.
void mcpCommand(const Args&) { mcp::Run(kit::Context::Background()); }

}  // namespace qorv::cmd

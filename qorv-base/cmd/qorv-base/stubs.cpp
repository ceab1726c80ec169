// Commands whose work is not built yet. Each one moves to its own file when it is built.
#include "packages/kit/error.h"
#include "qorv-base/cmd/qorv-base/commands.h"

namespace qorv::cmd {

void crewCommand(const Args&) { throw kit::Error("crew is not built yet"); }

void agentCommand(const Args&) { throw kit::Error("agent is not built yet"); }

void memoryCommand(const Args&) { throw kit::Error("memory is not built yet"); }


}  // namespace qorv::cmd

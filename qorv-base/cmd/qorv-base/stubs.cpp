// Commands whose work is not built yet. Each one moves to its own file when it is built.
#include "packages/kit/error.h"
#include "qorv-base/cmd/qorv-base/commands.h"

namespace qorv::cmd {

void loginCommand(const Args&) { throw kit::Error("login is not built yet"); }

}  // namespace qorv::cmd

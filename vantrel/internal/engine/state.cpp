// The state file that keeps instances across a restart of the daemon.
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine {

void Manager::saveLocked() {}

void Manager::restorePrevious() {}

}  // namespace vantrel::engine

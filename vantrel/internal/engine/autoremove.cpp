// Removing temporary instances once they are done, unused or stalled.
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine {

void Manager::reapAutoRemoved() {}

void Manager::sweepAutoRemoved(Time) {}

void Manager::removeIfFinished(const std::string&) {}

void Manager::autoStop(const std::string&, const std::string&) {}

}  // namespace vantrel::engine

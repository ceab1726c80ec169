#include "qorv-base/internal/selfexec/scheduled_task.h"

namespace qorv::selfexec {

// Services elsewhere are restarted by their own supervisor (systemd, launchd) or by hand.
std::unique_ptr<TaskScheduler> SystemTaskScheduler() { return nullptr; }

}  // namespace qorv::selfexec

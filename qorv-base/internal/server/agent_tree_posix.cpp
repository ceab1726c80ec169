#include "qorv-base/internal/server/agent_tree.h"

#include <signal.h>

#include <cerrno>

namespace qorv::server {

// Every agent program starts in a process group of its own, so the group is its tree.
bool endProcessTree(int pid) { return pid > 0 && (::kill(-pid, SIGKILL) == 0 || errno == ESRCH); }

}  // namespace qorv::server

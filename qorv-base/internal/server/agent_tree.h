#pragma once
// Ending an agent program with every process it started (agents leave children behind).

namespace qorv::server {

// Ends pid and its whole tree; false when that could not be done.
bool endProcessTree(int pid);

}  // namespace qorv::server

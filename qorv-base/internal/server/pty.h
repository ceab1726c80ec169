#pragma once
// A program on a pseudo-terminal of its own, for the page's terminals.
#include "packages/kit/proc/process.h"

namespace qorv::server {

struct PtyChild {
  int pid = -1;
  int master = -1;  // read and write the terminal through it
};

// Starts o on a new terminal of cols by rows; throws where the system has no pseudo-terminals.
PtyChild startOnPty(const kit::proc::Options& o, int cols, int rows);
void resizePty(const PtyChild& child, int cols, int rows);
// Kills the child and reaps it.
void endPtyChild(const PtyChild& child);

}  // namespace qorv::server

// This build has no pseudo-terminals on Windows: every terminal socket closes as it cannot attach.
#include "packages/kit/error.h"
#include "qorv-base/internal/server/pty.h"

namespace qorv::server {

PtyChild startOnPty(const kit::proc::Options&, int, int) {
  throw kit::Error("no pseudo-terminal facility on this system");
}

void resizePty(const PtyChild&, int, int) {}
void endPtyChild(const PtyChild&) {}

}  // namespace qorv::server

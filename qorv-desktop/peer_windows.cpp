#include "qorv-desktop/serve.h"

namespace qorv::desktop {

// A Windows socket carries no peer account; the socket lies in the account's own folder,
// which only the account may open.
bool SameUser(const kit::net::Conn&) { return true; }

}  // namespace qorv::desktop

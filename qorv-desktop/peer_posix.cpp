#include <unistd.h>

#include "qorv-desktop/serve.h"

namespace qorv::desktop {

bool SameUser(const kit::net::Conn& conn) {
  auto uid = conn.PeerUID();
  return uid && *uid == static_cast<uint32_t>(::getuid());
}

}  // namespace qorv::desktop

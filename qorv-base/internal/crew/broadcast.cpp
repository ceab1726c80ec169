#include "qorv-base/internal/crew/broadcast.h"

namespace qorv::crew {

Subscription watchers::Subscribe(const std::string& crew) {
  return b_.Subscribe(kBacklog, kit::Overflow::Drop,
                      [crew](const Update& u) { return crew.empty() || crew == u.crew; });
}

}  // namespace qorv::crew

#pragma once
// The hub's check of a user name and password, for a gate in hub mode.
#include <string>

#include "packages/kit/context.h"
#include "qorv-base/internal/auth/gate.h"

namespace qorv::auth {

// POST {url}/api/v1/verify with the device key, within 15 s.
HubVerdict VerifyWithHub(const kit::Context& ctx, const HubAccount& hub, const std::string& login,
                         const std::string& password);

}  // namespace qorv::auth

#pragma once
#include <memory>

#include "qorv-desktop/mcp.h"

namespace qorv::desktop {

// Standard input and output as raw byte streams (no text-mode translation).
std::unique_ptr<LineInput> StandardInput();
std::unique_ptr<LineOutput> StandardOutput();

}  // namespace qorv::desktop

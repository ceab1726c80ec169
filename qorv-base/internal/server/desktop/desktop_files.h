#pragma once
// The desktop viewer's embedded page (index.html) and its script (desktop.js).
#include <string_view>

namespace qorv::server::desktop {

std::string_view Page();
std::string_view Script();

}  // namespace qorv::server::desktop

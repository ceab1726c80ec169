#pragma once
#include <string_view>

namespace qorvwin {

// The setup page's template: "__LOGO__" and "__WORDS__" are put in by setupPage.
extern const std::string_view kSetupPageTemplate;

}  // namespace qorvwin

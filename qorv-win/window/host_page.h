#pragma once
#include <string_view>

namespace qorvwin::window {

// The page a browser opens at the host's address: it shows the window's document in a frame
// and relays the document's calls of bound names to the host.
extern const std::string_view kHostPage;
// The script put first into every document: the bound names as functions that return promises.
extern const std::string_view kBridgeScript;

}  // namespace qorvwin::window

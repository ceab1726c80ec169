#pragma once
// QORV_WINDOW_RECORD: a file that gets one JSON line per window action, for tests that watch
// what the wizard and the app window show.
#include <string>
#include <utility>
#include <vector>

namespace qorvwin::window {

// Appends {"op": op, name: value..., "at": Unix ms} when the variable names a file. Values are
// texts except width and height.
void Record(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace qorvwin::window

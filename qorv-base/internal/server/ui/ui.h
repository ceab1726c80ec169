#pragma once
// The embedded folder of the operator page: this note ("README.md") and the built "dist/...".
#include <span>
#include <string_view>

namespace qorv::server::ui {

struct File {
  std::string_view name;  // relative to the folder: "dist/index.html"
  std::string_view data;
};

// Every embedded file, sorted by name.
std::span<const File> Files();

}  // namespace qorv::server::ui

#pragma once
// Lexical path cleaning, as Go's path.Clean (and filepath.Clean with another separator): "."
// parts dropped, ".." resolved against the part before it (kept when nothing precedes it in a
// relative path, dropped at the root), repeated separators joined; "" gives ".".
#include <string>
#include <string_view>

namespace kit {

std::string CleanPath(std::string_view path, char sep = '/');

}  // namespace kit

#pragma once
// Lexical path cleaning, as Go's path.Clean (and filepath.Clean with another separator): "."
// parts dropped, ".." resolved against the part before it (kept when nothing precedes it in a
// relative path, dropped at the root), repeated separators joined; "" gives ".".
#include <string>
#include <string_view>

namespace kit {

std::string CleanPath(std::string_view path, char sep = '/');

// The characters that end a path element: Windows takes the backslash as well as the slash.
#ifdef _WIN32
inline constexpr std::string_view PathSeparators = "/\\";
#else
inline constexpr std::string_view PathSeparators = "/";
#endif

// Whether path names a place without a working folder to start from: "/x", and on Windows also
// "C:\x", "C:/x" and "\\server\share".
bool IsAbsPath(std::string_view path);

}  // namespace kit

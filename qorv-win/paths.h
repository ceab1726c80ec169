#pragma once
// Paths of the install: native ones for the engine (backslashes on Windows, slashes here) and
// Windows ones for what a person types into the wizard.
#include <initializer_list>
#include <string>
#include <string_view>

namespace qorvwin {

#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

// Joins elements with the native separator (empty elements are skipped), without cleaning.
std::string Join(std::initializer_list<std::string_view> parts);
// The lexical clean form of a native path: repeated separators joined, "." and ".." resolved.
std::string Clean(std::string_view path);
// The folder part and the last element of a native path.
std::string DirOf(std::string_view path);
std::string BaseOf(std::string_view path);
bool IsAbs(std::string_view path);
// The absolute form of a native path against the working folder.
std::string Absolute(const std::string& path);
// Whether two native paths name the same file: compared clean and without regard to case.
bool samePath(std::string_view a, std::string_view b);

// Windows rules, whatever system runs: a drive letter with a backslash or a network share is
// absolute, and the clean form keeps a drive's root ("C:\").
bool IsAbsWindows(std::string_view path);
std::string CleanWindows(std::string_view path);

}  // namespace qorvwin

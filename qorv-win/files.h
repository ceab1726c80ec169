#pragma once
// File operations of the installer on native UTF-8 paths, through std::filesystem so that the
// same code builds for Windows. Errors are kit::Error in Go's wording ("open PATH: ...").
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qorvwin {

std::filesystem::path fsPath(std::string_view utf8);
std::string fsString(const std::filesystem::path& p);
[[noreturn]] void throwFS(const std::string& op, const std::string& path, const std::error_code& ec);

// Creates the folder and its parents with mode (no effect on Windows).
void makeDirs(const std::string& path, unsigned mode = 0755);
// Writes the whole file with mode. Here it replaces the old one at once (a missing folder is
// made), so a reader sees the old content or the new; on Windows it is truncated and written.
void writeFile(const std::string& path, std::string_view data, unsigned mode);
// Writes a new file that must not exist yet (never following a link that is in its place).
void writeNewFile(const std::string& path, std::string_view data, unsigned mode);
// Appends to the file, creating it with mode.
void appendFile(const std::string& path, std::string_view data, unsigned mode);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Removes a file or an empty folder; errors are ignored.
void removeQuietly(const std::string& path);
// Removes a folder with all its contents; errors are ignored.
void removeTree(const std::string& path);
// The size of a file, or -1 when it cannot be examined.
int64_t fileSize(const std::string& path);

}  // namespace qorvwin

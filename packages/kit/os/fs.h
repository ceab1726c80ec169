#pragma once
// The file-system calls whose meaning differs between the systems, in POSIX's meaning on both.
#include <string>

namespace kit::os {

// Renames from to to, replacing a file that is there (Windows' own rename refuses to). 0, or the
// errno value of the failure.
int Rename(const std::string& from, const std::string& to);

}  // namespace kit::os

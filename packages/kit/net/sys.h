#pragma once
// Error texts of system calls inside the net and http folders.
#include <string>

#include "packages/kit/error.h"

namespace kit::net {

// strerror's text with Go's lower-case first letter ("connection refused").
std::string ErrnoText(int e);
// what + ": " + the errno text, with a kind for the errors callers test.
Error SysError(const std::string& what, int e);

}  // namespace kit::net

#pragma once
// Error texts of system calls inside the net and http folders.
#include <string>

#include "packages/kit/error.h"

namespace kit::net {

// what + ": " + kit::ErrnoText (the errno text, "connection refused"), with a kind for the errors callers test.
Error SysError(const std::string& what, int e);

}  // namespace kit::net

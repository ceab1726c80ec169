#include <cerrno>
#include <cstdio>

#include "packages/kit/os/fs.h"

namespace kit::os {

int Rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

}  // namespace kit::os

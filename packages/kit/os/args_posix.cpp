#include "packages/kit/os/args.h"

namespace kit::os {

std::vector<std::string> Args(int argc, char** argv) { return std::vector<std::string>(argv + (argc > 0), argv + argc); }

}  // namespace kit::os

#pragma once
// The program's own command line.
#include <string>
#include <vector>

namespace kit::os {

// The arguments after the program's name, in UTF-8. Windows hands main them in the ANSI code
// page, where text of other scripts is lost, so there they are read from the UTF-16 command line.
std::vector<std::string> Args(int argc, char** argv);

}  // namespace kit::os

#pragma once
// Reading a password from the console without echo.
#include <string>

namespace qorv::cmd {

// Asks for the password on the console (twice when confirm), checks the two match and that it
// has at least 8 bytes. Throws "password prompt needs a terminal" when standard input is no
// console, before printing anything.
std::string promptPassword(bool confirm);

// One line of standard input without its line end; throws "EOF" when nothing came before the end.
std::string readLine();

// One line read from the console with echo off; throws when standard input is no console.
std::string readSecretLine();

}  // namespace qorv::cmd

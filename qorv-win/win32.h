#pragma once
// The installer's own Windows start-up pieces.
#include "qorv-win/wide.h"

namespace qorvwin::win32 {

// Points the standard streams at the console of the program that started us, when it has one.
void attachConsole();

}  // namespace qorvwin::win32

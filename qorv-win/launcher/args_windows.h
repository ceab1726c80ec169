#pragma once
// The launcher's command line on Windows.
#include "qorv-win/wide.h"

namespace quorvelrun {
using qorvwin::win32::commandLineArgs;
}

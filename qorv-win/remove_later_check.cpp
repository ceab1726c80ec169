// Run on Windows (or under Wine) by the tests: hands the folder named on the command line to
// the delayed removal and ends, as the uninstaller does.
#include <cstdio>

#include "qorv-win/system.h"
#include "qorv-win/wide.h"

int main() {
  auto args = qorvwin::win32::commandLineArgs();
  if (args.size() != 1) return 2;
  try {
    qorvwin::NewSystem()->removeLater(args[0]);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  return 0;
}

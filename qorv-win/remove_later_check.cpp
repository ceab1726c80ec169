// Run on Windows (or under Wine) by the tests: hands the folder named on the command line to
// the delayed removal, then stays until the remover in it is gone (at most a minute): under Wine
// a hidden child can end together with a parent that has already gone.
#include <cstdio>

#include "qorv-win/system.h"
#include "qorv-win/wide.h"

int main() {
  auto args = qorvwin::win32::commandLineArgs();
  if (args.size() != 1) return 2;
  try {
    qorvwin::NewSystem()->removeLater(args[0]);
    auto remover = qorvwin::win32::wide(args[0] + "\\Quorvel-remove.exe");
    for (int i = 0; i < 300 && GetFileAttributesW(remover.c_str()) != INVALID_FILE_ATTRIBUTES; i++) Sleep(200);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  return 0;
}

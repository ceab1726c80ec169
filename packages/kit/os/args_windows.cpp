#include "packages/kit/os/args.h"
#include "packages/kit/os/win.h"

#include <shellapi.h>

namespace kit::os {

std::vector<std::string> Args(int, char**) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; w && i < n; i++) out.push_back(Utf8(w[i]));
  if (w) LocalFree(w);
  return out;
}

}  // namespace kit::os

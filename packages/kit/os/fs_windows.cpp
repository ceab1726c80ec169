#include "packages/kit/os/fs.h"
#include "packages/kit/os/win.h"

namespace kit::os {

int Rename(const std::string& from, const std::string& to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoOf(GetLastError());
}

}  // namespace kit::os

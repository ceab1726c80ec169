#include <cerrno>

#include "packages/kit/os/fs.h"
#include "packages/kit/os/win.h"

namespace kit::os {

int Rename(const std::string& from, const std::string& to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = ErrnoOf(GetLastError());
  return -1;
}

int Unlink(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return 0;
  errno = ErrnoOf(GetLastError());
  return -1;
}

}  // namespace kit::os

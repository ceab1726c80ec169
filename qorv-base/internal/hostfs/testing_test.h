#pragma once
// Helpers of this folder's tests.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"

namespace qorv::hostfs::testing {

// Writes a file, making its folders first.
inline void put(const std::string& path, std::string_view data) {
  kit::MkdirAll(kit::Dir(path), 0755);
  kit::Fd fd(kit::os::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!fd) throw kit::SysError("open", path, errno);
  kit::WriteAll(fd.get(), data, path);
}

}  // namespace qorv::hostfs::testing

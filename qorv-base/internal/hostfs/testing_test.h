#pragma once
// Helpers of this folder's tests.
#include <fstream>
#include <string>
#include <string_view>

#include "packages/kit/files.h"

namespace qorv::hostfs::testing {

// Writes a file, making its folders first.
inline void put(const std::string& path, std::string_view data) {
  kit::MkdirAll(kit::Dir(path), 0755);
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace qorv::hostfs::testing

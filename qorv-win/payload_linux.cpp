// Here the payload is the folder "payload" beside the installer, which the build fills with its
// own programs.
#include <filesystem>

#include "packages/kit/error.h"
#include "qorv-win/engine.h"
#include "qorv-win/files.h"
#include "qorv-win/paths.h"

namespace qorvwin {

std::string payloadFile(const std::string& name) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto path = Join({DirOf(self.string()), "payload", name});
  if (ec || !fileExists(path)) throw kit::Error("this installer was built without " + name, kit::ErrorKind::NotFound);
  return readFile(path);
}

}  // namespace qorvwin

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "qorv-base/internal/vantrel/identity.h"

namespace qorv::vantrel {

Identity CurrentIdentity() {
  Identity id;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // HOME first, as every other home-folder lookup of the system takes it.
  if (const char* h = std::getenv("HOME")) id.home = h;
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    if (found->pw_name) id.name = found->pw_name;
    if (found->pw_dir && id.home.empty()) id.home = found->pw_dir;
  }
  if (id.name.empty()) {
    if (const char* u = std::getenv("USER")) id.name = u;
  }
  return id;
}

}  // namespace qorv::vantrel

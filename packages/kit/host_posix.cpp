#include <unistd.h>

#include "packages/kit/host.h"

namespace kit {

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace kit

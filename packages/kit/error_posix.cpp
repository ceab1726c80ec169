#include <cstring>
#include <string>

namespace kit {

std::string systemErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace kit

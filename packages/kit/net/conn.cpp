#include <cerrno>
#include <cstring>

#include "packages/kit/error.h"
#include "packages/kit/net/conn.h"
#include "packages/kit/net/sys.h"
#include "packages/kit/task.h"

namespace kit::net {

void Conn::WriteAll(const void* data, size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    size_t k = WriteSome(p, n);
    p += k;
    n -= k;
  }
}

void CloseQuietly(Listener* l) noexcept {
  if (!l) return;
  IgnoreFailure("closing quietly is what the caller asked for", [&] { l->Close(); });
}

Error SysError(const std::string& what, int e) {
  ErrorKind k = ErrorKind::None;
  if (e == ENOENT) k = ErrorKind::NotFound;
  if (e == EACCES || e == EPERM) k = ErrorKind::Permission;
  if (e == EAGAIN || e == ETIMEDOUT) k = ErrorKind::Timeout;
  return Error(what + ": " + ErrnoText(e), k);
}

}  // namespace kit::net

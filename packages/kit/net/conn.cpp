#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/net/conn.h"
#include "packages/kit/net/socket.h"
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

bool ProbeUnix(const std::string& path, std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  try {
    DialUnix(ctx, path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Error SysError(const std::string& what, int e) {
  ErrorKind k = ErrorKind::None;
  if (e == ENOENT) k = ErrorKind::NotFound;
  if (e == EACCES || e == EPERM) k = ErrorKind::Permission;
  if (e == EAGAIN || e == ETIMEDOUT) k = ErrorKind::Timeout;
  return Error(what + ": " + ErrnoText(e), k);
}

std::pair<std::string, std::string> SplitHostPort(std::string_view hp) {
  auto fail = [&](const char* why) -> Error {
    return Error(fmt::format("address {}: {}", hp, why), ErrorKind::Invalid);
  };
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) throw fail("missing port in address");
  std::string_view host;
  size_t j = 0, k = 0;
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) throw fail("missing ']' in address");
    if (end + 1 == hp.size()) throw fail("missing port in address");
    if (end + 1 != i) {
      if (hp[end + 1] == ':') throw fail("too many colons in address");
      throw fail("missing port in address");
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) throw fail("too many colons in address");
  }
  if (hp.substr(j).find('[') != std::string_view::npos) throw fail("unexpected '[' in address");
  if (hp.substr(k).find(']') != std::string_view::npos) throw fail("unexpected ']' in address");
  return {std::string(host), std::string(hp.substr(i + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace kit::net

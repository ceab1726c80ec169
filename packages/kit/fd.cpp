#include "packages/kit/fd.h"

#include <unistd.h>

#include "packages/kit/error.h"

namespace kit {

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Fd::Close() noexcept {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close fails, so a retry could close someone else's.
  int r = ::close(release());
  return r == 0 || errno == EINTR ? 0 : errno;
}

ssize_t ReadSome(int fd, void* buf, size_t n) noexcept {
  return RetryEINTR([&] { return ::read(fd, buf, n); });
}

ssize_t WriteSome(int fd, const void* buf, size_t n) noexcept {
  return RetryEINTR([&] { return ::write(fd, buf, n); });
}

void WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = WriteSome(fd, data.data(), data.size());
    if (n < 0) throw SysError("write", name, errno);
    data.remove_prefix(size_t(n));
  }
}

std::string ReadAll(int fd, const std::string& name, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n < 0) throw SysError("read", name, errno);
    if (n == 0) return out;
    if (out.size() + size_t(n) > limit) {
      throw Error("read " + name + ": longer than " + std::to_string(limit) + " bytes", ErrorKind::Invalid);
    }
    out.append(buf, size_t(n));
  }
}

}  // namespace kit

#pragma once
// File descriptors: one owner that closes, and reads and writes that ride out EINTR.
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kit {

// Owns one descriptor and closes it when it goes; -1 owns nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes what it holds (a close error is lost: use Close where it matters) and takes fd.
  void reset(int fd = -1) noexcept;
  // Closes and reports close's errno (0 when it succeeded or nothing was held). The descriptor
  // is gone either way: close is never retried.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

// Calls fn again while it fails with EINTR; gives its last result (errno holds its failure).
template <class F>
auto RetryEINTR(F fn) -> decltype(fn()) {
  for (;;) {
    auto r = fn();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

// One read or write, retried on EINTR: the count, 0 at the end, or -1 with errno.
ssize_t ReadSome(int fd, void* buf, size_t n) noexcept;
ssize_t WriteSome(int fd, const void* buf, size_t n) noexcept;

// Writes all of data. Throws kit::Error "write NAME: ..." (name says what fd is).
void WriteAll(int fd, std::string_view data, const std::string& name);
// Reads to the end. More than limit bytes throw "read NAME: ... longer than N bytes"; a failed
// read throws "read NAME: ...".
std::string ReadAll(int fd, const std::string& name, size_t limit = SIZE_MAX);

}  // namespace kit

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "packages/kit/fd.h"
#include "qorv-base/internal/selfexec/relaunch.h"

namespace qorv::selfexec {

namespace {

// The old process is not our child, so it cannot be waited for; a pidfd reports its end
// (a zombie counts as ended), and where there is none, the id is probed now and then.
bool waitByProbing(pid_t pid, kit::Clock::time_point until, const kit::Context& ctx) {
  using namespace std::chrono_literals;
  while (::kill(pid, 0) == 0 || errno == EPERM) {
    auto left = until - kit::Clock::now();
    if (left <= kit::Clock::duration::zero()) return false;
    if (!ctx.Sleep(std::min<kit::Clock::duration>(left, 50ms))) return false;
  }
  return true;
}

}  // namespace

bool WaitForExit(int64_t id, kit::Clock::duration limit, const kit::Context& ctx) {
  using namespace std::chrono;
  if (id <= 0 || id > INT_MAX) return true;  // no such process can exist
  auto pid = pid_t(id);
  auto until = kit::Clock::now() + limit;
#ifdef SYS_pidfd_open
  kit::Fd fd(int(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) {
    if (errno == ESRCH) return true;
    return waitByProbing(pid, until, ctx);
  }
  // Wake the poll when the context ends by polling in short slices.
  for (;;) {
    auto left = duration_cast<milliseconds>(until - kit::Clock::now()).count();
    if (left <= 0 || ctx.Done()) return false;
    pollfd p{fd.get(), POLLIN, 0};
    int r = kit::RetryEINTR([&] { return ::poll(&p, 1, int(std::min<long long>(left, 100))); });
    if (r > 0) return true;
    if (r < 0) return waitByProbing(pid, until, ctx);
  }
#else
  return waitByProbing(pid, until, ctx);
#endif
}

}  // namespace qorv::selfexec

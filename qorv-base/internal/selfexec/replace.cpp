#include "qorv-base/internal/selfexec/replace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "packages/kit/os/system.h"

namespace qorv::selfexec {

namespace {

[[noreturn]] void endNow(int status) {
  // No clean-up of the daemon may run: the new process takes over its socket and store.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void Replace(const std::string& exe, const std::vector<std::string>& args) {
  if (!kit::os::Getenv("QORV_LAUNCHER").empty()) endNow(RestartStatus);

  std::vector<std::string> copy{"__relaunch", std::to_string(::getpid()), "--"};
  if (!args.empty()) copy.insert(copy.end(), args.begin() + 1, args.end());
  try {
    detail::StartDetached(exe, copy, true);
  } catch (const std::exception&) {
    // A job that forbids breaking away refuses the first attempt; the copy then stays in it.
    detail::StartDetached(exe, copy, false);
  }
  endNow(0);
}

}  // namespace qorv::selfexec

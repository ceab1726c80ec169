#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "packages/kit/files.h"
#include "qorv-base/internal/server/pty.h"

namespace qorv::server {

PtyChild startOnPty(const kit::proc::Options& o, int cols, int rows) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) throw kit::SysError("open", "pseudo-terminal", errno);
  char slave[256];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, slave, sizeof slave) != 0) {
    int e = errno;
    ::close(m);
    throw kit::SysError("prepare", "pseudo-terminal", e);
  }
  if (cols > 0 && rows > 0 && cols <= 1000 && rows <= 500) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(m, TIOCSWINSZ, &ws);
  }
  // Everything the child touches is made before the fork: only async-signal-safe calls after it.
  std::vector<std::string> argStore{o.program};
  argStore.insert(argStore.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = o.env ? *o.env : kit::proc::Environ();
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* dir = o.dir.empty() ? nullptr : o.dir.c_str();
  const char* program = o.program.c_str();

  int pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(m);
    throw kit::SysError("fork", o.program, e);
  }
  if (pid == 0) {
    ::setsid();
    int s = ::open(slave, O_RDWR);
    if (s < 0) ::_exit(127);
    ::ioctl(s, TIOCSCTTY, 0);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    if (s > 2) ::close(s);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (dir && ::chdir(dir) != 0) ::_exit(127);
    ::execve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  return PtyChild{pid, m};
}

void resizePty(const PtyChild& child, int cols, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(child.master, TIOCSWINSZ, &size);
}

void endPtyChild(const PtyChild& child) {
  ::kill(child.pid, SIGKILL);
  int status;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace qorv::server

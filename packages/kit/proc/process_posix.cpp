#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/task.h"
#include "packages/kit/format.h"
#include "packages/kit/proc/lookup.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/proc/start.h"

extern char** environ;

namespace kit::proc {

namespace {

void ignoreSigpipe() {
  static std::once_flag once;
  // A child that closes its input must give a write error, not end the whole program.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setSize(int fd, TerminalSize size) {
  winsize w{};
  w.ws_col = static_cast<unsigned short>(size.cols);
  w.ws_row = static_cast<unsigned short>(size.rows);
  if (::ioctl(fd, TIOCSWINSZ, &w) != 0) throw Error("resize terminal: " + ErrnoText(errno));
}

// The controlling side of a new pseudo-terminal and the path of the child's side.
std::pair<int, std::string> openTerminal(TerminalSize size) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) throw Error("open pseudo-terminal: " + ErrnoText(errno));
  char name[256];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    int e = errno;
    ::close(m);
    throw Error("prepare pseudo-terminal: " + ErrnoText(e));
  }
  if (size.cols > 0 && size.rows > 0) {
    try {
      setSize(m, size);
    } catch (...) {
      ::close(m);
      throw;
    }
  }
  return {m, name};
}

}  // namespace

// ---- Pipe

void Pipe::CancelRead() {
  std::lock_guard g(mu_);
  cancelled_ = true;
  if (wake_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto r = ::write(wake_[1], &b, 1);
  }
}

size_t Pipe::Read(char* buf, size_t n) {
  int fd, wake;
  {
    std::lock_guard g(mu_);
    if (cancelled_ || fd_ < 0) return 0;
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    fd = fd_;
    wake = wake_[0];
  }
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (RetryEINTR([&] { return ::poll(fds, wake >= 0 ? 2 : 1, -1); }) < 0) return 0;
    if (wake >= 0 && (fds[1].revents & POLLIN)) return 0;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      ssize_t got = ReadSome(fd, buf, n);
      if (got < 0) {
        if (errno == EAGAIN) continue;
        return 0;
      }
      return static_cast<size_t>(got);
    }
  }
}

void Pipe::Write(std::string_view data) {
  while (!data.empty()) {
    int fd;
    {
      std::lock_guard g(mu_);
      fd = fd_;
    }
    if (fd < 0) throw Error("write: file already closed", ErrorKind::Closed);
    ssize_t n = WriteSome(fd, data.data(), data.size());
    if (n < 0) throw Error("write: " + ErrnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// ---- Process

namespace detail {

std::string SignalText(int sig) {
  const char* t = ::strsignal(sig);
  std::string s = t ? t : "signal " + std::to_string(sig);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace detail

std::unique_ptr<Process> Process::Start(const Options& opts) {
  ignoreSigpipe();
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const auto streams = detail::StreamsOf(opts);
  const bool onTerminal = streams.terminal, pipeIn = streams.in, pipeOut = streams.out, pipeErr = streams.err;
  int master = -1;
  std::string terminalPath;
  auto closeAll = [&] {
    for (int* p : {in, out, err}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    closeFd(master);
  };
  if ((pipeIn && ::pipe2(in, O_CLOEXEC) != 0) || (pipeOut && ::pipe2(out, O_CLOEXEC) != 0) ||
      (pipeErr && ::pipe2(err, O_CLOEXEC) != 0)) {
    int e = errno;
    closeAll();
    throw Error("pipe: " + ErrnoText(e));
  }
  if (onTerminal) std::tie(master, terminalPath) = openTerminal(*opts.terminal);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (onTerminal) {
    // Opened after the child's setsid (which posix_spawn does before the file actions), so the
    // terminal becomes its controlling one and resizes reach it as SIGWINCH.
    posix_spawn_file_actions_addopen(&fa, 0, terminalPath.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
  }
  if (pipeIn) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (pipeOut) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (streams.joined) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  else if (pipeErr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  else if (streams.nullErr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str());
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (opts.newGroup || onTerminal) flags |= POSIX_SPAWN_SETSID;
  sigset_t def, mask;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  if (onTerminal)
    for (int sig : {SIGHUP, SIGQUIT, SIGCHLD, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&def, sig);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argStore = detail::ArgvOf(opts);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore = opts.env ? *opts.env : Environ();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    closeAll();
    throw detail::StartFailed(opts, rc == ENOENT, ErrnoText(rc));
  }

  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->group_ = opts.newGroup || onTerminal;
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  detail::AdoptEnds(*p, streams, in[1], out[0], err[0], std::exchange(master, -1));
  p->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return p;
}

Process::~Process() {
  if (pid_ > 0 && !Exited()) {
    Kill();
    kit::IgnoreFailure("killed: reaping it is all that is left", [&] { Wait(kit::Context::Background()); });
  }
  closeFd(pidfd_);
}

bool Process::reapNoHang() {
  int st = 0;
  pid_t r = RetryEINTR([&] { return ::waitpid(pid_, &st, WNOHANG); });
  if (r == 0) return false;
  ExitStatus s;
  if (r == pid_) {
    if (WIFEXITED(st)) {
      s.exited = true;
      s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      s.code = WTERMSIG(st);
    }
  } else {
    // Reaped elsewhere (ECHILD): nothing more can be learnt.
    s.exited = true;
    s.code = -1;
  }
  std::lock_guard g(mu_);
  status_ = s;
  return true;
}

ExitStatus Process::Wait(const kit::Context& ctx) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (status_) return *status_;
    if (!waiting_) break;
    if (!ctx.Wait(lk, cv_, [&] { return status_.has_value() || !waiting_; })) throw ctx.AsError();
  }
  waiting_ = true;
  lk.unlock();

  auto finish = [&] {
    std::lock_guard g(mu_);
    waiting_ = false;
    cv_.notify_all();
  };
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto reg = ctx.OnCancel([wake] {
    uint64_t one = 1;
    if (wake >= 0) [[maybe_unused]] auto r = ::write(wake, &one, sizeof one);
  });
  bool done = false;
  while (!done) {
    if (reapNoHang()) {
      done = true;
      break;
    }
    if (ctx.Done()) break;
    if (pidfd_ >= 0 && wake >= 0) {
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake, POLLIN, 0}};
      if (RetryEINTR([&] { return ::poll(fds, 2, -1); }) < 0) ctx.Sleep(std::chrono::milliseconds(5));
    } else {
      ctx.Sleep(std::chrono::milliseconds(5));
    }
  }
  reg.reset();
  if (wake >= 0) ::close(wake);
  finish();
  if (!done) throw ctx.AsError();
  std::lock_guard g(mu_);
  return *status_;
}

void Process::Resize(TerminalSize size) {
  if (!terminal_.IsOpen()) throw Error("resize: the process has no terminal", ErrorKind::Invalid);
  setSize(terminal_.Fd(), size);
}

void Process::Kill() { Signal(SIGKILL); }

void Process::Signal(int sig) {
  if (pid_ <= 0) return;
  if (group_) {
    ::kill(-pid_, sig);
    return;
  }
  if (!Exited()) ::kill(pid_, sig);
}

void Process::StopTree(const kit::Context& ctx, std::chrono::milliseconds grace) {
  if (!Exited()) {
    Signal(SIGTERM);
    auto [graceCtx, cancel] = kit::WithTimeout(ctx, grace);
    try {
      Wait(graceCtx);
    } catch (const Error&) {
      ctx.Check();
    }
  }
  // Descendants that outlived the child go too.
  Signal(SIGKILL);
  Wait(ctx);
}

// ---- lookup and environment

namespace {
bool isRegular(const std::string& path, bool needExec) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (needExec) return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
  return true;
}

detail::Finder regular(bool needExec) {
  return [needExec](const std::string& p) { return isRegular(p, needExec) ? p : std::string(); };
}

}  // namespace

std::string FindInPath(const std::string& name, const std::string& pathList) {
  return detail::SearchList(name, pathList, ':', '/', regular(false));
}

std::string LookPath(const std::string& name) {
  return detail::LookPath(name, name.find('/') != std::string::npos, regular(true), ':', '/', regular(true),
                          ErrnoText(ENOENT), "$PATH");
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace kit::proc

// The process layer's parts that are the same on every system; process_posix.cpp and
// process_windows.cpp start, wait for and end the children.
#include "packages/kit/proc/process.h"

#include <unistd.h>

#include <cerrno>

#include "packages/kit/os/fs.h"
#include "packages/kit/proc/start.h"

namespace kit::proc {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- Pipe

Pipe::Pipe(int fd) : fd_(fd) {}

Pipe::~Pipe() {
  Close();
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

void Pipe::Adopt(int fd) {
  std::lock_guard g(mu_);
  closeFd(fd_);
  fd_ = fd;
  cancelled_ = false;
}

bool Pipe::IsOpen() const {
  std::lock_guard g(mu_);
  return fd_ >= 0;
}

void Pipe::Close() {
  std::lock_guard g(mu_);
  closeFd(fd_);
}

// ---- Process

std::string ExitStatus::String() const {
  if (exited) return "exit status " + std::to_string(code);
  return "signal: " + detail::SignalText(code);
}

std::optional<ExitStatus> Process::Exited() const {
  std::lock_guard g(mu_);
  return status_;
}

namespace detail {

Streams StreamsOf(const Options& o) {
  Streams s;
  s.terminal = o.terminal.has_value();
  if (s.terminal) return s;
  s.in = o.pipeStdin;
  s.out = o.pipeStdout;
  s.joined = o.stderrToStdout && s.out;
  s.err = o.pipeStderr && !s.joined;
  s.nullErr = !s.joined && !s.err && o.nullStderr;
  return s;
}

std::vector<std::string> ArgvOf(const Options& o) {
  std::vector<std::string> argv;
  argv.push_back(o.argv0.empty() ? o.program : o.argv0);
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  return argv;
}

Error StartFailed(const Options& o, bool dirMayBeMissing, const std::string& reason) {
  os::FileStat st;
  if (dirMayBeMissing && !o.dir.empty() && os::Stat(o.dir, st) != 0) {
    return Error("chdir " + o.dir + ": " + ErrnoText(ENOENT));
  }
  return Error("fork/exec " + o.program + ": " + reason);
}

void AdoptEnds(Process& p, const Streams& s, int in, int out, int err, int terminal) {
  if (s.in) p.Stdin().Adopt(in);
  if (s.out) p.Stdout().Adopt(out);
  if (s.err) p.Stderr().Adopt(err);
  if (s.terminal) p.Terminal().Adopt(terminal);
}

}  // namespace detail

}  // namespace kit::proc

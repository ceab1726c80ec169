#include "packages/kit/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/task.h"

namespace kit {

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard g(mu_);
  prefix_ = std::move(prefix);
}

std::string Logger::Prefix() const {
  std::lock_guard g(mu_);
  return prefix_;
}

void Logger::SetOutput(int fd) {
  std::lock_guard g(mu_);
  fd_ = fd;
  sink_ = nullptr;
}

void Logger::SetSink(std::function<void(std::string_view)> sink) {
  std::lock_guard g(mu_);
  sink_ = std::move(sink);
}

void Logger::OpenFile(const std::string& path, bool alsoStderr) {
  int fd = os::Open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) throw SysError("open", path, errno);
  if (alsoStderr && ::dup2(fd, 2) < 0) {
    int err = errno;
    ::close(fd);
    throw SysError("dup2", path, err);
  }
  std::lock_guard g(mu_);
  owned_.reset(fd);
  fd_ = fd;
  sink_ = nullptr;
}

void Logger::Print(std::string_view msg) {
  auto stamp = FormatLocalStamp(std::chrono::system_clock::now());
  std::lock_guard g(mu_);
  std::string line;
  line.reserve(prefix_.size() + stamp.size() + msg.size() + 2);
  line += prefix_;
  line += stamp;
  line += ' ';
  line += msg;
  if (line.back() != '\n') line += '\n';
  if (sink_) {
    sink_(line);
    return;
  }
  // One write per line, so lines from several processes on an O_APPEND file do not mix.
  IgnoreFailure("nowhere left to report it", [&] { WriteAll(fd_, line, "log"); });
}

Logger& DefaultLogger() {
  static Logger* logger = new Logger();  // never destroyed: threads may log during exit
  return *logger;
}

}  // namespace kit

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "packages/kit/fd.h"
#include "packages/kit/error.h"
#include "packages/kit/signal.h"

namespace kit {

namespace {

std::atomic<int> writeEnd{-1};

void onSignal(int sig) {
  int saved = errno;
  unsigned char c = static_cast<unsigned char>(sig);
  int fd = writeEnd.load();
  if (fd >= 0) [[maybe_unused]] auto n = ::write(fd, &c, 1);
  errno = saved;
}

}  // namespace

struct SignalContext::Saved {
  int sig;
  struct sigaction old {};
};

SignalContext::SignalContext(const Context& parent, std::initializer_list<int> signals) : signals_(signals) {
  auto [c, cancel] = WithCancel(parent);
  ctx_ = c;
  cancel_ = std::move(cancel);
  if (::pipe2(pipe_, O_CLOEXEC) != 0) throw Error("signals: " + std::string(std::strerror(errno)));
  writeEnd = pipe_[1];
  for (int s : signals_) {
    auto saved = std::make_shared<Saved>();
    saved->sig = s;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(s, &sa, &saved->old);
    saved_.push_back(saved);
  }
  watcher_ = std::thread([this] {
    unsigned char c = 0;
    ssize_t n = ReadSome(pipe_[0], &c, 1);
    // A zero byte is Release's own wake-up.
    if (n == 1 && c != 0) {
      fired_ = true;
      cancel_();
    }
  });
}

SignalContext::~SignalContext() { Release(); }

void SignalContext::Release() {
  if (!watcher_.joinable()) return;
  cancel_();
  for (auto& s : saved_) ::sigaction(s->sig, &s->old, nullptr);
  writeEnd = -1;
  unsigned char c = 0;
  [[maybe_unused]] auto n = ::write(pipe_[1], &c, 1);
  watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kit

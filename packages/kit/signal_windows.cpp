// Windows has no signals to catch, but console events: Ctrl+C, Ctrl+Break and the console
// closing stand for the interrupt and terminate signals.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "packages/kit/error.h"
#include "packages/kit/signal.h"

namespace kit {

namespace {

std::atomic<int> writeEnd{-1};

BOOL WINAPI onConsoleEvent(DWORD event) {
  int fd = writeEnd.load();
  if (fd < 0) return FALSE;
  unsigned char c = static_cast<unsigned char>(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  [[maybe_unused]] auto n = ::_write(fd, &c, 1);
  return TRUE;
}

}  // namespace

struct SignalContext::Saved {};

SignalContext::SignalContext(const Context& parent, std::initializer_list<int> signals) : signals_(signals) {
  auto [c, cancel] = WithCancel(parent);
  ctx_ = c;
  cancel_ = std::move(cancel);
  if (::_pipe(pipe_, 64, _O_BINARY | _O_NOINHERIT) != 0) throw Error("signals: " + std::string(std::strerror(errno)));
  writeEnd = pipe_[1];
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  watcher_ = std::thread([this] {
    unsigned char c = 0;
    int n = ::_read(pipe_[0], &c, 1);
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
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  writeEnd = -1;
  unsigned char c = 0;
  [[maybe_unused]] auto n = ::_write(pipe_[1], &c, 1);
  watcher_.join();
  ::_close(pipe_[0]);
  ::_close(pipe_[1]);
}

// Windows has no such signal: a broken pipe is an error of the write.
void IgnoreBrokenPipe() {}

}  // namespace kit

#include <csignal>
#include <ctime>

#include "vantrel/cmd/vantrel/signals.h"

namespace vantrel::cmd {

SignalContext::SignalContext(const kit::Context& parent, std::initializer_list<int> signals) {
  auto [ctx, cancel] = kit::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = std::move(cancel);
  sigemptyset(&set_);
  for (int s : signals) sigaddset(&set_, s);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  watcher_ = std::thread([this] {
    while (!stop_) {
      timespec wait{0, 100 * 1000 * 1000};
      if (sigtimedwait(&set_, nullptr, &wait) > 0) {
        fired_ = true;
        cancel_();
        return;
      }
    }
  });
}

SignalContext::~SignalContext() {
  stop_ = true;
  watcher_.join();
  pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
}

}  // namespace vantrel::cmd

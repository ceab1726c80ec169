#pragma once
// A context that ends at the first of the given signals.
#include <atomic>
#include <initializer_list>
#include <thread>

#include "packages/kit/context.h"

namespace vantrel::cmd {

class SignalContext {
 public:
  // Blocks the signals for the whole process (call before any thread starts) and watches them.
  SignalContext(const kit::Context& parent, std::initializer_list<int> signals);
  ~SignalContext();  // stops watching; the signals get their default action again
  const kit::Context& ctx() const { return ctx_; }
  bool Fired() const { return fired_; }

 private:
  kit::Context ctx_;
  kit::CancelFunc cancel_;
  std::atomic<bool> fired_{false};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
  sigset_t set_{};
};

}  // namespace vantrel::cmd

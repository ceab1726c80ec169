#pragma once
// A context that ends at the first of some signals (interrupt, terminate).
#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

#include "packages/kit/context.h"

namespace kit {

// While it lives, the given signals no longer end the process; the first of them ends ctx().
// The handler only writes to a pipe; a thread turns that into the cancel. One at a time.
class SignalContext {
 public:
  SignalContext(const Context& parent, std::initializer_list<int> signals);
  ~SignalContext();
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;

  const Context& ctx() const { return ctx_; }
  // True once one of the signals came.
  bool Fired() const { return fired_; }
  // Ends the context and gives the signals their earlier handling back; again is harmless.
  void Release();

 private:
  struct Saved;
  Context ctx_;
  CancelFunc cancel_;
  std::atomic<bool> fired_{false};
  std::vector<int> signals_;
  std::vector<std::shared_ptr<Saved>> saved_;
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
};

// A write to a closed pipe or socket fails with EPIPE instead of ending the process (a
// no-op where the system has no such signal).
void IgnoreBrokenPipe();

}  // namespace kit

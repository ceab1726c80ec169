#pragma once
// Cancellation and deadlines carried down every call that can wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "packages/kit/error.h"

namespace kit {

using Clock = std::chrono::steady_clock;

namespace detail {
struct ContextState;
}

// Ends a callback registered with Context::OnCancel. After the destructor returns the callback
// neither runs nor is running.
class Registration {
 public:
  Registration() = default;
  Registration(std::shared_ptr<detail::ContextState> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  Registration(Registration&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }
  void reset();

 private:
  std::shared_ptr<detail::ContextState> s_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The background context: never ends.
  Context() = default;
  static Context Background() { return Context(); }

  bool Done() const;
  // "" while the context lives, else "context canceled" or "context deadline exceeded".
  std::string Err() const;
  // Throws the context's error when it has ended.
  void Check() const;
  // The error that Check would throw (Canceled or DeadlineExceeded kind).
  Error AsError() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline, if there is one (never negative).
  std::optional<Clock::duration> Remaining() const;

  // fn runs once when the context ends, on the thread that ends it; at once on this thread
  // when it has already ended. fn must not block for long.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

  // Sleeps for d; false when the context ended first.
  bool Sleep(Clock::duration d) const;

  // Waits on cv (whose mutex lk holds) until pred is true; false when the context ended first.
  template <class Pred>
  bool Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Pred pred) const {
    return waitImpl(lk, cv, std::nullopt, pred);
  }
  // As Wait, also giving up (returning pred()) after d.
  template <class Pred>
  bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Clock::duration d, Pred pred) const {
    return waitImpl(lk, cv, Clock::now() + d, pred);
  }

  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  const std::shared_ptr<detail::ContextState>& state() const { return s_; }

 private:
  template <class Pred>
  bool waitImpl(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                std::optional<Clock::time_point> until, Pred& pred) const {
    if (pred()) return true;
    if (Done()) return false;
    // Register with the lock released: a context that ends meanwhile runs the callback at once,
    // and the callback takes the caller's mutex before it notifies, so no wake-up is lost.
    // We leave holding the mutex and the registration's end waits for a running callback, so
    // the callback only tries the mutex and gives up once we are leaving.
    std::mutex* m = lk.mutex();
    std::atomic<bool> waiting = true;
    lk.unlock();
    auto reg = OnCancel([m, &cv, &waiting] {
      while (!m->try_lock()) {
        if (!waiting) return;
        std::this_thread::yield();
      }
      m->unlock();
      cv.notify_all();
    });
    lk.lock();
    struct Leave {
      std::atomic<bool>& waiting;
      Registration& reg;
      ~Leave() {
        waiting = false;
        reg.reset();
      }
    } leave{waiting, reg};
    while (!pred()) {
      if (Done()) return false;
      if (until) {
        if (cv.wait_until(lk, *until) == std::cv_status::timeout) return pred();
      } else {
        cv.wait(lk);
      }
    }
    return true;
  }

  std::shared_ptr<detail::ContextState> s_;
};

// Ends the context it came with: when called, or when destroyed (like Go's deferred cancel).
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  CancelFunc(CancelFunc&&) noexcept = default;
  CancelFunc& operator=(CancelFunc&& o) noexcept;
  CancelFunc(const CancelFunc&) = delete;
  CancelFunc& operator=(const CancelFunc&) = delete;
  ~CancelFunc() { (*this)(); }
  void operator()();
  // Forgets the context without ending it (it then ends only with its parent or deadline).
  void release() { s_.reset(); }

 private:
  std::shared_ptr<detail::ContextState> s_;
};

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

WithCancelResult WithCancel(const Context& parent);
WithCancelResult WithTimeout(const Context& parent, Clock::duration d);
WithCancelResult WithDeadline(const Context& parent, Clock::time_point t);

}  // namespace kit

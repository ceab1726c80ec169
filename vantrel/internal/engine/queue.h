#pragma once
// A hand-off between tasks: Push never waits, Pop waits under a context, Close ends it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "packages/kit/context.h"

namespace vantrel::engine {

template <class T>
class Queue {
 public:
  // A queue that holds at most limit items; Push past it ends the queue (see Push).
  explicit Queue(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}

  // Adds v. False when the queue is closed. A queue that would grow past its limit is closed
  // with overflowed() set instead: its reader sees an explicit end, never a silent hole.
  bool Push(T v) {
    std::lock_guard g(mu_);
    if (closed_) return false;
    if (items_.size() >= limit_) {
      overflowed_ = true;
      closed_ = true;
      cv_.notify_all();
      return false;
    }
    items_.push_back(std::move(v));
    pushed_++;
    cv_.notify_one();
    return true;
  }

  // The next item; none when the queue is closed and empty, or when ctx ends first.
  std::optional<T> Pop(const kit::Context& ctx) {
    std::unique_lock lk(mu_);
    if (!ctx.Wait(lk, cv_, [&] { return !items_.empty() || closed_; })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    popped_++;
    return v;
  }

  // As Pop, giving up after d.
  std::optional<T> PopFor(const kit::Context& ctx, kit::Clock::duration d) {
    std::unique_lock lk(mu_);
    if (!ctx.WaitFor(lk, cv_, d, [&] { return !items_.empty() || closed_; })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    popped_++;
    return v;
  }

  std::optional<T> TryPop() {
    std::lock_guard g(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    popped_++;
    return v;
  }

  void Close() {
    std::lock_guard g(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard g(mu_);
    return closed_;
  }
  // True when the queue was ended because its reader fell too far behind.
  bool Overflowed() const {
    std::lock_guard g(mu_);
    return overflowed_;
  }
  size_t Size() const {
    std::lock_guard g(mu_);
    return items_.size();
  }
  uint64_t Popped() const {
    std::lock_guard g(mu_);
    return popped_;
  }
  // How many items were ever pushed.
  uint64_t Pushed() const {
    std::lock_guard g(mu_);
    return pushed_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  size_t limit_;
  bool closed_ = false;
  bool overflowed_ = false;
  uint64_t pushed_ = 0;
  uint64_t popped_ = 0;
};

// An event that happens once; any number of tasks may wait for it.
class OneShot {
 public:
  void Fire() {
    std::lock_guard g(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  bool Fired() const {
    std::lock_guard g(mu_);
    return fired_;
  }
  // False when ctx ended first.
  bool Wait(const kit::Context& ctx) {
    std::unique_lock lk(mu_);
    return ctx.Wait(lk, cv_, [&] { return fired_; });
  }
  bool WaitFor(const kit::Context& ctx, kit::Clock::duration d) {
    std::unique_lock lk(mu_);
    return ctx.WaitFor(lk, cv_, d, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace vantrel::engine

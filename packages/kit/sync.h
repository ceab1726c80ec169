#pragma once
// Hand-offs between tasks: a queue, a one-shot event, a typed broadcast and a shared call.
// Nothing here waits without a context, and every full queue follows a rule chosen when it is
// made.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "packages/kit/context.h"

namespace kit {

// What a bounded queue does with an item that finds it full.
enum class Overflow {
  // The queue ends: its reader takes what it holds, then sees the end with Overflowed() set,
  // so a lost item is never a silent hole. For readers that can catch up from elsewhere.
  Close,
  // The item is lost for this reader only; the queue goes on. Only where losing is harmless.
  Drop,
};

// A hand-off between tasks: Push never waits, Pop waits under a context, Close ends it.
template <class T>
class Queue {
 public:
  // A queue of at most limit items (no limit by default) with the given overflow rule.
  explicit Queue(size_t limit = std::numeric_limits<size_t>::max(), Overflow rule = Overflow::Close)
      : limit_(limit), rule_(rule) {}
  // Also bounded by the bytes that bytesOf counts for the items it holds.
  Queue(size_t limit, Overflow rule, size_t byteLimit, std::function<size_t(const T&)> bytesOf)
      : limit_(limit), rule_(rule), byteLimit_(byteLimit), bytesOf_(std::move(bytesOf)) {}

  // Adds v; false when the queue is closed or v found it full.
  bool Push(T v) {
    std::lock_guard g(mu_);
    bool wasEmpty = items_.empty();
    if (!addLocked(std::move(v))) return false;
    // Only a reader that found the queue empty waits, so one wake-up per batch is enough.
    if (wasEmpty) cv_.notify_all();
    return true;
  }

  // Adds every item of vs in order with one wake-up; false when the queue is closed or the
  // items found it full (with Drop, those that did not fit are dropped).
  bool PushAll(std::span<const T> vs) {
    std::lock_guard g(mu_);
    bool wasEmpty = items_.empty(), all = true;
    for (const auto& v : vs) {
      if (addLocked(v)) continue;
      all = false;
      if (closed_) break;
    }
    if (wasEmpty && !items_.empty()) cv_.notify_all();
    return all;
  }

  // The next item; none when the queue is closed and empty, or when ctx ends first.
  std::optional<T> Pop(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!ctx.Wait(lk, cv_, [&] { return !items_.empty() || closed_; })) return std::nullopt;
    return takeLocked();
  }

  // As Pop, giving up after d.
  std::optional<T> PopFor(const Context& ctx, Clock::duration d) {
    std::unique_lock lk(mu_);
    if (!ctx.WaitFor(lk, cv_, d, [&] { return !items_.empty() || closed_; })) return std::nullopt;
    return takeLocked();
  }

  std::optional<T> TryPop() {
    std::lock_guard g(mu_);
    return takeLocked();
  }

  // Waits as Pop does, then takes every item that is ready (at most max): readers that write
  // to a stream pass them on in one write. Empty when the queue ended or ctx did.
  std::vector<T> PopAll(const Context& ctx, size_t max = std::numeric_limits<size_t>::max()) {
    std::unique_lock lk(mu_);
    if (!ctx.Wait(lk, cv_, [&] { return !items_.empty() || closed_; })) return {};
    return takeAllLocked(max);
  }
  // As PopAll, giving up after d (empty then, with the queue still open).
  std::vector<T> PopAllFor(const Context& ctx, Clock::duration d, size_t max = std::numeric_limits<size_t>::max()) {
    std::unique_lock lk(mu_);
    if (!ctx.WaitFor(lk, cv_, d, [&] { return !items_.empty() || closed_; })) return {};
    return takeAllLocked(max);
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
  // True when the queue was ended by the Close rule because its reader fell too far behind.
  bool Overflowed() const {
    std::lock_guard g(mu_);
    return overflowed_;
  }
  // Items lost by the Drop rule.
  uint64_t Dropped() const {
    std::lock_guard g(mu_);
    return dropped_;
  }
  size_t Size() const {
    std::lock_guard g(mu_);
    return items_.size();
  }
  uint64_t Popped() const {
    std::lock_guard g(mu_);
    return popped_;
  }
  // How many items were ever taken in.
  uint64_t Pushed() const {
    std::lock_guard g(mu_);
    return pushed_;
  }

 private:
  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    if (bytesOf_) bytes_ -= bytesOf_(v);
    popped_++;
    return v;
  }
  // Adds v, or applies the overflow rule when v finds the queue full; false when v was not added.
  bool addLocked(T v) {
    if (closed_) return false;
    size_t w = bytesOf_ ? bytesOf_(v) : 0;
    if (items_.size() >= limit_ || (bytesOf_ && bytes_ + w > byteLimit_)) {
      if (rule_ == Overflow::Drop) {
        dropped_++;
        return false;
      }
      overflowed_ = true;
      closed_ = true;
      cv_.notify_all();
      return false;
    }
    items_.push_back(std::move(v));
    bytes_ += w;
    pushed_++;
    return true;
  }
  std::vector<T> takeAllLocked(size_t max) {
    std::vector<T> out;
    size_t n = std::min(max, items_.size());
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
      if (bytesOf_) bytes_ -= bytesOf_(items_.front());
      out.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    popped_ += n;
    return out;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  size_t limit_;
  Overflow rule_;
  size_t byteLimit_ = 0, bytes_ = 0;
  std::function<size_t(const T&)> bytesOf_;
  bool closed_ = false;
  bool overflowed_ = false;
  uint64_t pushed_ = 0, popped_ = 0, dropped_ = 0;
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
  bool Wait(const Context& ctx) {
    std::unique_lock lk(mu_);
    return ctx.Wait(lk, cv_, [&] { return fired_; });
  }
  bool WaitFor(const Context& ctx, Clock::duration d) {
    std::unique_lock lk(mu_);
    return ctx.WaitFor(lk, cv_, d, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

// A value delivered once (or a failure), waited for under a context.
template <class T>
class Promise {
 public:
  void Set(T v) {
    std::lock_guard g(mu_);
    if (done_) return;
    value_ = std::move(v);
    done_ = true;
    cv_.notify_all();
  }
  void Fail(std::exception_ptr e) {
    std::lock_guard g(mu_);
    if (done_) return;
    err_ = std::move(e);
    done_ = true;
    cv_.notify_all();
  }
  bool Done() const {
    std::lock_guard g(mu_);
    return done_;
  }
  // The value; rethrows the failure; throws the context's error when ctx ends first.
  T Get(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!ctx.Wait(lk, cv_, [&] { return done_; })) throw ctx.AsError();
    if (err_) std::rethrow_exception(err_);
    return *value_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr err_;
};

// One publisher, many subscribers, each with a queue of its own. Publish never waits: an
// item that finds a subscriber's queue full follows that subscriber's overflow rule (Close
// ends the subscription with Overflowed(); Drop loses the item for it alone).
template <class T>
class Broadcast {
 public:
  class Subscription {
   public:
    Subscription(std::shared_ptr<Queue<T>> q, std::function<void()> cancel)
        : queue_(std::move(q)), cancel_(std::move(cancel)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& o) noexcept {
      Cancel();
      queue_ = std::move(o.queue_);
      cancel_ = std::move(o.cancel_);
      return *this;
    }
    ~Subscription() { Cancel(); }
    Queue<T>& queue() const { return *queue_; }
    const std::shared_ptr<Queue<T>>& shared() const { return queue_; }
    // Stops the subscription and closes its queue; again is harmless.
    void Cancel() {
      if (cancel_) std::exchange(cancel_, nullptr)();
    }
    // Hands the cancel over to the caller (who must then call it).
    std::function<void()> Release() { return std::exchange(cancel_, nullptr); }

   private:
    std::shared_ptr<Queue<T>> queue_;
    std::function<void()> cancel_;
  };

  using Filter = std::function<bool(const T&)>;

  Broadcast() : s_(std::make_shared<State>()) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { Close(); }

  // A subscriber with room for backlog items; accept, when given, picks what it gets. After
  // Close the subscription is closed from the start.
  Subscription Subscribe(size_t backlog, Overflow rule, Filter accept = nullptr) {
    auto q = std::make_shared<Queue<T>>(backlog, rule);
    uint64_t id;
    {
      std::lock_guard g(s_->mu);
      id = s_->next++;
      if (s_->closed) {
        q->Close();
      } else {
        s_->subs.emplace(id, Sub{q, std::move(accept)});
      }
    }
    std::weak_ptr<State> w = s_;
    return Subscription(q, [w, id, q] {
      if (auto s = w.lock()) {
        std::lock_guard g(s->mu);
        s->subs.erase(id);
      }
      q->Close();
    });
  }

  // Offers v to every subscriber that accepts it. Under the broadcast's lock, so two
  // publishers' items reach every subscriber in one order.
  void Publish(const T& v) {
    std::lock_guard g(s_->mu);
    for (auto it = s_->subs.begin(); it != s_->subs.end();) {
      auto& sub = it->second;
      if (sub.accept && !sub.accept(v)) {
        ++it;
        continue;
      }
      // A queue that ended by its overflow rule gets nothing more: forget it.
      if (!sub.queue->Push(v) && sub.queue->Closed()) {
        it = s_->subs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Ends every subscription (their readers see the end) and refuses new ones.
  void Close() {
    std::lock_guard g(s_->mu);
    s_->closed = true;
    for (auto& [id, sub] : s_->subs) sub.queue->Close();
    s_->subs.clear();
  }

  size_t Subscribers() const {
    std::lock_guard g(s_->mu);
    return s_->subs.size();
  }

 private:
  struct Sub {
    std::shared_ptr<Queue<T>> queue;
    Filter accept;
  };
  struct State {
    std::mutex mu;
    std::map<uint64_t, Sub> subs;
    uint64_t next = 0;
    bool closed = false;
  };
  std::shared_ptr<State> s_;
};

// One call shared by the tasks that ask for it while it runs: the first caller runs it on its
// own thread, and those that come while it runs wait for its outcome instead of making their
// own. A caller that comes after it has ended makes a new one, unless it ended less than
// `reuse` ago: then its outcome stands (a call that was cancelled never does). The call's
// context ends only once every caller has gone, so one caller's leaving never fails the others.
class SharedCall {
 public:
  explicit SharedCall(Clock::duration reuse = {}) : reuse_(reuse) {}

  // Runs fn, or waits for the run under way; rethrows its failure. Throws ctx's error when ctx
  // ends first (the caller that runs fn returns once fn does).
  void Do(const Context& ctx, const std::function<void(const Context&)>& fn) {
    std::shared_ptr<Run> run;
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard g(mu_);
      if (!run_ && last_ && Clock::now() - last_->ended < reuse_) {
        if (last_->err) std::rethrow_exception(last_->err);
        return;
      }
      if (!run_) {
        run_ = std::make_shared<Run>();
      } else {
        w = std::make_shared<Waiter>();
        run_->waiters.push_back(w);
      }
      run = run_;
      run->callers++;
    }
    bool gone = false;  // under mu_
    auto leave = [this, &run, &gone] {
      bool last = false;
      {
        std::lock_guard g(mu_);
        if (gone) return;
        gone = true;
        last = --run->callers == 0 && !run->done;
        // Nobody may join a run that is being cancelled.
        if (last && run_ == run) run_.reset();
      }
      if (last) run->cancel();
    };
    if (w) {
      bool ended;
      {
        std::unique_lock lk(w->mu);
        ended = ctx.Wait(lk, w->cv, [&] { return w->done; });
      }
      if (!ended) {
        leave();
        throw ctx.AsError();
      }
      if (run->err) std::rethrow_exception(run->err);
      return;
    }
    std::exception_ptr err;
    {
      auto reg = ctx.OnCancel(leave);
      try {
        fn(run->ctx);
      } catch (...) {
        err = std::current_exception();
      }
    }
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard g(mu_);
      if (run_ == run) run_.reset();
      run->done = true;
      run->err = err;
      waiters.swap(run->waiters);
      if (reuse_ > Clock::duration::zero() && !run->ctx.Done()) {
        run->ended = Clock::now();
        last_ = run;
      }
    }
    // Each waiter wakes on its own lock, none of them waiting for another.
    for (auto& x : waiters) {
      {
        std::lock_guard g(x->mu);
        x->done = true;
      }
      x->cv.notify_one();
    }
    if (ctx.Done()) throw ctx.AsError();
    if (err) std::rethrow_exception(err);
  }

  // The callers of the run under way; 0 when none runs.
  size_t Callers() const {
    std::lock_guard g(mu_);
    return run_ ? run_->callers : 0;
  }

 private:
  // A waiter's own lock and signal, so that the waiters of one run wake side by side.
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  struct Run {
    Run() {
      auto [c, f] = WithCancel(Context::Background());
      ctx = c;
      cancel = std::move(f);
    }
    Context ctx;
    CancelFunc cancel;
    std::vector<std::shared_ptr<Waiter>> waiters;
    size_t callers = 0;  // while it runs: the callers that have not left
    bool done = false;
    std::exception_ptr err;
    Clock::time_point ended;
  };
  const Clock::duration reuse_;
  mutable std::mutex mu_;
  std::shared_ptr<Run> run_;
  std::shared_ptr<const Run> last_;  // the newest run that ended without being cancelled
};

}  // namespace kit

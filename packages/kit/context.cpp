#include "packages/kit/context.h"
#include "packages/kit/task.h"

#include <map>
#include <thread>
#include <vector>

namespace kit {
namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  ErrorKind kind = ErrorKind::None;
  std::optional<Clock::time_point> deadline;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t running = 0;  // id of the callback being run by cancel()
  std::thread::id runner;
  Registration parentReg;
  // Its place in the timer's queue while it waits there for its deadline; guarded by the
  // timer's lock.
  std::optional<std::multimap<Clock::time_point, std::weak_ptr<ContextState>>::iterator> timerEntry;

  void cancel(ErrorKind why);
};

namespace {
void forgetDeadline(ContextState* s);
}

void ContextState::cancel(ErrorKind why) {
  // A context ended early leaves the queue at once: per-operation deadlines (a write limit)
  // would otherwise pile up there until their time.
  forgetDeadline(this);
  std::unique_lock lk(mu);
  if (done) return;
  done = true;
  kind = why;
  cv.notify_all();
  runner = std::this_thread::get_id();
  while (!callbacks.empty()) {
    auto it = callbacks.begin();
    auto fn = std::move(it->second);
    running = it->first;
    callbacks.erase(it);
    lk.unlock();
    IgnoreFailure("one cancel callback must not keep the others from running", fn);
    lk.lock();
    running = 0;
    cv.notify_all();
  }
  // Our own hold on the parent ends with us.
  Registration pr = std::move(parentReg);
  lk.unlock();
}

namespace {

// One thread fires every deadline.
class Timer {
 public:
  static Timer& get() {
    static Timer* t = new Timer();  // never destroyed: contexts may end during exit
    return *t;
  }
  void add(Clock::time_point at, const std::shared_ptr<ContextState>& s) {
    std::lock_guard g(mu_);
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();  // the one timer thread, as long-lived as the timer
    }
    if (s->timerEntry) return;
    s->timerEntry = q_.emplace(at, s);
    cv_.notify_all();
  }
  void forget(ContextState* s) {
    std::lock_guard g(mu_);
    if (!s->timerEntry) return;
    q_.erase(*s->timerEntry);
    s->timerEntry.reset();
  }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (q_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto at = q_.begin()->first;
      if (Clock::now() < at) {
        cv_.wait_until(lk, at);
        continue;
      }
      auto s = q_.begin()->second.lock();
      if (s) s->timerEntry.reset();
      q_.erase(q_.begin());
      lk.unlock();
      if (s) s->cancel(ErrorKind::DeadlineExceeded);
      s.reset();
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<ContextState>> q_;
  bool started_ = false;
};

void forgetDeadline(ContextState* s) { Timer::get().forget(s); }

const char* textOf(ErrorKind k) {
  return k == ErrorKind::DeadlineExceeded ? "context deadline exceeded" : "context canceled";
}

}  // namespace
}  // namespace detail

using detail::ContextState;

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = o.id_;
  }
  return *this;
}

void Registration::reset() {
  if (!s_) return;
  auto s = std::move(s_);
  std::unique_lock lk(s->mu);
  if (s->callbacks.erase(id_)) return;
  // Being run right now by another thread: wait until it has returned.
  if (s->running == id_ && s->runner != std::this_thread::get_id()) {
    s->cv.wait(lk, [&] { return s->running != id_; });
  }
}

bool Context::Done() const {
  if (!s_) return false;
  std::lock_guard g(s_->mu);
  return s_->done;
}

std::string Context::Err() const {
  if (!s_) return "";
  std::lock_guard g(s_->mu);
  return s_->done ? detail::textOf(s_->kind) : "";
}

Error Context::AsError() const {
  if (!s_) return Error("context canceled", ErrorKind::Canceled);
  std::lock_guard g(s_->mu);
  auto k = s_->kind == ErrorKind::DeadlineExceeded ? ErrorKind::DeadlineExceeded : ErrorKind::Canceled;
  return Error(detail::textOf(k), k);
}

void Context::Check() const {
  if (Done()) throw AsError();
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  std::lock_guard g(s_->mu);
  return s_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

Registration Context::OnCancel(std::function<void()> fn) const {
  if (!s_) return {};
  std::unique_lock lk(s_->mu);
  if (s_->done) {
    lk.unlock();
    fn();
    return {};
  }
  auto id = s_->nextId++;
  s_->callbacks.emplace(id, std::move(fn));
  return Registration(s_, id);
}

bool Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (!s_) {
    std::this_thread::sleep_until(until);
    return true;
  }
  std::unique_lock lk(s_->mu);
  return !s_->cv.wait_until(lk, until, [&] { return s_->done; });
}

CancelFunc& CancelFunc::operator=(CancelFunc&& o) noexcept {
  if (this != &o) {
    (*this)();
    s_ = std::move(o.s_);
  }
  return *this;
}

void CancelFunc::operator()() {
  if (auto s = std::move(s_)) s->cancel(ErrorKind::Canceled);
}

static WithCancelResult derive(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<ContextState>();
  auto pd = parent.Deadline();
  if (pd && (!deadline || *pd < *deadline)) deadline = pd;
  s->deadline = deadline;
  if (parent.state()) {
    std::weak_ptr<ContextState> w = s;
    ContextState* ps = parent.state().get();  // alive: it is the one running this callback
    auto reg = parent.OnCancel([w, ps] {
      if (auto c = w.lock()) c->cancel(ps->kind);
    });
    std::lock_guard g(s->mu);
    if (!s->done) s->parentReg = std::move(reg);
  }
  if (deadline) {
    if (*deadline <= Clock::now()) {
      s->cancel(ErrorKind::DeadlineExceeded);
    } else {
      detail::Timer::get().add(*deadline, s);
    }
  }
  return {Context(s), CancelFunc(s)};
}

WithCancelResult WithCancel(const Context& parent) { return derive(parent, std::nullopt); }
WithCancelResult WithTimeout(const Context& parent, Clock::duration d) { return derive(parent, Clock::now() + d); }
WithCancelResult WithDeadline(const Context& parent, Clock::time_point t) { return derive(parent, t); }

}  // namespace kit

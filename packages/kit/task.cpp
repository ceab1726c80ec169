#include "packages/kit/task.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "packages/kit/log.h"

namespace kit {

bool RunLogged(Logger& logger, const std::string& label, const std::function<void()>& fn) noexcept {
  std::string what;
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  IgnoreFailure("a log line that cannot be written has nowhere else to go",
                [&] { logger.Print(label.empty() ? what : label + ": " + what); });
  return false;
}

bool RunLogged(const std::string& label, const std::function<void()>& fn) noexcept {
  return RunLogged(DefaultLogger(), label, fn);
}

std::jthread Go(const Context& ctx, std::string label, std::function<void(Context)> fn) {
  return std::jthread([ctx, label = std::move(label), fn = std::move(fn)] {
    RunLogged(label, [&] { fn(ctx); });
  });
}

std::jthread Go(const Context& ctx, std::function<void(Context)> fn) {
  return Go(ctx, std::string(), std::move(fn));
}

struct TaskGroup::State {
  struct Task {
    std::string label;
    std::thread thread;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint64_t, Task> running;
  std::vector<std::thread> ended;  // threads whose task is over, still to be joined
  uint64_t next = 0;
  bool closed = false;

  // Joins the threads of ended tasks; call without mu.
  void reap() {
    std::vector<std::thread> done;
    {
      std::lock_guard g(mu);
      done.swap(ended);
    }
    for (auto& t : done) t.join();
  }
};

TaskGroup::TaskGroup(const Context& parent, Logger* logger) : s_(std::make_shared<State>()), logger_(logger) {
  auto [c, cancel] = WithCancel(parent);
  ctx_ = c;
  cancel_ = std::move(cancel);
}

TaskGroup::~TaskGroup() {
  Cancel();
  Wait();
}

bool TaskGroup::Go(std::string label, std::function<void(Context)> fn) {
  s_->reap();
  std::lock_guard g(s_->mu);
  if (s_->closed) return false;
  uint64_t id = s_->next++;
  // The thread is made under the lock, so its entry exists before its end can look for it.
  std::thread t([s = s_, id, ctx = ctx_, label, fn = std::move(fn), logger = logger_] {
    RunLogged(logger ? *logger : DefaultLogger(), label, [&] { fn(ctx); });
    std::lock_guard g(s->mu);
    auto it = s->running.find(id);
    s->ended.push_back(std::move(it->second.thread));
    s->running.erase(it);
    s->cv.notify_all();
  });
  s_->running.emplace(id, State::Task{std::move(label), std::move(t)});
  return true;
}

void TaskGroup::Cancel() { cancel_(); }

std::vector<std::string> TaskGroup::Join(Clock::duration limit) {
  std::vector<std::string> left;
  {
    std::unique_lock lk(s_->mu);
    s_->closed = true;
    s_->cv.wait_for(lk, limit, [&] { return s_->running.empty(); });
    for (auto& [id, t] : s_->running) left.push_back(t.label);
  }
  s_->reap();
  return left;
}

void TaskGroup::Wait() {
  {
    std::unique_lock lk(s_->mu);
    s_->closed = true;
    s_->cv.wait(lk, [&] { return s_->running.empty(); });
  }
  s_->reap();
}

size_t TaskGroup::Running() const {
  std::lock_guard g(s_->mu);
  return s_->running.size();
}

}  // namespace kit

#pragma once
// Tasks are threads. An exception never leaves one: the top of every task catches it and writes
// one log line, "label: error".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packages/kit/context.h"

namespace kit {

class Logger;

// Owns a set of named tasks: starts each on its own thread with the group's context, logs its
// one failure line, cancels them together and joins them. Nothing is detached: the destructor
// cancels and waits for every task, so what the tasks use must outlive the group.
class TaskGroup {
 public:
  // Tasks run under a context derived from parent; failures go to logger (DefaultLogger() when
  // null) as "label: what".
  explicit TaskGroup(const Context& parent = Context::Background(), Logger* logger = nullptr);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn(ctx) on a new thread; false (and fn never runs) once Join, Wait or the destructor
  // has begun. Never call it from a task to wait on the group itself.
  bool Go(std::string label, std::function<void(Context)> fn);
  // Ends the tasks' context (their waits return, their sockets are shut by their callbacks).
  void Cancel();
  // Refuses new tasks and waits up to limit for the running ones. Returns the labels of the
  // tasks still running (empty: all have ended); they are still joined by Wait or the destructor.
  std::vector<std::string> Join(Clock::duration limit);
  // Refuses new tasks and waits for every one.
  void Wait();
  size_t Running() const;
  const Context& ctx() const { return ctx_; }

  struct State;

 private:
  std::shared_ptr<State> s_;
  Context ctx_;
  CancelFunc cancel_;
  Logger* logger_;
};

// Runs fn(ctx) on a new thread. A failure is logged as "label: what" (just "what" without a
// label) through DefaultLogger(). The returned thread joins when destroyed; cancel ctx first
// when fn waits on it.
std::jthread Go(const Context& ctx, std::string label, std::function<void(Context)> fn);
std::jthread Go(const Context& ctx, std::function<void(Context)> fn);

// Runs fn and turns any exception into one log line on logger; true when fn returned normally.
bool RunLogged(const std::string& label, const std::function<void()>& fn) noexcept;
bool RunLogged(Logger& logger, const std::string& label, const std::function<void()>& fn) noexcept;

// Runs fn where a failure may be ignored; why says why, for the reader. Returns false on a
// failure. For clean-up steps whose failure changes nothing the caller could act on.
inline bool IgnoreFailure(const char*, const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kit

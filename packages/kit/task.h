#pragma once
// Tasks are threads. An exception never leaves one: the top of every task catches it and writes
// one log line, "label: error".
#include <functional>
#include <string>
#include <thread>

#include "packages/kit/context.h"

namespace kit {

class Logger;

// Runs fn(ctx) on a new thread. A failure is logged as "label: what" (just "what" without a
// label) through DefaultLogger(). The returned thread joins when destroyed; cancel ctx first
// when fn waits on it.
std::jthread Go(const Context& ctx, std::string label, std::function<void(Context)> fn);
std::jthread Go(const Context& ctx, std::function<void(Context)> fn);

// Runs fn and turns any exception into one log line on logger; true when fn returned normally.
bool RunLogged(const std::string& label, const std::function<void()>& fn) noexcept;
bool RunLogged(Logger& logger, const std::string& label, const std::function<void()>& fn) noexcept;

}  // namespace kit

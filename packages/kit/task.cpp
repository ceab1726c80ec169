#include "packages/kit/task.h"

#include <exception>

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
  try {
    logger.Print(label.empty() ? what : label + ": " + what);
  } catch (...) {
  }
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

}  // namespace kit

#include "qorv-base/internal/selfexec/relaunch.h"

#include <charconv>
#include <chrono>

#include "packages/kit/error.h"
#include "qorv-base/internal/selfexec/scheduled_task.h"

namespace qorv::selfexec {

namespace {

// A decimal integer as a Go-style Atoi reads it: an optional sign, then digits only.
std::optional<int64_t> parseInt(const std::string& s) {
  const char* p = s.data();
  const char* end = p + s.size();
  bool neg = false;
  if (p != end && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  if (p == end) return std::nullopt;
  uint64_t v = 0;
  auto [q, ec] = std::from_chars(p, end, v);
  if (ec != std::errc() || q != end || v > uint64_t(INT64_MAX)) return std::nullopt;
  return neg ? -int64_t(v) : int64_t(v);
}

}  // namespace

std::optional<Relaunch> ParseRelaunch(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[0] != kRelaunchWord || args[2] != "--") return std::nullopt;
  auto pid = parseInt(args[1]);
  if (!pid || *pid <= 0) return std::nullopt;
  return Relaunch{*pid, std::vector<std::string>(args.begin() + 3, args.end())};
}

bool AfterRelaunch(int64_t pid, const std::vector<std::string>&, const kit::Context& ctx) {
  using namespace std::chrono_literals;
  if (!WaitForExit(pid, 60s, ctx)) {
    ctx.Check();
    throw kit::Error("the old qorv-base did not exit within a minute");
  }
  auto scheduler = SystemTaskScheduler();
  if (!scheduler || !scheduler->Exists(ctx, BaseTask)) return false;
  scheduler->Run(ctx, BaseTask);
  return true;
}

}  // namespace qorv::selfexec

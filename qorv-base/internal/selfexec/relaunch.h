#pragma once
// The copy's side of an in-place restart: recognising the hidden restart word and waiting for
// the old process before the copy hands over or carries on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/context.h"

namespace qorv::selfexec {

// The hidden word the restarting process puts in front of its own arguments.
inline constexpr const char* kRelaunchWord = "__relaunch";

struct Relaunch {
  int64_t pid = 0;                // the old process
  std::vector<std::string> args;  // the old process's arguments (possibly none)
};

// A restart request is "__relaunch", a decimal process id above 0, "--", then the arguments.
std::optional<Relaunch> ParseRelaunch(const std::vector<std::string>& args);

// Waits (at most a minute) for the old process to end, then hands the daemon to the scheduled
// task when there is one. True when it did; false means the caller runs the old arguments.
bool AfterRelaunch(int64_t pid, const std::vector<std::string>& args,
                   const kit::Context& ctx = kit::Context::Background());

// Waits until the process with this id has ended; false when it still runs after `limit`
// (or the context ended first).
bool WaitForExit(int64_t pid, kit::Clock::duration limit, const kit::Context& ctx);

}  // namespace qorv::selfexec

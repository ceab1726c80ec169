#pragma once
// The Task Scheduler, as the hand-over of an in-place restart uses it.
#include <memory>
#include <string>

#include "packages/kit/context.h"

namespace qorv::selfexec {

// The scheduled task that starts the base through the launcher.
inline constexpr const char* BaseTask = "\\Quorvel\\qorv-base";

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Whether the task exists (a failing query counts as no).
  virtual bool Exists(const kit::Context& ctx, const std::string& task) = 0;
  // Runs the task now; throws when it cannot be run.
  virtual void Run(const kit::Context& ctx, const std::string& task) = 0;
};

// The system's Task Scheduler (schtasks.exe on Windows); nullptr where the system has none,
// so the copy of a restart becomes the daemon itself.
std::unique_ptr<TaskScheduler> SystemTaskScheduler();

}  // namespace qorv::selfexec

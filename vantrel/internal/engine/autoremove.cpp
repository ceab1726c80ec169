#include "vantrel/internal/engine/autoremove.h"

namespace vantrel::engine {

std::optional<std::string> DecideAutoRemove(const AutoRemoveView& v, std::chrono::system_clock::time_point now) {
  if (!v.autoRemove || v.state != "running") return std::nullopt;
  if (v.busy) {
    if (now - v.lastActivity > AutoRemoveStalledAfter) return "stalled";
    return std::nullopt;
  }
  if (v.turnsStarted > 0) return "finished";
  if (now - v.createdAt > AutoRemoveUnusedAfter) return "unused";
  return std::nullopt;
}

bool FinishedForAutoRemove(const AutoRemoveView& v) {
  return v.autoRemove && v.state == "running" && v.turnsStarted > 0 && !v.busy;
}

}  // namespace vantrel::engine

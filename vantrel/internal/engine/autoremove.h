#pragma once
// Decisions about temporary instances: removed once done, never used, or hung.
#include <chrono>
#include <optional>
#include <string>

namespace vantrel::engine {

inline constexpr std::chrono::seconds AutoRemoveSweepEvery{30};
inline constexpr std::chrono::seconds AutoRemoveUnusedAfter{120};
inline constexpr std::chrono::minutes AutoRemoveStalledAfter{30};
inline constexpr std::chrono::seconds AutoRemoveStopLimit{15};

// What a decision looks at of one instance.
struct AutoRemoveView {
  bool autoRemove = false;
  std::string state;  // "running", "stopping"
  std::chrono::system_clock::time_point createdAt;
  std::chrono::system_clock::time_point lastActivity;
  int turnsStarted = 0;
  bool busy = false;  // a running prompt turn or a non-empty queue
};

struct Verdict {
  std::string name;
  std::string reason;  // "finished", "unused" or "stalled"
};

// The sweep's decision for one instance at now; elapsed times count strictly.
std::optional<std::string> DecideAutoRemove(const AutoRemoveView& v, std::chrono::system_clock::time_point now);
// The check after a turn: only "finished" applies.
bool FinishedForAutoRemove(const AutoRemoveView& v);

}  // namespace vantrel::engine

#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/manager.h"
#include "vantrel/internal/engine/records.h"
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


// --- the Manager's side ---

namespace {

AutoRemoveView viewOf(const Instance& inst, bool busy) {
  AutoRemoveView v;
  v.autoRemove = inst.autoRemove;
  v.state = inst.state;
  v.createdAt = inst.createdAt;
  v.lastActivity = inst.lastActivity;
  v.turnsStarted = static_cast<int>(inst.turnsStarted);
  v.busy = busy;
  return v;
}

}  // namespace

void Manager::reapAutoRemoved() {
  while (ctx.Sleep(AutoRemoveSweepEvery)) sweepAutoRemoved(std::chrono::system_clock::now());
}

void Manager::sweepAutoRemoved(Time now) {
  std::vector<Verdict> verdicts;
  {
    std::shared_lock lk(mu);
    for (const auto& [name, inst] : instances) {
      bool busy = inst->active || !inst->queue.empty();
      if (auto reason = DecideAutoRemove(viewOf(*inst, busy), now)) verdicts.push_back({name, *reason});
    }
  }
  for (const auto& v : verdicts) autoStop(v.name, v.reason);
}

void Manager::removeIfFinished(const std::string& name) {
  {
    std::shared_lock lk(mu);
    auto it = instances.find(name);
    if (it == instances.end()) return;
    bool busy = it->second->active || !it->second->queue.empty();
    if (!FinishedForAutoRemove(viewOf(*it->second, busy))) return;
  }
  autoStop(name, "finished");
}

void Manager::autoStop(const std::string& name, const std::string& reason) {
  {
    std::unique_lock lk(mu);
    auto it = instances.find(name);
    if (it == instances.end() || it->second->state != "running") return;
    it->second->state = "stopping";
  }
  syntheticEvent(name, "vantrel/auto-remove", kit::ToJSON(msg::AutoRemoveEvent{reason}));
  spawn([this, name] {
    auto [limit, cancel] = kit::WithTimeout(kit::Context(), AutoRemoveStopLimit);
    kit::IgnoreFailure("an instance that cannot be stopped now is tried again by the next sweep",
                       [&] { Stop(limit, name); });
  });
}

}  // namespace vantrel::engine

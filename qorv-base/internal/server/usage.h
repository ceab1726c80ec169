#pragma once
// How much of their plans' limits the coding agents signed in here have used.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"

namespace qorv::server {

using UsageTime = std::chrono::system_clock::time_point;

struct UsageWindow {
  std::string name;
  int64_t usedPercent = 0;
  int64_t windowMinutes = 0;
  int64_t resetsAt = 0;
  std::string resets;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &UsageWindow::name), kit::Field("usedPercent", &UsageWindow::usedPercent),
      kit::Field("windowMinutes", &UsageWindow::windowMinutes, kit::OmitEmpty),
      kit::Field("resetsAt", &UsageWindow::resetsAt, kit::OmitEmpty),
      kit::Field("resets", &UsageWindow::resets, kit::OmitEmpty)};
  bool operator==(const UsageWindow&) const = default;
};

struct AgentUsage {
  bool available = false;
  std::string plan;
  std::vector<UsageWindow> windows;
  std::optional<UsageTime> asOf;
  std::string source;
  std::string note;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("available", &AgentUsage::available), kit::Field("plan", &AgentUsage::plan, kit::OmitEmpty),
      kit::Field("windows", &AgentUsage::windows, kit::OmitEmpty),
      kit::Field("asOf", &AgentUsage::asOf, kit::OmitEmpty), kit::Field("source", &AgentUsage::source, kit::OmitEmpty),
      kit::Field("note", &AgentUsage::note, kit::OmitEmpty)};
};

struct UsageCache {
  std::mutex mu;
  AgentUsage claude;
  std::optional<UsageTime> claudeAt;
  std::optional<AgentUsage> codexFresh;
  std::optional<UsageTime> lastRefresh;
};

// "5 hours", "Week", "N days", "N hours", "N minutes" or "Limit".
std::string windowName(int64_t minutes);
AgentUsage parseClaudeUsage(std::string_view text, UsageTime now);
AgentUsage claudeUsage(const kit::Context& ctx);

// The newest (at most five) "rollout-*.jsonl" files anywhere under sessions.
std::vector<std::string> newestRollouts(const std::string& sessions);
// The last rate-limit report of one session file; nullopt when it has none.
std::optional<AgentUsage> lastRolloutLimits(const std::string& path);
AgentUsage codexRolloutUsage(const std::string& codexHome);
std::string codexHome();
AgentUsage codexAppServerUsage(const kit::Context& ctx);
// What codexAppServerUsage writes, in order: initialize, initialized, the limits' read.
std::vector<std::string> appServerMessages();

// "Signed in on this computer." or the hint to sign in.
std::string signInNote(const std::string& file);

}  // namespace qorv::server

// The transcript of a bot's session, folded out of the runner's journal.
#include "qorv-base/internal/crew/transcript.h"

#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/deliver.h"

namespace qorv::crew {

namespace {

// What the base's send tools are called with.
struct sendInput {
  std::string to{};
  std::string body{};
  static constexpr auto jsonFields = std::tuple{kit::Field("to", &sendInput::to), kit::Field("body", &sendInput::body)};
};

}  // namespace

journalFold::journalFold(std::string bot) : bot_(std::move(bot)) {}

void journalFold::flush() {
  auto t = kit::TrimSpace(text_);
  if (!t.empty()) lines_.push_back(store::SessionLine{.kind = "agent", .from = bot_, .text = std::string(t)});
  text_.clear();
}

void journalFold::Add(const vantrel::JournalEvent& e) {
  if (e.method == "vantrel/queue") return queued(e);
  if (e.method == "session/update") return update(e);
  if (e.method == "vantrel/turn") {
    if (e.state.empty()) return;
    flush();
    if (e.state == "running") {
      skipping_ = skip_.count(e.turnId) > 0;
    } else if (e.state == "completed" || e.state == "failed") {
      skipping_ = false;
    }
  }
}

void journalFold::queued(const vantrel::JournalEvent& e) {
  if (e.action != "enqueued") return;
  flush();
  WakeMeta wake;
  bool hasWake = WakeOfRecord(e.wakeRecord, wake);
  if (hasWake && (wake.reset || wake.retry)) {
    // A reset's save turn and an escalation's retry leave no trace in the transcript.
    skip_.insert(e.turnId);
    return;
  }
  if (hasWake) {
    for (auto& m : wake.messages) {
      store::SessionLine l{.kind = m.from == "operator" ? "operator" : "mail", .from = m.from, .to = bot_, .text = m.body};
      if (!m.createdAt.empty()) {
        auto at = kit::ParseTime(m.createdAt);
        if (!kit::IsZeroTime(at)) l.at = at;
      }
      lines_.push_back(std::move(l));
    }
    return;
  }
  auto t = kit::TrimSpace(e.promptText);
  if (!t.empty()) lines_.push_back(store::SessionLine{.kind = "prompt", .to = bot_, .text = std::string(t)});
}

void journalFold::update(const vantrel::JournalEvent& e) {
  if (skipping_) return;
  if (e.sessionUpdate == "agent_message_chunk") {
    if (e.contentType == "text") text_ += e.text;
    return;
  }
  if (e.sessionUpdate != "tool_call" && e.sessionUpdate != "tool_call_update") return;
  flush();
  auto known = calls_.find(e.toolCallId);
  if (e.title.find("qorv_base_send") == std::string::npos && known == calls_.end()) return;
  sendInput input;
  if (e.rawInput.empty() || !kit::IgnoreFailure("a call with other input sends no mail", [&] {
        input = kit::FromJSON<sendInput>(e.rawInput.text);
      }))
    return;
  if (input.to.empty() || kit::TrimSpace(input.body).empty()) return;
  store::SessionLine l{.kind = "mail", .from = bot_, .to = input.to, .text = input.body};
  if (known == calls_.end()) {
    calls_[e.toolCallId] = lines_.size();
    lines_.push_back(std::move(l));
  } else {
    // A later update of the same call rewrites its line in place.
    lines_[known->second] = std::move(l);
  }
}

std::vector<store::SessionLine> journalFold::Finish() {
  flush();
  return std::move(lines_);
}

std::vector<store::SessionLine> FoldJournal(const std::vector<vantrel::JournalEvent>& events, const std::string& bot) {
  journalFold fold(bot);
  for (const auto& e : events) fold.Add(e);
  return fold.Finish();
}

}  // namespace qorv::crew

// The transcript of a bot's session, folded out of the runner's journal.
#include "qorv-base/internal/crew/transcript.h"

#include <boost/json.hpp>

#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"

namespace qorv::crew {

namespace json = boost::json;

namespace {

const json::object* objectAt(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

std::string textAt(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A JSON value held as text: a string member's own text, else its JSON.
std::optional<json::object> objectOf(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_object()) return v->as_object();
  return std::nullopt;
}

}  // namespace

journalFold::journalFold(std::string bot) : bot_(std::move(bot)) {}

void journalFold::flush() {
  auto t = kit::TrimSpace(text_);
  if (!t.empty()) lines_.push_back(store::SessionLine{.kind = "agent", .from = bot_, .text = std::string(t)});
  text_.clear();
}

void journalFold::Add(std::string_view raw) {
  auto line = kit::TrimSpace(raw);
  if (line.empty()) return;
  json::value v;
  try {
    v = json::parse(json::string_view(line.data(), line.size()));
  } catch (const std::exception&) {
    return;
  }
  if (!v.is_object()) return;
  auto* payload = objectAt(v.as_object(), "payload");
  if (!payload) return;
  auto* methodV = payload->if_contains("method");
  auto* params = objectAt(*payload, "params");
  if (!methodV || !methodV->is_string() || !params) return;
  std::string method(methodV->as_string());
  if (method == "vantrel/queue") return queued(*params);
  if (method == "session/update") return update(*params);
  if (method == "vantrel/turn") {
    auto* state = params->if_contains("state");
    if (!state || !state->is_string()) return;
    flush();
    if (state->as_string() == "running") {
      skipping_ = skip_.count(textAt(*params, "turnId")) > 0;
    } else if (state->as_string() == "completed" || state->as_string() == "failed") {
      skipping_ = false;
    }
  }
}

void journalFold::queued(const json::object& p) {
  if (textAt(p, "action") != "enqueued") return;
  auto* turn = objectAt(p, "params");
  flush();
  WakeMeta wake;
  bool hasWake = turn && WakeOf(json::serialize(*turn), wake);
  if (hasWake && (wake.reset || wake.retry)) {
    // A reset's save turn and an escalation's retry leave no trace in the transcript.
    skip_.insert(textAt(p, "turnId"));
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
  std::string text;
  if (turn) {
    if (auto* prompt = turn->if_contains("prompt"); prompt && prompt->is_array()) {
      for (auto& b : prompt->as_array()) {
        if (b.is_object() && textAt(b.as_object(), "type") == "text") text += textAt(b.as_object(), "text");
      }
    }
  }
  auto t = kit::TrimSpace(text);
  if (!t.empty()) lines_.push_back(store::SessionLine{.kind = "prompt", .to = bot_, .text = std::string(t)});
}

void journalFold::update(const json::object& p) {
  if (skipping_) return;
  auto* u = objectAt(p, "update");
  if (!u) return;
  std::string kind = textAt(*u, "sessionUpdate");
  if (kind == "agent_message_chunk") {
    auto* content = objectAt(*u, "content");
    if (content && textAt(*content, "type") == "text") text_ += textAt(*content, "text");
    return;
  }
  if (kind != "tool_call" && kind != "tool_call_update") return;
  flush();
  std::string id = textAt(*u, "toolCallId");
  auto known = calls_.find(id);
  if (textAt(*u, "title").find("qorv_base_send") == std::string::npos && known == calls_.end()) return;
  auto input = objectOf(u->if_contains("rawInput"));
  if (!input) return;
  std::string to = textAt(*input, "to"), body = textAt(*input, "body");
  if (to.empty() || kit::TrimSpace(body).empty()) return;
  store::SessionLine l{.kind = "mail", .from = bot_, .to = to, .text = body};
  if (known == calls_.end()) {
    calls_[id] = lines_.size();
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

std::vector<store::SessionLine> FoldJournal(const vantrel::ReadFn& read, const std::string& bot, std::exception_ptr& err) {
  journalFold fold(bot);
  err = fold.Read(read);
  return fold.Finish();
}

std::exception_ptr journalFold::Read(const vantrel::ReadFn& read) {
  vantrel::LineReader lines(read, kJournalLineLimit);
  std::string line;
  try {
    while (lines.Next(line)) Add(line);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace qorv::crew

#include "qorv-base/internal/vantrel/journal.h"

#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace qorv::vantrel {

namespace {

// The journal line and the parts of its payload, each read only where the method needs it.
struct payloadRecord {
  std::string method{};
  kit::RawJSON params{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("method", &payloadRecord::method), kit::Field("params", &payloadRecord::params)};
};

struct lineRecord {
  kit::RawJSON sequence{};
  std::optional<payloadRecord> payload{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sequence", &lineRecord::sequence), kit::Field("payload", &lineRecord::payload)};
};

struct queueRecord {
  std::string action{};
  std::string turnId{};
  kit::RawJSON params{};
  static constexpr auto jsonFields = std::tuple{kit::Field("action", &queueRecord::action),
                                                kit::Field("turnId", &queueRecord::turnId),
                                                kit::Field("params", &queueRecord::params)};
};

struct turnParamsRecord {
  kit::RawJSON prompt{};
  kit::RawJSON _meta{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("prompt", &turnParamsRecord::prompt), kit::Field("_meta", &turnParamsRecord::_meta)};
};

struct metaRecord {
  kit::RawJSON qorvBase{};
  static constexpr auto jsonFields = std::tuple{kit::Field("qorvBase", &metaRecord::qorvBase)};
};

// A prompt block or a message chunk's content.
struct blockRecord {
  std::string type{};
  std::string text{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("type", &blockRecord::type), kit::Field("text", &blockRecord::text)};
};

struct turnRecord {
  std::string turnId{};
  std::string state{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("turnId", &turnRecord::turnId), kit::Field("state", &turnRecord::state)};
};

struct updateRecord {
  std::string sessionUpdate{};
  kit::RawJSON content{};
  std::string toolCallId{};
  std::string title{};
  kit::RawJSON rawInput{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("sessionUpdate", &updateRecord::sessionUpdate), kit::Field("content", &updateRecord::content),
      kit::Field("toolCallId", &updateRecord::toolCallId), kit::Field("title", &updateRecord::title),
      kit::Field("rawInput", &updateRecord::rawInput)};
};

struct updateParamsRecord {
  kit::RawJSON update{};
  static constexpr auto jsonFields = std::tuple{kit::Field("update", &updateParamsRecord::update)};
};

// Decodes raw into out; false for a value that is absent, null or not of the record's shape.
template <class T>
bool as(const kit::RawJSON& raw, T& out) {
  if (raw.empty() || raw.text == "null") return false;
  return kit::IgnoreFailure("a member of another shape is left empty", [&] { out = kit::FromJSON<T>(raw.text); });
}

void queued(const kit::RawJSON& params, JournalEvent& e) {
  queueRecord q;
  if (!as(params, q)) return;
  e.action = q.action;
  e.turnId = q.turnId;
  turnParamsRecord turn;
  if (!as(q.params, turn)) return;
  metaRecord meta;
  if (as(turn._meta, meta) && meta.qorvBase.text != "null") e.wakeRecord = meta.qorvBase;
  std::vector<kit::RawJSON> blocks;
  if (!as(turn.prompt, blocks)) return;
  for (const auto& raw : blocks) {
    blockRecord b;
    if (as(raw, b) && b.type == "text") e.promptText += b.text;
  }
}

void updated(const kit::RawJSON& params, JournalEvent& e) {
  updateParamsRecord p;
  updateRecord u;
  if (!as(params, p) || !as(p.update, u)) return;
  e.sessionUpdate = u.sessionUpdate;
  e.toolCallId = u.toolCallId;
  e.title = u.title;
  e.rawInput = u.rawInput;
  blockRecord content;
  if (as(u.content, content)) {
    e.contentType = content.type;
    e.text = content.text;
  }
}

// The event of one line; false for a line that is none.
bool decodeLine(std::string_view raw, JournalEvent& e) {
  auto line = kit::TrimSpace(raw);
  if (line.empty()) return false;  // the runner's keep-alive
  lineRecord l;
  if (!as(kit::RawJSON(std::string(line)), l) || !l.payload || l.payload->method.empty()) return false;
  e = JournalEvent{.method = l.payload->method};
  if (!as(l.sequence, e.sequence)) e.sequence = 0;
  if (e.method == "vantrel/queue") {
    queued(l.payload->params, e);
  } else if (e.method == "vantrel/turn") {
    turnRecord t;
    if (as(l.payload->params, t)) {
      e.turnId = t.turnId;
      e.state = t.state;
    }
  } else if (e.method == "session/update") {
    updated(l.payload->params, e);
  }
  return true;
}

}  // namespace

JournalPage DecodeJournal(const ReadFn& read, size_t maxLine) {
  JournalPage page;
  LineReader lines(read, maxLine);
  std::string line;
  try {
    while (lines.Next(line)) {
      JournalEvent e;
      if (decodeLine(line, e)) page.events.push_back(std::move(e));
    }
  } catch (...) {
    page.error = std::current_exception();
  }
  return page;
}

}  // namespace qorv::vantrel

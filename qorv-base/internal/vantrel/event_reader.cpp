// The followers' reader of the journal stream: one event at a time, read as it comes, keeping
// only the members the followers use, so a line of any size (a queued turn with big images)
// costs no more memory than its agent text.
#include <boost/json/basic_parser_impl.hpp>
#include <vector>

#include "qorv-base/internal/vantrel/events.h"

namespace json = boost::json;

namespace qorv::vantrel {

namespace {

// Where a member sits, as the keys from the line's top down.
enum class Slot { None, Sequence, Method, Action, TurnId, State, StopReason, Wake, SessionUpdate, ContentType, Text };

Slot slotOf(const std::vector<std::string>& path) {
  auto is = [&](std::initializer_list<const char*> keys) {
    if (path.size() != keys.size()) return false;
    size_t i = 0;
    for (const char* k : keys)
      if (path[i++] != k) return false;
    return true;
  };
  if (is({"sequence"})) return Slot::Sequence;
  if (path.size() < 2 || path[0] != "payload") return Slot::None;
  if (is({"payload", "method"})) return Slot::Method;
  if (path.size() < 3 || path[1] != "params") return Slot::None;
  if (is({"payload", "params", "action"})) return Slot::Action;
  if (is({"payload", "params", "turnId"})) return Slot::TurnId;
  if (is({"payload", "params", "state"})) return Slot::State;
  if (is({"payload", "params", "stopReason"})) return Slot::StopReason;
  if (is({"payload", "params", "params", "_meta", "qorvBase", "wake"})) return Slot::Wake;
  if (is({"payload", "params", "update", "sessionUpdate"})) return Slot::SessionUpdate;
  if (is({"payload", "params", "update", "content", "type"})) return Slot::ContentType;
  if (is({"payload", "params", "update", "content", "text"})) return Slot::Text;
  return Slot::None;
}

struct handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Event* e = nullptr;
  size_t maxText = 0;
  // One entry per open container: an object's current key, or "[]" inside an array (so no
  // member below an array is taken for a slot).
  std::vector<std::string> path;
  std::string key;
  std::string value;
  int depth = 0;

  void start(Event* into) {
    e = into;
    path.clear();
    key.clear();
    value.clear();
    depth = 0;
  }
  // The slot of a value that comes now: the path so far plus the current key.
  Slot here() {
    if (path.empty() || path.back() == "[]") return Slot::None;
    return slotOf(path);
  }
  std::string* target(Slot s) {
    switch (s) {
      case Slot::Method: return &e->method;
      case Slot::Action: return &e->action;
      case Slot::TurnId: return &e->turnId;
      case Slot::State: return &e->state;
      case Slot::StopReason: return &e->stopReason;
      case Slot::Wake: return &e->wake;
      case Slot::SessionUpdate: return &e->sessionUpdate;
      case Slot::ContentType: return &e->contentType;
      case Slot::Text: return &e->text;
      default: return nullptr;
    }
  }
  void open(bool array) {
    if (depth == 0) e->valid = !array;
    depth++;
    path.push_back(array ? "[]" : "");
  }
  void close() {
    depth--;
    path.pop_back();
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    open(false);
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    close();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    open(true);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    close();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    key.append(s.data(), s.size());
    path.back().swap(key);
    key.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    if (auto* t = target(here()); t) append(*t, s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    if (auto* t = target(here()); t) append(*t, s);
    return true;
  }
  void append(std::string& t, json::string_view s) {
    size_t room = &t == &e->text ? (t.size() < maxText ? maxText - t.size() : 0) : s.size();
    t.append(s.data(), std::min(room, s.size()));
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t v, json::string_view, boost::system::error_code&) {
    if (here() == Slot::Sequence) e->sequence = v;
    return true;
  }
  bool on_uint64(std::uint64_t v, json::string_view, boost::system::error_code&) {
    if (here() == Slot::Sequence) e->sequence = static_cast<long long>(v);
    return true;
  }
  bool on_double(double, json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

struct EventReader::parser {
  explicit parser(size_t maxText) : p(json::parse_options{}) { p.handler().maxText = maxText; }
  json::basic_parser<handler> p;
  bool started = false;  // a byte other than white space was seen on this line
  bool broken = false;   // the line does not parse: skipped to its end
};

EventReader::EventReader(ReadFn read, size_t maxText) : read_(std::move(read)), p_(std::make_unique<parser>(maxText)) {}
EventReader::~EventReader() = default;

bool EventReader::Next(Event& e) {
  e = Event{};
  auto& ps = *p_;
  ps.p.reset();
  ps.p.handler().start(&e);
  ps.started = ps.broken = false;
  // Ends the current line: an event when it parsed, a keep-alive when it was empty.
  auto finish = [&]() -> bool {
    if (!ps.started) {
      e.keepAlive = true;
      return true;
    }
    if (!ps.broken && !ps.p.done()) {
      boost::system::error_code ec;
      ps.p.write_some(false, nullptr, 0, ec);
      if (ec) ps.broken = true;
    }
    if (ps.broken || !e.valid) e = Event{};  // skipped: neither an event nor a keep-alive
    return true;
  };
  for (;;) {
    if (pos_ == buf_.size()) {
      if (eof_) {
        if (!ps.started) return false;
        finish();
        return true;
      }
      buf_.resize(64 * 1024);
      pos_ = 0;
      size_t n = 0;
      try {
        n = read_(buf_.data(), buf_.size());
      } catch (...) {
        buf_.clear();
        throw;
      }
      buf_.resize(n);
      if (n == 0) eof_ = true;
      continue;
    }
    size_t nl = buf_.find('\n', pos_);
    size_t end = nl == std::string::npos ? buf_.size() : nl;
    const char* data = buf_.data() + pos_;
    size_t size = end - pos_;
    pos_ = nl == std::string::npos ? end : nl + 1;
    if (!ps.started) {
      size_t skip = 0;
      while (skip < size && blank(data[skip])) skip++;
      data += skip;
      size -= skip;
      if (size > 0) ps.started = true;
    }
    if (size > 0 && !ps.broken) {
      if (ps.p.done()) {
        for (size_t i = 0; i < size; i++)
          if (!blank(data[i])) ps.broken = true;
      } else {
        boost::system::error_code ec;
        size_t used = ps.p.write_some(true, data, size, ec);
        if (ec) ps.broken = true;
        for (size_t i = used; !ec && i < size; i++)
          if (!blank(data[i])) ps.broken = true;
      }
    }
    if (nl != std::string::npos) {
      if (!ps.started) {
        e.keepAlive = true;
        return true;
      }
      finish();
      return true;
    }
  }
}

bool ApplyEvent(WakeTrack& track, const Event& e, Followed& f) {
  if (!e.valid) return false;
  if (e.sequence > track.lastSequence) track.lastSequence = e.sequence;
  if (e.method == "vantrel/queue") {
    if (track.turnId.empty() && e.action == "enqueued" && !e.wake.empty() && e.wake == track.wake)
      track.turnId = e.turnId;
  } else if (e.method == "vantrel/turn") {
    if (track.turnId.empty() || e.turnId != track.turnId) return false;
    if (e.state == "running") {
      track.collecting = true;
    } else if (e.state == "completed" || e.state == "failed") {
      f.state = e.state;
      f.stopReason = e.stopReason;
      return true;
    }
  } else if (e.method == "session/update" && track.collecting) {
    if (e.sessionUpdate == "agent_message_chunk" && e.contentType == "text") f.text += e.text;
  }
  return false;
}

}  // namespace qorv::vantrel

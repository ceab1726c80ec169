#include "qorv-base/internal/vantrel/events.h"

#include <boost/json.hpp>
#include <optional>

#include "packages/kit/error.h"
#include "packages/kit/strings.h"

namespace json = boost::json;

namespace qorv::vantrel {

bool LineReader::Next(std::string& line) {
  for (;;) {
    auto nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      if (nl - pos_ > max_) throw kit::Error("event line longer than " + std::to_string(max_) + " bytes");
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (buf_.size() - pos_ > max_) throw kit::Error("event line longer than " + std::to_string(max_) + " bytes");
    if (eof_) {
      if (pos_ == buf_.size()) return false;
      line.assign(buf_, pos_, std::string::npos);
      buf_.clear();
      pos_ = 0;
      return true;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    size_t old = buf_.size();
    buf_.resize(old + 64 * 1024);
    size_t n = 0;
    try {
      n = read_(buf_.data() + old, 64 * 1024);
    } catch (...) {
      buf_.resize(old);
      throw;
    }
    buf_.resize(old + n);
    if (n == 0) eof_ = true;
  }
}

std::string Followed::Err() const { return kit::Message(error); }

namespace {

const char* streamEnded = "vantrel event stream ended before the turn finished";

// Members read the way a lenient record decoder does: absent or null is empty, another kind
// fails the whole decode.
bool textOf(const json::object& o, const char* key, std::string& out) {
  out.clear();
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// An object member; absent or null gives nullptr with success.
bool objectOf(const json::object& o, const char* key, const json::object*& out) {
  out = nullptr;
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  out = &v->get_object();
  return true;
}

// One journal line's method and parameters; nullopt when the line is to be skipped.
struct lineEvent {
  std::string method;
  json::value params;  // null when absent
  long long sequence = 0;
};

std::optional<lineEvent> decodeLine(std::string_view line) {
  line = kit::TrimSpace(line);
  if (line.empty()) return std::nullopt;  // the runner's keep-alive
  boost::system::error_code ec;
  auto v = json::parse(json::string_view(line.data(), line.size()), ec);
  if (ec || !v.is_object()) return std::nullopt;
  long long sequence = 0;
  if (auto* s = v.get_object().if_contains("sequence")) {
    if (s->is_int64()) sequence = s->get_int64();
    else if (s->is_uint64()) sequence = static_cast<long long>(s->get_uint64());
  }
  auto* payload = v.get_object().if_contains("payload");
  if (!payload || payload->is_null()) return std::nullopt;
  if (!payload->is_object()) return std::nullopt;
  auto& p = payload->get_object();
  lineEvent e;
  if (!textOf(p, "method", e.method)) return std::nullopt;
  if (auto* params = p.if_contains("params")) e.params = *params;
  e.sequence = sequence;
  return e;
}

// The wake id in a turn's parameters object; false when a member on the way does not decode.
bool wakeIn(const json::object* params, std::string& wake) {
  wake.clear();
  const json::object *meta = nullptr, *qb = nullptr;
  if (params && !objectOf(*params, "_meta", meta)) return false;
  if (meta && !objectOf(*meta, "qorvBase", qb)) return false;
  if (qb && !textOf(*qb, "wake", wake)) return false;
  return true;
}

std::optional<json::value> parseRaw(std::string_view raw) {
  boost::system::error_code ec;
  auto v = json::parse(json::string_view(raw.data(), raw.size()), ec);
  if (ec) return std::nullopt;
  return v;
}

// Parameters that must decode as an object; absent parameters do not decode.
const json::object* paramsObject(const lineEvent& e) {
  if (!e.params.is_object()) return nullptr;
  return &e.params.get_object();
}

// The agent text of a session/update, appended to text; false when the parameters do not decode.
bool appendChunk(const lineEvent& e, std::string& text) {
  if (e.params.is_null()) return true;
  auto* p = paramsObject(e);
  if (!p) return false;
  const json::object* update;
  if (!objectOf(*p, "update", update)) return false;
  if (!update) return true;
  std::string kind, type, chunk;
  if (!textOf(*update, "sessionUpdate", kind)) return false;
  const json::object* content;
  if (!objectOf(*update, "content", content)) return false;
  if (content && (!textOf(*content, "type", type) || !textOf(*content, "text", chunk))) return false;
  if (kind == "agent_message_chunk" && type == "text") text += chunk;
  return true;
}

Followed endOfStream(Followed f, std::exception_ptr readError) {
  f.state.clear();
  f.error = readError ? readError : std::make_exception_ptr(kit::Error(streamEnded));
  return f;
}

}  // namespace

Followed ReadTurn(const kit::Context& ctx, const ReadFn& read) {
  LineReader lines(read, FollowTurnLineLimit);
  Followed f;
  std::string line;
  try {
    while (lines.Next(line)) {
      auto e = decodeLine(line);
      if (!e) continue;
      if (e->method == "vantrel/turn") {
        if (e->params.is_null()) continue;
        auto* p = paramsObject(*e);
        std::string state;
        if (!p || !textOf(*p, "state", state)) continue;
        if (state == "completed" || state == "failed") {
          f.state = state;
          return f;
        }
      } else if (e->method == "session/update") {
        if (!appendChunk(*e, f.text)) continue;
      }
      if (ctx.Done()) {
        f.error = std::make_exception_ptr(ctx.AsError());
        return f;
      }
    }
  } catch (...) {
    if (ctx.Done()) return endOfStream(std::move(f), std::make_exception_ptr(ctx.AsError()));
    return endOfStream(std::move(f), std::current_exception());
  }
  return endOfStream(std::move(f), nullptr);
}

Followed ReadWake(const kit::Context& ctx, const ReadFn& read, const std::string& wake) {
  WakeTrack track{.wake = wake};
  return ReadWake(ctx, read, track, Followed{}, nullptr);
}

Followed ReadWake(const kit::Context& ctx, const ReadFn& read, WakeTrack& track, Followed f,
                  const std::function<bool()>& idle) {
  EventReader events(read);
  f.error = nullptr;
  Event e;
  try {
    for (;;) {
      if (ctx.Done()) {
        f.error = std::make_exception_ptr(ctx.AsError());
        return f;
      }
      if (!events.Next(e)) break;
      if (e.keepAlive) {
        if (idle && !idle()) return f;
        continue;
      }
      if (ApplyEvent(track, e, f)) return f;
    }
  } catch (...) {
    if (ctx.Done()) return endOfStream(std::move(f), std::make_exception_ptr(ctx.AsError()));
    return endOfStream(std::move(f), std::current_exception());
  }
  return endOfStream(std::move(f), nullptr);
}

std::string QueuedWakeTurn(std::string_view rawQueuedTurn, const std::string& wake) {
  auto v = parseRaw(rawQueuedTurn);
  if (!v || !v->is_object()) return "";
  std::string id, got;
  const json::object* params;
  if (!textOf(v->get_object(), "id", id) || !objectOf(v->get_object(), "params", params)) return "";
  if (!wakeIn(params, got) || got.empty() || got != wake) return "";
  return id;
}

std::string QueuedTurnId(std::string_view rawQueuedTurn) {
  auto v = parseRaw(rawQueuedTurn);
  std::string id;
  if (!v || !v->is_object() || !textOf(v->get_object(), "id", id)) return "";
  return id;
}

std::string WakeOfParams(std::string_view rawParams) {
  auto v = parseRaw(rawParams);
  if (!v || !v->is_object()) return "";
  std::string got;
  if (!wakeIn(&v->get_object(), got)) return "";
  return got;
}

}  // namespace qorv::vantrel

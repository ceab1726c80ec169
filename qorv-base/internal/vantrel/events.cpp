#include "qorv-base/internal/vantrel/events.h"

#include <optional>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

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

// A queued turn (one of a snapshot's queue) down to the wake id in its parameters.
struct wakeRecord {
  std::string wake{};
  static constexpr auto jsonFields = std::tuple{kit::Field("wake", &wakeRecord::wake)};
};

struct metaRecord {
  std::optional<wakeRecord> qorvBase{};
  static constexpr auto jsonFields = std::tuple{kit::Field("qorvBase", &metaRecord::qorvBase)};
};

struct paramsRecord {
  std::optional<metaRecord> _meta{};
  static constexpr auto jsonFields = std::tuple{kit::Field("_meta", &paramsRecord::_meta)};
};

struct queuedRecord {
  std::string id{};
  std::optional<paramsRecord> params{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &queuedRecord::id), kit::Field("params", &queuedRecord::params)};
};

// The queued turn; nullopt when it does not decode.
std::optional<queuedRecord> queuedOf(std::string_view raw) {
  std::optional<queuedRecord> q;
  kit::IgnoreFailure("a turn of another shape is none", [&] { q = kit::FromJSON<queuedRecord>(raw); });
  return q;
}

Followed endOfStream(Followed f, std::exception_ptr readError) {
  f.state.clear();
  f.error = readError ? readError : std::make_exception_ptr(kit::Error(streamEnded));
  return f;
}

}  // namespace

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
  auto q = queuedOf(rawQueuedTurn);
  if (!q || !q->params || !q->params->_meta || !q->params->_meta->qorvBase) return "";
  const auto& got = q->params->_meta->qorvBase->wake;
  return !got.empty() && got == wake ? q->id : "";
}

std::string QueuedTurnId(std::string_view rawQueuedTurn) {
  auto q = queuedOf(rawQueuedTurn);
  return q ? q->id : "";
}

}  // namespace qorv::vantrel

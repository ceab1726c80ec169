#pragma once
// Readers of the runner's NDJSON event stream.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "packages/kit/context.h"

namespace qorv::vantrel {

// Reads up to n bytes into buf; 0 at the clean end of the stream; throws on a read failure.
using ReadFn = std::function<size_t(char* buf, size_t n)>;

// Splits a byte stream into lines, refusing a line longer than its limit.
class LineReader {
 public:
  LineReader(ReadFn read, size_t maxLine) : read_(std::move(read)), max_(maxLine) {}
  // The next line without its line end; false at the end of the stream. Throws the read's error
  // or, for an overlong line, "event line longer than N bytes".
  bool Next(std::string& line);

 private:
  ReadFn read_;
  size_t max_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// What a follower found: the agent text it collected and the end state ("completed" or
// "failed"), or, when it stopped early, an empty state and why (the text collected so far stays).
struct Followed {
  std::string text;
  std::string state;
  std::exception_ptr error;
  std::string stopReason{};  // the agent's, at the end of a turn; "cancelled" for an interrupted one
  bool dropped = false;  // the turn left the runner without an end: its instance or queue went away
  std::string Err() const;  // "" when there is no error
};

// Where the follower of one wake stands. It carries over from one stream to the next, so a
// follow that the runner ended early (its follower fell behind) reads on from lastSequence.
struct WakeTrack {
  std::string wake{};
  std::string turnId{};     // known from the turn's queue event, or given
  bool collecting = false;  // the turn's running event was seen
  long long lastSequence = 0;
};

// One journal line as the followers read it: only the members they use, whatever the line's
// size (an image block of a queued turn is read past, never held).
struct Event {
  bool keepAlive = false;  // a bare line end
  bool valid = false;      // a JSON object; members of another kind than a string are left empty
  long long sequence = 0;
  std::string method{};
  std::string action{}, turnId{}, state{}, stopReason{};
  std::string wake{};  // params.params._meta.qorvBase.wake of a queue event
  std::string sessionUpdate{}, contentType{}, text{};
};

// Reads a journal stream event by event with no line limit; the agent text of one event is
// kept up to maxText bytes.
class EventReader {
 public:
  explicit EventReader(ReadFn read, size_t maxText = 16 << 20);
  ~EventReader();
  // The next event; false at the clean end of the stream. Throws the read's error.
  bool Next(Event& e);

 private:
  struct parser;
  ReadFn read_;
  std::unique_ptr<parser> p_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// Applies one event to the wake's track; true when it ended the wake's turn (f then holds its
// state and stop reason). Agent text of the turn is appended to f.text.
bool ApplyEvent(WakeTrack& track, const Event& e, Followed& f);

// The one turn whose queue event carries the wake id, and exactly that turn's agent text.
Followed ReadWake(const kit::Context& ctx, const ReadFn& read, const std::string& wake);

// One stream of the wake's turn, going on from track and f. idle is called at each keep-alive
// line; when it returns false the read stops with f as it stands.
Followed ReadWake(const kit::Context& ctx, const ReadFn& read, WakeTrack& track, Followed f,
                  const std::function<bool()>& idle);

// The id of the queued turn (one raw QueuedTurn) whose parameters carry the wake; "" when not.
std::string QueuedWakeTurn(std::string_view rawQueuedTurn, const std::string& wake);
// The id of a raw QueuedTurn; "" when it has none.
std::string QueuedTurnId(std::string_view rawQueuedTurn);

}  // namespace qorv::vantrel

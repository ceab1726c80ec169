#pragma once
// Readers of the runner's NDJSON event stream.
#include <cstddef>
#include <exception>
#include <functional>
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

inline constexpr size_t FollowTurnLineLimit = 1 << 20;
inline constexpr size_t ReadWakeLineLimit = 8 << 20;

// The next turn to end on the stream, whichever it is, with all agent text seen before it ends.
Followed ReadTurn(const kit::Context& ctx, const ReadFn& read);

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
// The wake id in a turn's parameters; "" when they carry none.
std::string WakeOfParams(std::string_view rawParams);

}  // namespace qorv::vantrel

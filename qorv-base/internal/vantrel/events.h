#pragma once
// Readers of the runner's NDJSON event stream.
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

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
  std::string Err() const;  // "" when there is no error
};

inline constexpr size_t FollowTurnLineLimit = 1 << 20;
inline constexpr size_t ReadWakeLineLimit = 8 << 20;

// The next turn to end on the stream, whichever it is, with all agent text seen before it ends.
Followed ReadTurn(const kit::Context& ctx, const ReadFn& read);

// The one turn whose queue event carries the wake id, and exactly that turn's agent text.
Followed ReadWake(const kit::Context& ctx, const ReadFn& read, const std::string& wake);

}  // namespace qorv::vantrel

#pragma once
// The MCP server the coding agents start: JSON-RPC lines on standard input and output, one
// request at a time, no protocol state.
#include <cstddef>
#include <string>
#include <string_view>

#include "qorv-desktop/tools.h"

namespace qorv::desktop {

class LineInput {
 public:
  virtual ~LineInput() = default;
  // Up to n bytes; 0 at the end. Throws on a read error.
  virtual size_t Read(char* buf, size_t n) = 0;
};
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void Write(std::string_view data) = 0;
};

inline constexpr size_t kMaxLine = 4 << 20;

// Answers one request line; empty for a notification.
std::string AnswerLine(std::string_view line, Caller& caller);
// Serves until the input ends, a read fails or a line is longer than kMaxLine.
void ServeMCP(LineInput& in, LineOutput& out, Caller& caller);

}  // namespace qorv::desktop

#pragma once
// The two framings of the tool server's standard input and output: one JSON object per line, or
// a header block with Content-Length and then that many bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::mcp {

enum class Framing { Newline, ContentLength };

// Where messages come from: Read gives up to n bytes, 0 at the end of input; throws on failure.
class Input {
 public:
  virtual ~Input() = default;
  virtual size_t Read(char* buf, size_t n) = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view data) = 0;
};

// No message, line or declared length past this is held in memory.
inline constexpr size_t kMessageLimit = 16 << 20;

struct Frame {
  Framing framing = Framing::Newline;
  std::string body;
  // The message was past the limit and was skipped unread; it is answered as unparsable.
  bool tooLarge = false;
};

class FrameReader {
 public:
  explicit FrameReader(Input& in, size_t limit = kMessageLimit) : in_(in), limit_(limit) {}
  // The next message, or nothing at a clean end of input. Throws "bad content-length %q",
  // "missing content-length", "unexpected EOF" and the input's own errors.
  std::optional<Frame> Next();

 private:
  enum class Line { Ok, End, TooLong };
  // One line with its newline (the newline dropped); at the end of input, what was left.
  Line readLine(std::string& line);
  // Reads n bytes into out (or only skips them when out is null); false when the input ended
  // before the first byte.
  bool readExactly(size_t n, std::string* out);
  bool fill();

  Input& in_;
  size_t limit_;
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
};

// An answer in a framing, ready to be written in one piece.
std::string EncodeFrame(Framing f, std::string_view json);

}  // namespace qorv::mcp

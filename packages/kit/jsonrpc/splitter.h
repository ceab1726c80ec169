#pragma once
// Splits a byte stream into JSON values wherever they end, not at line ends. Text that is not
// JSON is skipped up to the next newline and reported. A value past the size limit is skipped
// as it streams by, never held whole, and reported by its size.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kit::jsonrpc {

class Splitter {
 public:
  using Sink = std::function<void(std::string)>;
  using SizeSink = std::function<void(size_t)>;
  // What is reported of skipped text: its first bytes only.
  static constexpr size_t kGarbageKept = 4096;
  Splitter(Sink onValue, Sink onGarbage, size_t maxValue = 64 << 20, SizeSink onTooLarge = nullptr);
  ~Splitter();

  void Feed(std::string_view data);
  // The end of the stream: an unfinished value is reported as garbage.
  void Finish();

 private:
  struct Parser;
  void garbage(std::string text);

  Sink onValue_, onGarbage_;
  size_t maxValue_;
  SizeSink onTooLarge_;
  size_t dropped_ = 0;      // bytes of an oversized value let pass so far
  bool dropping_ = false;
  std::unique_ptr<Parser> parser_;
  std::string value_;       // bytes of the value being parsed
  std::string skipped_;     // bytes of the line being skipped
  bool inValue_ = false;
  bool skipping_ = false;
};

}  // namespace kit::jsonrpc

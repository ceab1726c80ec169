#pragma once
// Splits a byte stream into JSON values wherever they end, not at line ends. Text that is not
// JSON is skipped up to the next newline and reported.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kit::jsonrpc {

class Splitter {
 public:
  using Sink = std::function<void(std::string)>;
  Splitter(Sink onValue, Sink onGarbage);
  ~Splitter();

  void Feed(std::string_view data);
  // The end of the stream: an unfinished value is reported as garbage.
  void Finish();

 private:
  struct Parser;
  void garbage(std::string text);

  Sink onValue_, onGarbage_;
  std::unique_ptr<Parser> parser_;
  std::string value_;       // bytes of the value being parsed
  std::string skipped_;     // bytes of the line being skipped
  bool inValue_ = false;
  bool skipping_ = false;
};

}  // namespace kit::jsonrpc

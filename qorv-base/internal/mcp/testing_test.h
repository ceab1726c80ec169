#pragma once
// Inputs and outputs in memory for the tool server's tests.
#include <algorithm>
#include <string>

#include "qorv-base/internal/mcp/frame.h"

namespace qorv::mcp::testing {

// Hands out its text a few bytes at a time, so that messages cross buffer edges.
class TextInput : public Input {
 public:
  explicit TextInput(std::string s, size_t step = 4096) : s_(std::move(s)), step_(step) {}
  size_t Read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, s_.size() - off_});
    std::copy_n(s_.data() + off_, k, buf);
    off_ += k;
    read_ += k;
    return k;
  }
  size_t consumed() const { return read_; }

 private:
  std::string s_;
  size_t step_;
  size_t off_ = 0, read_ = 0;
};

class TextOutput : public Output {
 public:
  void Write(std::string_view data) override {
    text += data;
    writes++;
  }
  std::string text;
  int writes = 0;
};

}  // namespace qorv::mcp::testing

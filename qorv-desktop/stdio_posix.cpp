#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "qorv-desktop/stdio.h"

namespace qorv::desktop {

namespace {

class fdInput : public LineInput {
 public:
  size_t Read(char* buf, size_t n) override {
    ssize_t got = kit::ReadSome(0, buf, n);
    if (got < 0) throw kit::Error(std::string("read standard input: ") + std::strerror(errno));
    return static_cast<size_t>(got);
  }
};

class fdOutput : public LineOutput {
 public:
  void Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = kit::WriteSome(1, data.data(), data.size());
      if (n < 0) throw kit::Error(std::string("write standard output: ") + std::strerror(errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

std::unique_ptr<LineInput> StandardInput() { return std::make_unique<fdInput>(); }
std::unique_ptr<LineOutput> StandardOutput() { return std::make_unique<fdOutput>(); }

}  // namespace qorv::desktop

#include <windows.h>

#include "packages/kit/error.h"
#include "qorv-desktop/stdio.h"

namespace qorv::desktop {

namespace {

class handleInput : public LineInput {
 public:
  size_t Read(char* buf, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, static_cast<DWORD>(n), &got, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
      throw kit::Error("read standard input: error " + std::to_string(e));
    }
    return got;
  }
};

class handleOutput : public LineOutput {
 public:
  void Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD put = 0;
      if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data.data(), static_cast<DWORD>(data.size()), &put, nullptr))
        throw kit::Error("write standard output: error " + std::to_string(GetLastError()));
      data.remove_prefix(put);
    }
  }
};

}  // namespace

std::unique_ptr<LineInput> StandardInput() { return std::make_unique<handleInput>(); }
std::unique_ptr<LineOutput> StandardOutput() { return std::make_unique<handleOutput>(); }

}  // namespace qorv::desktop

#pragma once
// A screen that records what it was asked to do.
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "qorv-desktop/screen.h"

namespace qorv::desktop::testing {

class FakeScreen : public Screen {
 public:
  FakeScreen(int w, int h) : w_(w), h_(h) {}
  Image Capture() override {
    Image img{w_, h_, std::vector<uint8_t>(static_cast<size_t>(w_) * h_ * 4, 0)};
    for (int y = 0; y < h_; y++)
      for (int x = 0; x < w_; x++) {
        uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w_ + x) * 4];
        // Left half red, right half blue.
        p[0] = x < w_ / 2 ? 255 : 0;
        p[2] = x < w_ / 2 ? 0 : 255;
        p[3] = 255;
      }
    return img;
  }
  void Click(int x, int y) override { log.push_back("click " + std::to_string(x) + "," + std::to_string(y)); }
  void Key(const std::string& name) override {
    if (!failWith.empty()) throw kit::Error(failWith);
    log.push_back("key " + name);
  }
  std::pair<int, int> Size() override { return {w_, h_}; }
  void TypeText(const std::string& text) override {
    if (!failWith.empty()) throw kit::Error(failWith);
    log.push_back("type " + text);
  }

  std::vector<std::string> log;
  std::string failWith;

 private:
  int w_, h_;
};

}  // namespace qorv::desktop::testing

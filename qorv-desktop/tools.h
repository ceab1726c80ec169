#pragma once
// The four screen tools: their table, argument checks, the picture and point mapping, and the
// typed history that keeps a bot from spelling a javascript: address across calls.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qorv-desktop/screen.h"

namespace qorv::desktop {

// Whatever answers tool calls: the tool set on a screen, or the serving copy over the socket.
class Caller {
 public:
  virtual ~Caller() = default;
  // arguments is a JSON object's text; the answer is the MCP result's JSON text ("null" when
  // the serving copy answered without one).
  virtual std::string Call(const std::string& name, const std::string& arguments) = 0;
};

// The tool descriptions as a JSON array, in their listed order.
std::string ToolList();

// Result texts.
std::string TextResult(std::string_view text);
std::string DoneResult();
std::string FailureResult(std::string_view message);
std::string PictureResult(std::string_view png);

// Empty when the call may go on, else the failure's text.
std::string CheckArguments(const std::string& name, const std::string& arguments);

// A picture pixel to a screen pixel on a screen of w by h; throws the outside text.
std::pair<int, int> ToScreen(int64_t x, int64_t y, int w, int h);
// The picture's size for a screen of w by h (at most 1280 by 720).
std::pair<int, int> PictureSize(int w, int h);
// img scaled to w by h by approximate bilinear sampling (replacing, not blending).
Image Scale(const Image& img, int w, int h);
std::string EncodePNG(const Image& img);

// One input step of typed text: a key (vk set, units empty) or a run of text as UTF-16 units.
struct Stroke {
  uint16_t vk = 0;
  std::u16string units;
  bool operator==(const Stroke&) const = default;
};
std::vector<Stroke> KeyStrokes(std::string_view text);

class Tools : public Caller {
 public:
  explicit Tools(Screen& screen) : screen_(screen) {}
  std::string Call(const std::string& name, const std::string& arguments) override;
  // The picture as PNG bytes.
  std::string Screenshot();

 private:
  std::string call(const std::string& name, const std::string& arguments);

  Screen& screen_;
  std::mutex mu_;       // held for a whole call, the screen's pauses included
  std::u32string typed_;  // guarded by mu_: the last 64 code points typed since a click or key
};

}  // namespace qorv::desktop

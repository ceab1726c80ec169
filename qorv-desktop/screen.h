#pragma once
// The screen the tools work on: the signed-in account's real desktop on Windows, an X display
// elsewhere. Every operation throws kit::Error with a text meant for the bot.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qorv::desktop {

// Pixels top-down, four bytes each: red, green, blue, alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // The whole primary screen.
  virtual Image Capture() = 0;
  // A left click at screen pixels.
  virtual void Click(int x, int y) = 0;
  // One named key of the tool table ("Return", "ctrl+l", ...).
  virtual void Key(const std::string& name) = 0;
  virtual std::pair<int, int> Size() = 0;
  // The text as key strokes, never through the clipboard.
  virtual void TypeText(const std::string& text) = 0;
};

// The screen of this session, for the system the program was built for.
std::unique_ptr<Screen> SystemScreen();
// Whether this process has a screen to work on; without one, calls go to the serving copy.
bool HasScreen();
// Physical pixels for sizes, copies and coordinates; once per process.
void DPIAware();

}  // namespace qorv::desktop

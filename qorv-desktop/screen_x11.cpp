// The screen of an X display, for systems other than Windows: the root window's picture, and
// input through the XTEST extension.

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-desktop/screen.h"
#include "qorv-desktop/tools.h"

// Xlib's macros (None, Status, ...) would clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qorv::desktop {

namespace {

using namespace std::chrono_literals;

// Xlib ends the process on a protocol error unless told otherwise; a refused request is
// reported by the call that made it instead.
int lastXError = 0;
int recordXError(Display*, XErrorEvent* e) {
  lastXError = e->error_code;
  return 0;
}

Display* openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return XOpenDisplay(name);
}

// Code points to X key symbols: Latin-1 is its own, everything else is offset into the Unicode
// range of key symbols.
KeySym keysymFor(char32_t r) { return r < 0x100 ? static_cast<KeySym>(r) : static_cast<KeySym>(0x01000000 + r); }

std::u32string codePointsOf(const std::u16string& units) {
  std::u32string out;
  for (size_t i = 0; i < units.size(); i++) {
    char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      out += 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    } else {
      out += u;
    }
  }
  return out;
}

class x11Screen : public Screen {
 public:
  ~x11Screen() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  std::pair<int, int> Size() override {
    Display* d = display();
    int s = DefaultScreen(d);
    int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
    if (w == 0 || h == 0) throw kit::Error("this session has no screen");
    return {w, h};
  }

  Image Capture() override {
    auto [w, h] = Size();
    Display* d = display();
    lastXError = 0;
    XImage* xi = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!xi) throw kit::Error("the screen could not be copied (locked, or another desktop is showing): X error " + std::to_string(lastXError));
    Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    auto shift = [](unsigned long mask) {
      int s = 0;
      while (mask && !(mask & 1)) mask >>= 1, s++;
      return s;
    };
    int rs = shift(xi->red_mask), gs = shift(xi->green_mask), bs = shift(xi->blue_mask);
    for (int y = 0; y < h; y++) {
      uint8_t* out = &img.rgba[static_cast<size_t>(y) * w * 4];
      for (int x = 0; x < w; x++) {
        unsigned long p = XGetPixel(xi, x, y);
        out[x * 4 + 0] = static_cast<uint8_t>((p & xi->red_mask) >> rs);
        out[x * 4 + 1] = static_cast<uint8_t>((p & xi->green_mask) >> gs);
        out[x * 4 + 2] = static_cast<uint8_t>((p & xi->blue_mask) >> bs);
        out[x * 4 + 3] = 255;
      }
    }
    XDestroyImage(xi);
    return img;
  }

  void Click(int x, int y) override {
    Size();
    Display* d = display();
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(30ms);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }

  void Key(const std::string& name) override {
    static const std::array<std::pair<const char*, KeySym>, 4> plain = {
        {{"Return", XK_Return}, {"Escape", XK_Escape}, {"Tab", XK_Tab}, {"BackSpace", XK_BackSpace}}};
    Display* d = display();
    for (auto& [n, sym] : plain) {
      if (name == n) {
        tap(sym);
        return;
      }
    }
    KeySym letter = name == "ctrl+l" ? XK_l : name == "ctrl+a" ? XK_a : NoSymbol;
    if (letter == NoSymbol) throw kit::Error("unsupported key");
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    tap(letter);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
  }

  void TypeText(const std::string& text) override {
    for (const auto& s : KeyStrokes(text)) {
      if (s.vk == 0x09) {
        tap(XK_Tab);
      } else if (s.vk == 0x0D) {
        tap(XK_Return);
      } else {
        for (char32_t r : codePointsOf(s.units)) tap(keysymFor(r));
      }
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  Display* display() {
    if (!dpy_) {
      XSetErrorHandler(recordXError);
      dpy_ = openDisplay();
      if (!dpy_) throw kit::Error("this session has no screen");
      int ev, err, major, minor;
      if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) throw kit::Error("the display takes no synthetic input (XTEST is missing)");
      findSpares();
    }
    return dpy_;
  }

  // Key codes with no symbols, to lend to characters the keymap lacks.
  void findSpares() {
    int lo, hi;
    XDisplayKeycodes(dpy_, &lo, &hi);
    int per;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    for (int k = hi; k >= lo && spares_.size() < 16; k--) {
      bool empty = true;
      for (int i = 0; i < per; i++) empty = empty && map[(k - lo) * per + i] == NoSymbol;
      if (empty) spares_.push_back(static_cast<KeyCode>(k));
    }
    XFree(map);
  }

  // Presses and releases the key of sym, with Shift when the symbol is the key's second.
  void tap(KeySym sym) {
    Display* d = display();
    KeyCode code = XKeysymToKeycode(d, sym);
    bool shift = false;
    if (code != 0) {
      if (XkbKeycodeToKeysym(d, code, 0, 0) != sym) shift = XkbKeycodeToKeysym(d, code, 0, 1) == sym;
      if (XkbKeycodeToKeysym(d, code, 0, 0) != sym && !shift) code = 0;
    }
    if (code == 0) code = lend(sym);
    if (code == 0) throw kit::Error("the display has no key to type " + kit::Quote(XKeysymToString(sym) ? XKeysymToString(sym) : "?"));
    KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    XSync(d, False);
  }

  // Maps a spare key code to sym. Codes are lent in turn, so one is mapped anew only after
  // every other spare was used: clients look a key's symbol up when they handle it, and a
  // code remapped at once would reach them as the next character.
  KeyCode lend(KeySym sym) {
    if (spares_.empty()) return 0;
    for (auto& [code, lent] : lent_)
      if (lent == sym) return code;
    KeyCode code = spares_[next_ % spares_.size()];
    next_++;
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(dpy_, code, 2, syms, 1);
    XSync(dpy_, False);
    std::erase_if(lent_, [code](const auto& p) { return p.first == code; });
    lent_.push_back({code, sym});
    // Give clients the mapping change before the key arrives.
    std::this_thread::sleep_for(10ms);
    return code;
  }

  Display* dpy_ = nullptr;
  std::vector<KeyCode> spares_;
  std::vector<std::pair<KeyCode, KeySym>> lent_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Screen> SystemScreen() { return std::make_unique<x11Screen>(); }

bool HasScreen() {
  Display* d = openDisplay();
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

void DPIAware() {}

}  // namespace qorv::desktop

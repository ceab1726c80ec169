// A window over the whole X screen for the helper's tests: it paints a known picture (four
// quadrants: red, green, blue, white, and a black pixel at the centre) and writes one JSON line
// per input event it gets on standard output. It looks each key's symbol up when it handles the
// event, as ordinary X clients do.
#include <cstdio>
#include <string>
#include <tuple>

#include "packages/kit/format.h"
#include "packages/kit/json.h"

// After kit: Xlib defines macros with common names that would break kit's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using kit::Field;

struct readyEvent {
  std::string type = "ready";
  int width = 0;
  int height = 0;
  static constexpr auto jsonFields = std::tuple{Field("type", &readyEvent::type), Field("width", &readyEvent::width),
                                                Field("height", &readyEvent::height)};
};

struct buttonEvent {
  std::string type = "button";
  unsigned button = 0;
  int x = 0;
  int y = 0;
  static constexpr auto jsonFields = std::tuple{Field("type", &buttonEvent::type), Field("button", &buttonEvent::button),
                                                Field("x", &buttonEvent::x), Field("y", &buttonEvent::y)};
};

struct keyEvent {
  std::string type = "key";
  std::string name;
  std::string text;
  bool ctrl = false;
  static constexpr auto jsonFields = std::tuple{Field("type", &keyEvent::type), Field("name", &keyEvent::name),
                                                Field("text", &keyEvent::text), Field("ctrl", &keyEvent::ctrl)};
};

template <class T>
void emit(const T& event) {
  std::string line = kit::ToJSON(event) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xprobe: no display\n");
    return 1;
  }
  int s = DefaultScreen(d);
  int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  Window win = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 0);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  XChangeWindowAttributes(d, win, CWOverrideRedirect, &attrs);
  XSelectInput(d, win, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, nullptr);
  auto paint = [&] {
    unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int q = 0; q < 4; q++) {
      XSetForeground(d, gc, colours[q]);
      XFillRectangle(d, win, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), static_cast<unsigned>(w - w / 2), static_cast<unsigned>(h - h / 2));
    }
    XSetForeground(d, gc, 0);
    XDrawPoint(d, win, gc, w / 2, h / 2);
    XFlush(d);
  };
  bool ready = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify || e.type == Expose) {
      paint();
      XSetInputFocus(d, win, RevertToParent, CurrentTime);
      XSync(d, False);
      if (!ready) {
        ready = true;
        emit(readyEvent{.width = w, .height = h});
      }
    } else if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
    } else if (e.type == ButtonPress) {
      emit(buttonEvent{.button = e.xbutton.button, .x = e.xbutton.x_root, .y = e.xbutton.y_root});
    } else if (e.type == KeyPress) {
      KeySym sym = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
      if (sym == NoSymbol) sym = XLookupKeysym(&e.xkey, 0);
      std::string text;
      if (sym >= 0x20 && sym < 0x100) kit::AppendUTF8(text, static_cast<char32_t>(sym));
      else if ((sym & 0xFF000000) == 0x01000000) kit::AppendUTF8(text, static_cast<char32_t>(sym & 0xFFFFFF));
      const char* name = XKeysymToString(sym);
      bool ctrl = e.xkey.state & ControlMask;
      if (sym == XK_Shift_L || sym == XK_Shift_R || sym == XK_Control_L || sym == XK_Control_R) continue;
      emit(keyEvent{.name = name ? name : "", .text = text, .ctrl = ctrl});
    }
  }
}

// A window over the whole X screen for the helper's tests: it paints a known picture (four
// quadrants: red, green, blue, white, and a black pixel at the centre) and writes one JSON line
// per input event it gets on standard output. It looks each key's symbol up when it handles the
// event, as ordinary X clients do.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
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
        std::printf("{\"type\":\"ready\",\"width\":%d,\"height\":%d}\n", w, h);
        std::fflush(stdout);
      }
    } else if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
    } else if (e.type == ButtonPress) {
      std::printf("{\"type\":\"button\",\"button\":%u,\"x\":%d,\"y\":%d}\n", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
      std::fflush(stdout);
    } else if (e.type == KeyPress) {
      KeySym sym = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
      if (sym == NoSymbol) sym = XLookupKeysym(&e.xkey, 0);
      std::string text;
      if (sym >= 0x20 && sym < 0x100) text = utf8(sym);
      else if ((sym & 0xFF000000) == 0x01000000) text = utf8(sym & 0xFFFFFF);
      const char* name = XKeysymToString(sym);
      bool ctrl = e.xkey.state & ControlMask;
      if (sym == XK_Shift_L || sym == XK_Shift_R || sym == XK_Control_L || sym == XK_Control_R) continue;
      std::printf("{\"type\":\"key\",\"name\":%s,\"text\":%s,\"ctrl\":%s}\n", jsonText(name ? name : "").c_str(),
                  jsonText(text).c_str(), ctrl ? "true" : "false");
      std::fflush(stdout);
    }
  }
}

// wizard-probe: drives another program's window from outside, as a person would, for the tests
// under Wine. Its arguments are steps, run in order; each prints what it saw.
//   wait CLASS          wait for a visible top-level window of that class; it becomes the window
//   dump                one line per visible control: id, class, enabled, checked, text
//   click ID            a click on the control with that id
//   key enter|escape    the key pressed in the window's focused control
//   set ID TEXT         the control's text
//   select ID N         entry N of the combo box, as if picked
//   box ID              wait for a message box, print its caption and text, press button ID
//   until ID TEXT       wait until the control shows that text
//   gone                wait until the window has closed
//   list                the visible top-level windows: class and title
// A step that cannot be done ends the probe with status 1.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qorv-win/wide.h"

namespace {

using qorvwin::win32::utf8;
using qorvwin::win32::wide;

HWND current = nullptr;

[[noreturn]] void fail(const std::string& why) {
  std::printf("FAIL %s\n", why.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string textOf(HWND h) {
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n)) return "";
  std::wstring w(n + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(w.data()), SMTO_ABORTIFHUNG, 5000, &got);
  w.resize(got);
  std::string s = utf8(w);
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

std::string classOf(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return utf8(std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0)));
}

struct found {
  std::wstring cls;
  DWORD pid;
  HWND h;
};

HWND waitTopLevel(const std::wstring& cls, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    found f{cls, 0, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          auto* f = reinterpret_cast<found*>(lp);
          wchar_t buf[256];
          int n = GetClassNameW(h, buf, 256);
          if (IsWindowVisible(h) && std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0)) == f->cls) {
            f->h = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    if (f.h) return f.h;
    Sleep(100);
  }
  return nullptr;
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND control(int id) {
  if (!current) fail("no window");
  HWND c = GetDlgItem(current, id);
  if (!c) fail("no control " + std::to_string(id));
  return c;
}

// Lets the window's thread handle what was posted to it.
void settle() {
  Sleep(400);
  DWORD_PTR r;
  if (current && IsWindow(current)) SendMessageTimeoutW(current, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
}

}  // namespace

int main() {
  std::vector<std::string> args = qorvwin::win32::commandLineArgs();
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& step = args[i];
    auto arg = [&]() -> std::string {
      if (i + 1 >= args.size()) fail(step + " needs an argument");
      return args[++i];
    };
    if (step == "wait") {
      std::string cls = arg();
      current = waitTopLevel(wide(cls), 90);
      if (!current) fail("no window of class " + cls);
      std::printf("window %s\n", textOf(current).c_str());
    } else if (step == "dump") {
      for (HWND c : children(current)) {
        if (!IsWindowVisible(c)) continue;
        std::string cls = classOf(c);
        DWORD_PTR checked = 0;
        if (cls == "Button") SendMessageTimeoutW(c, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &checked);
        std::printf("%d %s %s%s %s\n", GetDlgCtrlID(c), cls.c_str(), IsWindowEnabled(c) ? "on" : "off",
                    checked == BST_CHECKED ? " checked" : "", textOf(c).c_str());
      }
      std::printf("end\n");
    } else if (step == "click") {
      PostMessageW(control(std::stoi(arg())), BM_CLICK, 0, 0);
      settle();
    } else if (step == "key") {
      std::string k = arg();
      GUITHREADINFO gi{};
      gi.cbSize = sizeof gi;
      HWND target = current;
      if (GetGUIThreadInfo(GetWindowThreadProcessId(current, nullptr), &gi) && gi.hwndFocus) target = gi.hwndFocus;
      WPARAM vk = k == "enter" ? VK_RETURN : VK_ESCAPE;
      PostMessageW(target, WM_KEYDOWN, vk, 1);
      PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
      settle();
    } else if (step == "set") {
      HWND c = control(std::stoi(arg()));
      std::wstring t = wide(arg());
      DWORD_PTR r;
      SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()), SMTO_ABORTIFHUNG, 5000, &r);
    } else if (step == "select") {
      int id = std::stoi(arg());
      HWND c = control(id);
      DWORD_PTR r;
      SendMessageTimeoutW(c, CB_SETCURSEL, static_cast<WPARAM>(std::stoi(arg())), 0, SMTO_ABORTIFHUNG, 5000, &r);
      PostMessageW(current, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
      settle();
    } else if (step == "box") {
      int button = std::stoi(arg());
      HWND box = waitTopLevel(L"#32770", 90);
      if (!box) fail("no message box");
      std::string text;
      for (HWND c : children(box))
        if (classOf(c) == "Static" && !textOf(c).empty()) text += textOf(c);
      std::printf("box %s: %s\n", textOf(box).c_str(), text.c_str());
      HWND b = GetDlgItem(box, button);
      if (!b) fail("no button " + std::to_string(button) + " in the box");
      PostMessageW(b, BM_CLICK, 0, 0);
      for (int n = 0; n < 100 && IsWindow(box); n++) Sleep(100);
      settle();
    } else if (step == "until") {
      HWND c = control(std::stoi(arg()));
      std::string want = arg();
      int n = 0;
      for (; n < 3000 && textOf(c) != want; n++) Sleep(100);
      if (textOf(c) != want) fail("the control shows " + textOf(c));
      std::printf("shown %s\n", want.c_str());
    } else if (step == "list") {
      EnumWindows(
          [](HWND h, LPARAM) -> BOOL {
            if (IsWindowVisible(h)) std::printf("%s %s\n", classOf(h).c_str(), textOf(h).c_str());
            return TRUE;
          },
          0);
      std::printf("end\n");
    } else if (step == "gone") {
      for (int n = 0; n < 900 && IsWindow(current); n++) Sleep(100);
      if (IsWindow(current)) fail("the window stayed");
      std::printf("gone\n");
    } else {
      fail("unknown step " + step);
    }
    std::fflush(stdout);
  }
  return 0;
}

// The Windows screen: a GDI copy of the primary monitor, and input through SendInput, in the
// session the process runs in. The procedures are bound by name on first use.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "packages/kit/error.h"
#include "qorv-desktop/screen.h"
#include "qorv-desktop/tools.h"

namespace qorv::desktop {

namespace {

using namespace std::chrono_literals;

struct procs {
  int(WINAPI* GetSystemMetrics)(int) = nullptr;
  HDC(WINAPI* GetDC)(HWND) = nullptr;
  int(WINAPI* ReleaseDC)(HWND, HDC) = nullptr;
  UINT(WINAPI* SendInput)(UINT, INPUT*, int) = nullptr;
  BOOL(WINAPI* SetProcessDpiAwarenessContext)(HANDLE) = nullptr;
  BOOL(WINAPI* SetProcessDPIAware)() = nullptr;
  HDC(WINAPI* CreateCompatibleDC)(HDC) = nullptr;
  BOOL(WINAPI* DeleteDC)(HDC) = nullptr;
  HBITMAP(WINAPI* CreateCompatibleBitmap)(HDC, int, int) = nullptr;
  BOOL(WINAPI* DeleteObject)(HGDIOBJ) = nullptr;
  HGDIOBJ(WINAPI* SelectObject)(HDC, HGDIOBJ) = nullptr;
  BOOL(WINAPI* BitBlt)(HDC, int, int, int, int, HDC, int, int, DWORD) = nullptr;
  int(WINAPI* GetDIBits)(HDC, HBITMAP, UINT, UINT, LPVOID, LPBITMAPINFO, UINT) = nullptr;
  BOOL(WINAPI* ProcessIdToSessionId)(DWORD, DWORD*) = nullptr;
};

template <class F>
void bind(HMODULE m, const char* name, F& f) {
  f = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

const procs& win() {
  static procs p;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE user = LoadLibraryW(L"user32.dll"), gdi = LoadLibraryW(L"gdi32.dll"), kernel = LoadLibraryW(L"kernel32.dll");
    bind(user, "GetSystemMetrics", p.GetSystemMetrics);
    bind(user, "GetDC", p.GetDC);
    bind(user, "ReleaseDC", p.ReleaseDC);
    bind(user, "SendInput", p.SendInput);
    bind(user, "SetProcessDpiAwarenessContext", p.SetProcessDpiAwarenessContext);
    bind(user, "SetProcessDPIAware", p.SetProcessDPIAware);
    bind(gdi, "CreateCompatibleDC", p.CreateCompatibleDC);
    bind(gdi, "DeleteDC", p.DeleteDC);
    bind(gdi, "CreateCompatibleBitmap", p.CreateCompatibleBitmap);
    bind(gdi, "DeleteObject", p.DeleteObject);
    bind(gdi, "SelectObject", p.SelectObject);
    bind(gdi, "BitBlt", p.BitBlt);
    bind(gdi, "GetDIBits", p.GetDIBits);
    bind(kernel, "ProcessIdToSessionId", p.ProcessIdToSessionId);
  });
  return p;
}

std::string systemError(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n && buf) {
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(code) : out;
}

kit::Error blocked(DWORD code) {
  return kit::Error("Windows did not take the input (" + systemError(code) +
                    "): the screen may be locked, or a UAC prompt or a window running as administrator has the focus");
}

void sendAll(std::vector<INPUT>& records) {
  if (records.empty()) return;
  if (!win().SendInput) throw blocked(ERROR_PROC_NOT_FOUND);
  UINT n = win().SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT));
  if (n < records.size()) throw blocked(GetLastError());
}

INPUT mouse(LONG x, LONG y, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = x;
  in.mi.dy = y;
  in.mi.dwFlags = flags;
  return in;
}

INPUT key(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

class gdiScreen : public Screen {
 public:
  std::pair<int, int> Size() override {
    if (!win().GetSystemMetrics) throw kit::Error("this session has no screen");
    int w = win().GetSystemMetrics(SM_CXSCREEN), h = win().GetSystemMetrics(SM_CYSCREEN);
    if (w == 0 || h == 0) throw kit::Error("this session has no screen");
    return {w, h};
  }

  Image Capture() override {
    auto [w, h] = Size();
    const procs& p = win();
    HDC screen = p.GetDC ? p.GetDC(nullptr) : nullptr;
    if (!screen) throw kit::Error("cannot open the screen (locked, or another desktop is showing)");
    HDC mem = p.CreateCompatibleDC(screen);
    if (!mem) {
      p.ReleaseDC(nullptr, screen);
      throw kit::Error("CreateCompatibleDC failed");
    }
    HBITMAP bmp = p.CreateCompatibleBitmap(screen, w, h);
    if (!bmp) {
      p.DeleteDC(mem);
      p.ReleaseDC(nullptr, screen);
      throw kit::Error("CreateCompatibleBitmap failed");
    }
    HGDIOBJ kept = p.SelectObject(mem, bmp);
    auto release = [&] {
      p.SelectObject(mem, kept);
      p.DeleteObject(bmp);
      p.DeleteDC(mem);
      p.ReleaseDC(nullptr, screen);
    };
    if (!p.BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY | CAPTUREBLT)) {
      DWORD e = GetLastError();
      release();
      throw kit::Error("the screen could not be copied (locked, or a UAC prompt is showing): " + systemError(e));
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> buf(static_cast<size_t>(w) * h * 4);
    int lines = p.GetDIBits(mem, bmp, 0, static_cast<UINT>(h), buf.data(), &info, DIB_RGB_COLORS);
    release();
    if (lines != h) throw kit::Error("GetDIBits failed");
    Image img{w, h, std::move(buf)};
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      std::swap(img.rgba[i], img.rgba[i + 2]);
      img.rgba[i + 3] = 255;
    }
    return img;
  }

  void Click(int x, int y) override {
    auto [w, h] = Size();
    LONG ax = static_cast<LONG>((int64_t(x) * 65535 + (w - 1) / 2) / std::max(w - 1, 1));
    LONG ay = static_cast<LONG>((int64_t(y) * 65535 + (h - 1) / 2) / std::max(h - 1, 1));
    std::vector<INPUT> move{mouse(ax, ay, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE)};
    sendAll(move);
    std::this_thread::sleep_for(30ms);
    std::vector<INPUT> press{mouse(ax, ay, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE),
                             mouse(ax, ay, MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE)};
    sendAll(press);
  }

  void Key(const std::string& name) override {
    std::vector<INPUT> r;
    auto tap = [&](WORD vk) {
      r.push_back(key(vk, 0, 0));
      r.push_back(key(vk, 0, KEYEVENTF_KEYUP));
    };
    if (name == "Return") tap(0x0D);
    else if (name == "Escape") tap(0x1B);
    else if (name == "Tab") tap(0x09);
    else if (name == "BackSpace") tap(0x08);
    else if (name == "ctrl+l" || name == "ctrl+a") {
      WORD letter = name == "ctrl+l" ? 0x4C : 0x41;
      r.push_back(key(0x11, 0, 0));
      tap(letter);
      r.push_back(key(0x11, 0, KEYEVENTF_KEYUP));
    } else {
      throw kit::Error("unsupported key");
    }
    sendAll(r);
  }

  void TypeText(const std::string& text) override {
    for (const auto& s : KeyStrokes(text)) {
      std::vector<INPUT> r;
      if (s.vk != 0) {
        r.push_back(key(s.vk, 0, 0));
        r.push_back(key(s.vk, 0, KEYEVENTF_KEYUP));
      } else {
        for (char16_t u : s.units) {
          r.push_back(key(0, static_cast<WORD>(u), KEYEVENTF_UNICODE));
          r.push_back(key(0, static_cast<WORD>(u), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
        }
      }
      sendAll(r);
      std::this_thread::sleep_for(5ms);
    }
  }
};

}  // namespace

std::unique_ptr<Screen> SystemScreen() { return std::make_unique<gdiScreen>(); }

bool HasScreen() {
  DWORD session = 0;
  if (!win().ProcessIdToSessionId || !win().ProcessIdToSessionId(GetCurrentProcessId(), &session)) return true;
  return session != 0;
}

void DPIAware() {
  static std::once_flag once;
  std::call_once(once, [] {
    const procs& p = win();
    if (p.SetProcessDpiAwarenessContext && p.SetProcessDpiAwarenessContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))))
      return;
    if (p.SetProcessDPIAware) p.SetProcessDPIAware();
  });
}

}  // namespace qorv::desktop

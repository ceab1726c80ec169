// The plain wizard's window: its controls are standard Win32 ones in one fixed window of class
// "QuorvelSetup", driven by the page logic of plain.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "qorv-win/gui.h"
#include "qorv-win/language.h"
#include "qorv-win/plain.h"
#include "qorv-win/setup.h"
#include "qorv-win/wide.h"
#include "qorv-win/window/window.h"

#include <commctrl.h>
#include <objbase.h>

#undef MessageBox

namespace qorvwin {

namespace {

using win32::utf8;
using win32::wide;
using win32::wideText;

constexpr UINT kProgressMessage = WM_APP + 1, kEndedMessage = WM_APP + 2;

const char* const kManifest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
)";

// Version 6 of the common controls, through an activation context made from a manifest in a
// temporary file: without it the controls keep the classic look.
void modernControls() {
  wchar_t dir[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (!n || n > MAX_PATH) return;
  std::wstring named = std::wstring(dir) + L"quorvel-setup-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64()) + L".manifest";
  HANDLE h = CreateFileW(named.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  bool ok = WriteFile(h, kManifest, static_cast<DWORD>(std::char_traits<char>::length(kManifest)), &wrote, nullptr);
  CloseHandle(h);
  if (ok) {
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.lpSource = named.c_str();
    HANDLE act = CreateActCtxW(&ctx);
    if (act != INVALID_HANDLE_VALUE) {
      ULONG_PTR cookie = 0;
      ActivateActCtx(act, &cookie);
      INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
      InitCommonControlsEx(&icc);
    }
  }
  DeleteFileW(named.c_str());
}

struct fonts {
  HFONT body;
  HFONT title;
};

fonts messageFont() {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  LOGFONTW f;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
    f = m.lfMessageFont;
  } else {
    f = LOGFONTW{};
    f.lfHeight = -12;
    f.lfWeight = FW_NORMAL;
    f.lfCharSet = DEFAULT_CHARSET;
    wcscpy(f.lfFaceName, L"Segoe UI");
  }
  fonts out;
  out.body = CreateFontIndirectW(&f);
  f.lfHeight = f.lfHeight * 3 / 2;
  f.lfWeight = 600;
  out.title = CreateFontIndirectW(&f);
  return out;
}

// The control tree as child windows of the wizard window.
class win32Tree : public ControlTree {
 public:
  win32Tree(HWND window, fonts f) : hwnd_(window), fonts_(f) {}

  int Create(const ControlSpec& s, const std::string& text, int x, int y, int w, int h) override {
    const wchar_t* cls = L"STATIC";
    DWORD style = s.page ? 0 : WS_VISIBLE, ex = 0;
    switch (s.kind) {
      case ControlKind::label:
      case ControlKind::title:
        break;
      case ControlKind::combo:
        cls = L"COMBOBOX";
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        break;
      case ControlKind::edit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        ex = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::button:
        cls = L"BUTTON";
        style |= WS_TABSTOP | (s.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
      case ControlKind::check:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlKind::progress:
        cls = PROGRESS_CLASSW;
        break;
    }
    HWND c = CreateWindowExW(ex, cls, wide(text).c_str(), style | WS_CHILD, x, y, w, h, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(s.id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(s.kind == ControlKind::title ? fonts_.title : fonts_.body), TRUE);
    if (s.kind == ControlKind::progress) SendMessageW(c, PBM_SETRANGE32, 0, 100);
    controls_.push_back(c);
    return static_cast<int>(controls_.size()) - 1;
  }
  void Show(int c, bool on) override { ShowWindow(at(c), on ? SW_SHOW : SW_HIDE); }
  void Enable(int c, bool on) override { EnableWindow(at(c), on); }
  void SetText(int c, const std::string& text) override { SetWindowTextW(at(c), wideText(text).c_str()); }
  std::string Text(int c) override { return textOf(at(c)); }
  void SetChecked(int c, bool on) override { SendMessageW(at(c), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
  bool Checked(int c) override { return SendMessageW(at(c), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  void Move(int c, int x, int y, int w, int h) override { MoveWindow(at(c), x, y, w, h, TRUE); }
  void Focus(int c) override { SetFocus(at(c)); }
  void SetProgress(int c, int percent) override { SendMessageW(at(c), PBM_SETPOS, static_cast<WPARAM>(percent), 0); }
  void ResetItems(int c, const std::vector<std::string>& items, int selected) override {
    SendMessageW(at(c), CB_RESETCONTENT, 0, 0);
    for (const auto& item : items) SendMessageW(at(c), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
    SendMessageW(at(c), CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  }
  int Selected(int c) override { return static_cast<int>(SendMessageW(at(c), CB_GETCURSEL, 0, 0)); }
  void SetTitle(const std::string& title) override {
    caption_ = title;
    SetWindowTextW(hwnd_, wide(title).c_str());
  }
  void Destroy() override { DestroyWindow(hwnd_); }
  int Message(const std::string& text, unsigned flags) override { return window::MessageBox(hwnd_, text, caption_, flags); }
  std::string PickFolder(const std::string& title) override { return pickFolder(hwnd_, title); }
  void PostProgress() override { PostMessageW(hwnd_, kProgressMessage, 0, 0); }
  void PostEnded() override { PostMessageW(hwnd_, kEndedMessage, 0, 0); }

  static std::string textOf(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, w.data(), n + 1);
    w.resize(static_cast<size_t>(n > 0 ? n : 0));
    return utf8(w);
  }

 private:
  HWND at(int c) const { return controls_.at(static_cast<size_t>(c)); }
  HWND hwnd_;
  fonts fonts_;
  std::vector<HWND> controls_;
  std::string caption_ = "Quorvel Setup";
};

// The one plain wizard of the process, for the window procedure.
PlainWizard* theWizard = nullptr;
HBRUSH theBrush = nullptr;

LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  PlainWizard* g = theWizard;
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      if (!g || g->closeAllowed()) DestroyWindow(h);
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return reinterpret_cast<LRESULT>(theBrush);
    case kProgressMessage:
      if (g) g->progressed();
      return 0;
    case kEndedMessage:
      if (g) g->ended();
      return 0;
    case WM_COMMAND: {
      if (!g) break;
      int id = LOWORD(wp), code = HIWORD(wp);
      if (id == kIdLanguage && code == CBN_SELCHANGE) {
        g->pickLanguage();
        return 0;
      }
      if (code != 0) break;
      switch (id) {
        case IDOK:
        case kIdNext:
          g->next();
          return 0;
        case IDCANCEL:
        case kIdCancel:
          g->cancel();
          return 0;
        case kIdBack:
          g->back();
          return 0;
        case kIdBrowse:
          g->browse();
          return 0;
      }
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

void prepareWindows() {
  SetProcessDPIAware();
  modernControls();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

int runPlainWizard(Installer& in, const Options& opts) {
  Wizard w = newWizard(in, opts);
  int dpi = window::SystemDPI();
  fonts f = messageFont();
  theBrush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  HINSTANCE self = GetModuleHandleW(nullptr);
  auto failed = [&](DWORD code) {
    window::MessageBox(nullptr, w.language.tr("The setup window could not be opened: {error}", {"error", win32::errorText(code)}),
                       w.language.tr("Quorvel Setup"), window::kIconError);
    return 1;
  };
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = self;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"QuorvelSetup";
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return failed(GetLastError());
  DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, ex = WS_EX_CONTROLPARENT;
  RECT r{0, 0, 560 * dpi / 96, 404 * dpi / 96};
  AdjustWindowRectEx(&r, style, FALSE, ex);
  int width = r.right - r.left, height = r.bottom - r.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND hwnd = CreateWindowExW(ex, L"QuorvelSetup", wide(w.language.tr("Quorvel Setup")).c_str(), style, x, y, width, height,
                              nullptr, nullptr, self, nullptr);
  if (!hwnd) return failed(GetLastError());
  window::SetWindowIcon(hwnd, windowIconPNG(in), dpi);
  win32Tree tree(hwnd, f);
  int code;
  {
    PlainWizard g(in, std::move(w), tree, dpi);
    theWizard = &g;
    g.build();
    g.open();
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (IsWindow(hwnd) && IsDialogMessageW(hwnd, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    code = g.failedAtEnd() ? 1 : 0;
    theWizard = nullptr;
  }
  return code;
}

}  // namespace qorvwin

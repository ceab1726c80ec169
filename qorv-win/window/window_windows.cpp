// The window binding on Windows: a top-level window of class "webview" hosting WebView2. The
// runtime is found as Microsoft's distribution guide says and its own client library makes the
// environment, so no loader library ships with us; whatever fails there is "no runtime".
#include "qorv-win/window/window.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "qorv-win/wide.h"
#include "qorv-win/window/webview2.h"

#include <shlobj.h>

#undef MessageBox

namespace qorvwin::window {

namespace {

using win32::utf8;
using win32::wide;
using win32::wideText;

constexpr GUID kIIDUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr UINT kDispatchMessage = WM_APP;
const wchar_t* const kClientKey = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring regText(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return L"";
  std::wstring v(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, v.data(), &size) != ERROR_SUCCESS) return L"";
  v.resize(wcsnlen(v.c_str(), v.size()));
  return v;
}

std::wstring envW(const wchar_t* name) {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(name, buf, static_cast<DWORD>(std::size(buf)));
  return n && n < std::size(buf) ? std::wstring(buf, n) : L"";
}

struct runtime {
  std::string version;
  std::wstring client;  // EmbeddedBrowserWebView.dll of that version
};

// The installed runtime: per machine first, then per user. A version without its client
// library is no runtime.
runtime findRuntime() {
  struct place {
    HKEY root;
    std::wstring key;
    std::wstring folder;
  };
  const place places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node" + std::wstring(kClientKey),
       envW(L"ProgramFiles(x86)") + L"\\Microsoft\\EdgeWebView\\Application"},
      {HKEY_CURRENT_USER, L"Software" + std::wstring(kClientKey), envW(L"LOCALAPPDATA") + L"\\Microsoft\\EdgeWebView\\Application"},
  };
  for (const auto& p : places) {
    std::wstring pv = regText(p.root, p.key, L"pv");
    if (pv.empty() || pv == L"0.0.0.0") continue;
    std::wstring folder = regText(p.root, p.key, L"location");
    if (folder.empty()) folder = p.folder;
    std::wstring client = folder + L"\\" + pv + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    if (GetFileAttributesW(client.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    return {utf8(pv), client};
  }
  return {};
}

// A COM object whose one method runs fn.
template <class I, class... A>
class handler final : public I {
 public:
  handler(const GUID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, kIIDUnknown) || IsEqualGUID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

 private:
  GUID iid_;
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Gives each bound name a function that returns a promise; the host answers through
// __qorvReply.
const char* const kBridgeScript = R"js((() => {
  const waiting = new Map();
  let next = 0;
  window.__qorvReply = (id, ok, value) => {
    const w = waiting.get(id);
    if (!w) return;
    waiting.delete(id);
    if (ok) w.resolve(value); else w.reject(new Error(value));
  };
  window.__qorvBind = (name) => {
    window[name] = (...args) => new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject });
      window.chrome.webview.postMessage(JSON.stringify({ id, name, args }));
    });
  };
})();)js";

struct callMessage {
  int64_t id = 0;
  std::string name;
  kit::RawJSON args;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &callMessage::id), kit::Field("name", &callMessage::name), kit::Field("args", &callMessage::args)};
};

class webviewHost : public Window {
 public:
  webviewHost(const Options& o, const runtime& rt) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = self;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"webview";
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw kit::Error("window class: " + win32::errorText(GetLastError()));
    hwnd_ = CreateWindowExW(0, L"webview", wide(o.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, o.width,
                            o.height, nullptr, nullptr, self, this);
    if (!hwnd_) throw kit::Error("window: " + win32::errorText(GetLastError()));
    post_ = hwnd_;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetFocus(hwnd_);
    try {
      start(o, rt);
    } catch (...) {
      release();
      throw;
    }
  }
  ~webviewHost() override { release(); }

  void SetFixedSize(int width, int height) override {
    LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
    min_ = max_ = {width, height};
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  void SetMinimumSize(int width, int height) override { min_ = {width, height}; }
  void SetTitle(const std::string& title) override { SetWindowTextW(hwnd_, wide(title).c_str()); }
  void Bind(const std::string& name, std::function<std::string(const std::string&)> fn) override {
    bound_[name] = std::move(fn);
    std::string script = "__qorvBind(";
    kit::AppendJSONString(script, name);
    script += ")";
    check(webView_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), nullptr), "bind " + name);
    webView_->ExecuteScript(wide(script).c_str(), nullptr);
  }
  void DocumentScript(const std::string& script) override {
    check(webView_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), nullptr), "document script");
  }
  void SetHTML(const std::string& html) override { webView_->NavigateToString(wide(html).c_str()); }
  void Navigate(const std::string& url) override { webView_->Navigate(wide(url).c_str()); }
  void Dispatch(std::function<void()> fn) override {
    {
      std::lock_guard g(mu_);
      queue_.push_back(std::move(fn));
    }
    PostMessageW(post_, kDispatchMessage, 0, 0);
  }
  void Run() override {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  void Close() override { PostMessageW(post_, WM_CLOSE, 0, 0); }
  void* Handle() override { return hwnd_; }

 private:
  static void check(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) throw kit::Error(what + ": " + win32::errorText(static_cast<DWORD>(hr)));
  }

  // Makes the environment and the controller, serving the window's messages until both came.
  // The runtime may answer after this has given up, so what its answers touch lives on the heap.
  void start(const Options& o, const runtime& rt) {
    HMODULE client = LoadLibraryW(rt.client.c_str());
    if (!client) throw kit::Error("WebView2 client: " + win32::errorText(GetLastError()));
    auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) throw kit::Error("WebView2 client: no environment entry");
    struct progress {
      HRESULT failure = S_OK;
      wv2::Controller* controller = nullptr;
      bool abandoned = false;
    };
    auto st = std::make_shared<progress>();
    auto* ctlDone = new handler<wv2::ControllerDone, HRESULT, wv2::Controller*>(
        wv2::kIIDControllerDone, [st](HRESULT hr, wv2::Controller* c) -> HRESULT {
          if (FAILED(hr) || !c) st->failure = FAILED(hr) ? hr : E_FAIL;
          else if (st->abandoned) c->Close();
          else (st->controller = c)->AddRef();
          return S_OK;
        });
    HWND window = hwnd_;
    auto* envDone = new handler<wv2::EnvironmentDone, HRESULT, wv2::Environment*>(
        wv2::kIIDEnvironmentDone, [st, ctlDone, window](HRESULT hr, wv2::Environment* env) -> HRESULT {
          if (FAILED(hr) || !env) st->failure = FAILED(hr) ? hr : E_FAIL;
          else if (st->abandoned) return S_OK;
          else if (HRESULT h = env->CreateCoreWebView2Controller(window, ctlDone); FAILED(h)) st->failure = h;
          return S_OK;
        });
    HRESULT hr = create(true, 0, wide(o.dataDir).c_str(), nullptr, envDone);
    if (FAILED(hr)) st->failure = hr;
    MSG m;
    while (!st->controller && SUCCEEDED(st->failure)) {
      BOOL got = GetMessageW(&m, nullptr, 0, 0);
      if (got <= 0) {
        st->failure = E_ABORT;
        break;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    st->abandoned = true;
    controller_ = st->controller;
    envDone->Release();
    ctlDone->Release();
    check(st->failure, "WebView2");
    check(controller_->get_CoreWebView2(&webView_), "WebView2");
    wv2::Settings* settings = nullptr;
    if (SUCCEEDED(webView_->get_Settings(&settings)) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->Release();
    }
    messages_ = new handler<wv2::MessageHandler, wv2::WebView*, wv2::MessageArgs*>(
        wv2::kIIDMessageHandler, [this](wv2::WebView*, wv2::MessageArgs* args) -> HRESULT {
          LPWSTR text = nullptr;
          if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
            std::string message = utf8(text);
            CoTaskMemFree(text);
            answer(message);
          }
          return S_OK;
        });
    wv2::Token token{};
    check(webView_->add_WebMessageReceived(messages_, &token), "WebView2 messages");
    check(webView_->AddScriptToExecuteOnDocumentCreated(wide(kBridgeScript).c_str(), nullptr), "WebView2 bridge");
    resize();
    controller_->MoveFocus(0);
  }

  // A call from the page: runs the bound function and settles the page's promise.
  void answer(const std::string& message) {
    callMessage call;
    try {
      kit::FromJSONInto(message, call);
    } catch (const std::exception&) {
      return;  // not ours
    }
    std::string reply = "window.__qorvReply(" + std::to_string(call.id) + ",";
    auto it = bound_.find(call.name);
    if (it == bound_.end()) {
      reply += "false,";
      kit::AppendJSONString(reply, call.name + " is not bound");
    } else {
      try {
        std::string result = it->second(call.args.text.empty() ? "[]" : call.args.text);
        reply += "true," + (result.empty() ? std::string("undefined") : result);
      } catch (const std::exception& e) {
        reply += "false,";
        kit::AppendJSONString(reply, e.what());
      }
    }
    reply += ")";
    if (webView_) webView_->ExecuteScript(wide(reply).c_str(), nullptr);
  }

  void resize() {
    RECT r;
    if (controller_ && GetClientRect(hwnd_, &r)) controller_->put_Bounds(r);
  }

  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard g(mu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  void release() {
    if (controller_) {
      controller_->Close();
      controller_->Release();
      controller_ = nullptr;
    }
    if (webView_) {
      webView_->Release();
      webView_ = nullptr;
    }
    if (messages_) {
      messages_->Release();
      messages_ = nullptr;
    }
    if (hwnd_ && IsWindow(hwnd_)) {
      // Not ended by its own message loop: no quit message, which would end the next one (a
      // message box's) at once.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    hwnd_ = nullptr;
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<webviewHost*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
      case WM_SIZE:
        self->resize();
        return 0;
      case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        if (self->min_.x > 0) mm->ptMinTrackSize = self->min_;
        if (self->max_.x > 0) mm->ptMaxTrackSize = self->max_;
        return 0;
      }
      case kDispatchMessage:
        self->drain();
        return 0;
      case WM_DESTROY:
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;  // null once destroyed
  HWND post_ = nullptr;  // for other threads' posts, which fail harmlessly once it is gone
  wv2::Controller* controller_ = nullptr;
  wv2::WebView* webView_ = nullptr;
  wv2::MessageHandler* messages_ = nullptr;
  POINT min_{0, 0}, max_{0, 0};
  std::map<std::string, std::function<std::string(const std::string&)>> bound_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
};

}  // namespace

std::string RuntimeVersion() { return findRuntime().version; }

std::unique_ptr<Window> Open(const Options& o) {
  runtime rt = findRuntime();
  if (rt.version.empty()) throw kit::Error("no WebView2 runtime");
  return std::make_unique<webviewHost>(o, rt);
}

int SystemDPI() {
  using dpiFn = UINT(WINAPI*)();
  auto fn = reinterpret_cast<dpiFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
  UINT dpi = fn ? fn() : 0;
  return dpi ? static_cast<int>(dpi) : 96;
}

Area WorkArea() {
  RECT r;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return {};
  return {r.left, r.top, r.right, r.bottom};
}

void CenterWindow(void* window) {
  HWND h = static_cast<HWND>(window);
  RECT work, r;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || !GetWindowRect(h, &r)) return;
  int ww = work.right - work.left, wh = work.bottom - work.top;
  int w = std::min<int>(r.right - r.left, ww), ht = std::min<int>(r.bottom - r.top, wh);
  SetWindowPos(h, nullptr, work.left + (ww - w) / 2, work.top + (wh - ht) / 2, w, ht, SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetWindowIcon(void* window, const std::string& png, int dpi) {
  if (png.empty()) return;
  auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(png.data()));
  auto size = static_cast<DWORD>(png.size());
  for (auto [which, px] : {std::pair{ICON_SMALL, 16}, std::pair{ICON_BIG, 32}}) {
    int s = px * dpi / 96;
    if (HICON icon = CreateIconFromResourceEx(bytes, size, TRUE, 0x30000, s, s, 0))
      SendMessageW(static_cast<HWND>(window), WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
  }
}

std::string PickFolder(void* owner, const std::string& title) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring t = wide(title);
  wchar_t name[MAX_PATH] = {0};
  BROWSEINFOW bi{};
  bi.hwndOwner = static_cast<HWND>(owner);
  bi.pszDisplayName = name;
  bi.lpszTitle = t.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  std::string out;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi)) {
    wchar_t path[MAX_PATH] = {0};
    if (SHGetPathFromIDListW(item, path)) out = utf8(path);
    CoTaskMemFree(item);
  }
  if (com != RPC_E_CHANGED_MODE) CoUninitialize();
  return out;
}

void SetCloseEnabled(void* window, bool on) {
  if (HMENU m = GetSystemMenu(static_cast<HWND>(window), FALSE))
    EnableMenuItem(m, SC_CLOSE, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

int MessageBox(void* owner, const std::string& text, const std::string& title, unsigned flags) {
  if (text.find('\0') != std::string::npos) return kAnswerOK;
  return ::MessageBoxW(static_cast<HWND>(owner), wideText(text).c_str(), wide(title).c_str(), flags);
}

}  // namespace qorvwin::window

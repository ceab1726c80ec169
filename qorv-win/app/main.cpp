// Quorvel: the app window, one per account, on the base's page.
#include <filesystem>
#include <string>
#include <vector>

#include "packages/kit/json.h"
#include "packages/kit/task.h"
#include "qorv-win/app/app.h"
#include "qorv-win/language.h"
#include "qorv-win/window/record.h"
#include "qorv-win/paths.h"

#ifdef _WIN32
#include "qorv-win/wide.h"
#else
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace qorvwin;

namespace {

// The log: app.log in the account's logs folder, moved aside past 1 MiB.
void logToFile(kit::Logger& log, const std::string& accountDir) {
  std::string dir = Join({accountDir, "logs"});
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  std::string file = Join({dir, "app.log"});
  if (std::filesystem::file_size(file, ec) > (1u << 20) && !ec) {
    std::filesystem::remove(file + ".old", ec);
    std::filesystem::rename(file, file + ".old", ec);
  }
  kit::IgnoreFailure("without a log file the app still runs", [&] { log.OpenFile(file, false); });
}

#ifdef _WIN32
// One window per account: the mutex Local\QuorvelApp, held while the app runs.
class Instance {
 public:
  explicit Instance(const std::string&) {
    h_ = CreateMutexW(nullptr, FALSE, L"Local\\QuorvelApp");
    if (h_ && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h_);
      h_ = nullptr;
      second_ = true;
    }
  }
  ~Instance() {
    if (h_) CloseHandle(h_);
  }
  bool second() const { return second_; }

 private:
  HANDLE h_ = nullptr;
  bool second_ = false;
};

void focusRunning() {
  if (HWND w = FindWindowW(L"webview", L"Quorvel")) {
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
  }
}

// Taskbar grouping and system DPI awareness, before the first window.
void prepareProcess() {
  using idFn = HRESULT(WINAPI*)(PCWSTR);
  if (HMODULE shell = LoadLibraryW(L"shell32.dll"))
    if (auto fn = reinterpret_cast<idFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID"))))
      fn(L"Quorvel.App");
  SetProcessDPIAware();
}

// Quorvel.ico beside the program, small and big.
void setIcon(void* handle) {
  if (!handle) return;
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (!n || n >= MAX_PATH) return;
  std::wstring ico = std::filesystem::path(std::wstring(self, n)).parent_path().wstring() + L"\\Quorvel.ico";
  for (auto [which, metric] : {std::pair{ICON_SMALL, SM_CXSMICON}, std::pair{ICON_BIG, SM_CXICON}}) {
    int size = GetSystemMetrics(metric);
    if (HANDLE icon = LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE))
      SendMessageW(static_cast<HWND>(handle), WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
  }
}

void place(void* handle, const app::Placement& at) {
  SetWindowPos(static_cast<HWND>(handle), nullptr, at.x, at.y, at.width, at.height, SWP_NOZORDER);
}
#else
// One window per account: a lock on a file in the account's folder, held while the app runs.
class Instance {
 public:
  explicit Instance(const std::string& accountDir) {
    std::error_code ec;
    std::filesystem::create_directories(accountDir, ec);
    fd_ = ::open(Join({accountDir, "app.lock"}).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
      second_ = true;
    }
  }
  ~Instance() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool second() const { return second_; }

 private:
  int fd_ = -1;  // none: start-up goes on without it
  bool second_ = false;
};

void focusRunning() { window::Record("focus", {}); }
void prepareProcess() {}
void setIcon(void*) {}
void place(void*, const app::Placement&) {}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  std::vector<std::string> args = win32::commandLineArgs();
  (void)argc;
  (void)argv;
#else
  std::vector<std::string> args(argv + 1, argv + argc);
#endif
  catalog();
  app::Env env = app::environment();
  kit::Logger log;
  logToFile(log, env.accountDir);
  auto left = app::takeOpenPath(env.accountDir, std::chrono::system_clock::now());
  std::string start = app::startPath(args.empty() ? left : args);
  app::Shown shown;
  Instance instance(env.accountDir);
  if (instance.second()) {
    focusRunning();
    return 0;
  }
  prepareProcess();
  std::string version;
  try {
    version = window::RuntimeVersion();
  } catch (const std::exception& e) {
    app::openElsewhere(env, log, start, std::string("WebView2: ") + e.what());
    return 0;
  }
  if (version.empty()) {
    app::openElsewhere(env, log, start, "WebView2 Runtime: not installed");
    return 0;
  }
  log.Printf("WebView2 {}, opening {}", version, start);
  int dpi = window::SystemDPI();
  auto at = app::place(dpi, window::WorkArea());
  std::unique_ptr<window::Window> win;
  try {
    win = window::Open({.dataDir = Join({env.accountDir, "app"}), .title = "Quorvel", .width = at.width, .height = at.height});
  } catch (const std::exception&) {
    app::openElsewhere(env, log, start, "WebView2 " + version + ": no window");
    return 0;
  }
  setIcon(win->Handle());
  place(win->Handle(), at);
  win->SetMinimumSize(at.minWidth, at.minHeight);
  win->Bind("quorvelOpenExternal", [&](const std::string& argsJSON) {
    auto a = kit::FromJSON<std::vector<std::string>>(argsJSON);
    if (!a.empty()) {
      auto away = app::external(shown.Get(), a[0]);
      if (!away.empty()) app::openInBrowser(env, away);
    }
    return std::string();
  });
  win->DocumentScript(std::string(app::kDocumentScript));
  win->SetHTML(app::waiting(env.language(), "Opening Quorvel", "Waiting for qorv-base on this PC."));
  {
    kit::TaskGroup tasks(kit::Context::Background(), &log);
    tasks.Go("watch the page", [&](kit::Context ctx) { app::watch(ctx, *win, env, shown, log, start); });
    win->Run();
    tasks.Cancel();
    tasks.Wait();
  }
  return 0;
}

// Built only for Windows.
#include <windows.h>

#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "qorv-base/internal/selfexec/scheduled_task.h"
#include "qorv-base/internal/selfexec/wide_windows.h"

namespace qorv::selfexec {

namespace {

using detail::widen;

std::wstring schtasksPath() {
  wchar_t root[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  std::wstring base = (n > 0 && n < MAX_PATH) ? std::wstring(root, n) : L"";
  return base + L"\\System32\\schtasks.exe";
}

// Runs schtasks.exe with the arguments, hidden, and waits; throws when it fails.
void schtasks(const kit::Context& ctx, const std::wstring& args) {
  std::wstring exe = schtasksPath();
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> line(cmd.begin(), cmd.end());
  line.push_back(L'\0');
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    throw kit::Error("schtasks: error " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  auto stop = ctx.OnCancel([h = pi.hProcess] { TerminateProcess(h, 1); });
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  ctx.Check();
  if (code != 0) throw kit::Error("schtasks: exit status " + std::to_string(code));
}

class Schtasks : public TaskScheduler {
 public:
  bool Exists(const kit::Context& ctx, const std::string& task) override {
    try {
      schtasks(ctx, L"/Query /TN \"" + widen(task) + L"\"");
      return true;
    } catch (const kit::Error&) {
      return false;
    }
  }
  void Run(const kit::Context& ctx, const std::string& task) override {
    schtasks(ctx, L"/Run /TN \"" + widen(task) + L"\"");
  }
};

}  // namespace

std::unique_ptr<TaskScheduler> SystemTaskScheduler() { return std::make_unique<Schtasks>(); }

}  // namespace qorv::selfexec

// The launcher's promise on Windows: a job object that kills everything in it when the
// launcher's handle closes, which the system does when the launcher ends in any way.
#include <windows.h>

#include <string>
#include <vector>

#include "qorv-win/acl.h"
#include "qorv-win/launcher/launcher.h"
#include "qorv-win/quote.h"
#include "qorv-win/wide.h"

namespace quorvelrun {
namespace {

using qorvwin::win32::wide;

bool joinJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) return false;
  // The handle stays open for the launcher's whole life.
  return AssignProcessToJobObject(job, GetCurrentProcess());
}

bool makeDirs(const std::wstring& dir) {
  if (dir.empty()) return true;
  DWORD a = GetFileAttributesW(dir.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return a & FILE_ATTRIBUTE_DIRECTORY;
  auto slash = dir.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash > 0 && dir[slash - 1] != L':' && !makeDirs(dir.substr(0, slash))) return false;
  if (!CreateDirectoryW(dir.c_str(), nullptr)) return GetLastError() == ERROR_ALREADY_EXISTS;
  qorvwin::win32::ownerOnly(dir);
  return true;
}

std::wstring folderOf(const std::wstring& path) {
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

HANDLE openLog(const std::wstring& path) {
  if (!makeDirs(folderOf(path))) return nullptr;
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) {
    long long size = (static_cast<long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    if (size > kLogLimit) {
      std::wstring old = path + L".old";
      DeleteFileW(old.c_str());
      MoveFileW(path.c_str(), old.c_str());
    }
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetLastError() != ERROR_ALREADY_EXISTS) qorvwin::win32::ownerOnly(path);
  return h;
}

// The launcher's environment with QORV_LAUNCHER=1 at its end, in place of any inherited value.
std::wstring environment() {
  std::wstring block;
  if (wchar_t* e = GetEnvironmentStringsW()) {
    for (wchar_t* p = e; *p; p += wcslen(p) + 1) {
      std::wstring_view v(p);
      if (v.size() >= 14 && _wcsnicmp(p, L"QORV_LAUNCHER=", 14) == 0) continue;
      block += v;
      block += L'\0';
    }
    FreeEnvironmentStringsW(e);
  }
  block += L"QORV_LAUNCHER=1";
  block += L'\0';
  block += L'\0';
  return block;
}

int runOnce(const Command& c) {
  std::string line = qorvwin::quoteArg(c.program);
  for (const auto& a : c.args) line += " " + qorvwin::quoteArg(a);
  auto cmd = wide(line);
  auto program = wide(c.program);
  auto dir = folderOf(program);
  auto env = environment();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE log = c.log.empty() ? nullptr : openLog(wide(c.log));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = log ? log : null;
  si.hStdError = log ? log : null;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                           env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  if (null && null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!ok) {
    if (log) CloseHandle(log);
    return kStartFailed;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  bool known = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (log) CloseHandle(log);
  if (!known) return -1;
  return static_cast<int>(code);
}

}  // namespace

int supervise(const Command& c) {
  if (!joinJob()) return 3;
  for (;;) {
    int status = runOnce(c);
    if (status == 0) return 0;
    if (status == kRestartNow) continue;
    Sleep(kPauseSeconds * 1000);
  }
}

}  // namespace quorvelrun

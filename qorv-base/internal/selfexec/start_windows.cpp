// Built only for Windows.
#include <windows.h>

#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "qorv-base/internal/selfexec/replace.h"
#include "qorv-base/internal/selfexec/wide_windows.h"

namespace qorv::selfexec::detail {

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      slashes++;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  out.append(slashes, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

void StartDetached(const std::string& exe, const std::vector<std::string>& args, bool breakaway) {
  std::wstring wexe = widen(exe);
  std::wstring cmd = quoteArg(wexe);
  for (auto& a : args) cmd += L" " + quoteArg(widen(a));
  std::vector<wchar_t> line(cmd.begin(), cmd.end());
  line.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
  if (breakaway) flags |= CREATE_BREAKAWAY_FROM_JOB;
  if (!CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi)) {
    throw kit::Error("start " + exe + ": error " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace qorv::selfexec::detail

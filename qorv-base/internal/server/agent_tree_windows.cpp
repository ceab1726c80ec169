#include "qorv-base/internal/server/agent_tree.h"

#include <windows.h>

#include <string>

namespace qorv::server {

bool endProcessTree(int pid) {
  if (pid <= 0) return false;
  std::wstring cmd = L"taskkill /T /F /PID " + std::to_wstring(pid);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 1;
  bool ok = GetExitCodeProcess(pi.hProcess, &code) && code == 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok;
}

}  // namespace qorv::server

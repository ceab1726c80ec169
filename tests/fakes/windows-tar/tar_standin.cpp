// A tar.exe for Wine, which ships none: it runs tar.sh beside it (this machine's bsdtar) with
// the same arguments, passing its standard streams and the exit status through files (see
// tar.sh), and exits with that status.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Copies everything from one handle to another.
void pump(HANDLE from, HANDLE to) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) {
    DWORD put = 0;
    for (DWORD at = 0; at < got; at += put)
      if (!WriteFile(to, buf + at, got - at, &put, nullptr)) return;
  }
}

HANDLE openFile(const std::wstring& path, bool write) {
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int main() {
  std::wstring line = GetCommandLineW();
  // The arguments as they were quoted, after the program's own name.
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  } else {
    at = line.find(L' ');
    if (at == std::wstring::npos) at = line.size();
  }
  std::wstring args = line.substr(at);

  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L'\\'));
  std::wstring base = L"/tmp/qorv-tar-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  std::wstring win = L"Z:" + base;

  // Standard input is read whole first (a pipe or nothing at all).
  HANDLE in = openFile(win + L".in", true);
  HANDLE stdinHandle = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(stdinHandle) == FILE_TYPE_PIPE || GetFileType(stdinHandle) == FILE_TYPE_DISK) pump(stdinHandle, in);
  CloseHandle(in);

  std::wstring script = dir + L"\\tar.sh";
  std::wstring cmd = L"\"" + script + L"\" \"" + base + L"\"" + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(script.c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
    return 127;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  int code = 126;
  for (int waited = 0; waited < 120000; waited += 5) {
    HANDLE f = openFile(win + L".status", false);
    if (f != INVALID_HANDLE_VALUE) {
      char buf[16] = {0};
      DWORD got = 0;
      ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
      CloseHandle(f);
      code = std::atoi(buf);
      break;
    }
    Sleep(5);
  }
  for (auto [suffix, std] : {std::pair{L".out", STD_OUTPUT_HANDLE}, std::pair{L".err", STD_ERROR_HANDLE}}) {
    HANDLE f = openFile(win + suffix, false);
    if (f != INVALID_HANDLE_VALUE) {
      pump(f, GetStdHandle(std));
      CloseHandle(f);
    }
  }
  for (const wchar_t* suffix : {L".in", L".out", L".err", L".status"}) DeleteFileW((win + suffix).c_str());
  return code;
}

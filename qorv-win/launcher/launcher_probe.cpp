// A program for the launcher's tests on Windows (or under Wine).
//   probe COUNTFILE LIMIT  counts its runs in a file, logs each with QORV_LAUNCHER and its
//                          working folder, and asks to be restarted (75) until the count
//                          reaches the limit;
//   probe tree FILE        starts a child of its own, writes its parent's, its own and the
//                          child's process ids into FILE and waits;
//   probe alive PID...     exits 0 while any of the processes runs, else 1.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

DWORD parentOf(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD parent = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == pid) parent = e.th32ParentProcessID;
  }
  CloseHandle(snap);
  return parent;
}

bool alive(DWORD pid) {
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return false;
  bool running = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  CloseHandle(p);
  return running;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "alive") {
    for (int i = 2; i < argc; i++) {
      if (alive(static_cast<DWORD>(std::atol(argv[i])))) return 0;
    }
    return 1;
  }
  if (argc >= 2 && std::string(argv[1]) == "sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "tree") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return 1;
    DWORD me = GetCurrentProcessId();
    std::ofstream(argv[2]) << parentOf(me) << " " << me << " " << pi.dwProcessId << "\n";
    Sleep(INFINITE);
    return 0;
  }
  if (argc < 3) return 2;
  int n = 0;
  {
    std::ifstream in(argv[1]);
    in >> n;
  }
  n++;
  std::ofstream(argv[1], std::ios::trunc) << n;
  const char* l = std::getenv("QORV_LAUNCHER");
  std::printf("run %d %s %s\n", n, l ? l : "-", std::filesystem::current_path().filename().string().c_str());
  return n < std::atoi(argv[2]) ? 75 : 0;
}

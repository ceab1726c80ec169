// Run under Wine by the tests: sets this console's output code page, runs a program in the same
// console and waits for it, then writes the code page it left to a file, as a line
// "<code page> <exit status>".
//   console-check.exe RESULT-FILE CODE-PAGE PROGRAM [ARGUMENT...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorv-win/tasks.h"
#include "qorv-win/wide.h"

int main() {
  using namespace qorvwin;
  auto args = win32::commandLineArgs();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: console-check.exe RESULT-FILE CODE-PAGE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (!SetConsoleOutputCP(static_cast<UINT>(std::atoi(args[1].c_str())))) {
    std::fprintf(stderr, "set the code page: %s\n", win32::errorText(GetLastError()).c_str());
    return 1;
  }
  auto line = win32::wide(joinArgs(std::vector<std::string>(args.begin() + 2, args.end())));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Started without a console, as Windows starts a windowless program, so that it attaches to
  // ours itself.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "start %s: %s\n", args[2].c_str(), win32::errorText(GetLastError()).c_str());
    return 1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  FILE* f = _wfopen(win32::wide(args[0]).c_str(), L"w");
  if (!f) return 1;
  std::fprintf(f, "%u %lu\n", GetConsoleOutputCP(), status);
  std::fclose(f);
  return 0;
}

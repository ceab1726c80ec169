#include <vector>

#include "packages/kit/os/system.h"
#include "packages/kit/os/win.h"

namespace kit::os {

std::string_view System() { return "windows"; }

std::string_view Arch() { return "amd64"; }

char PathSeparator() { return '\\'; }

// Read in UTF-16: the C runtime's getenv gives the ANSI code page, which loses other scripts
// (a profile folder named in Korean).
std::string Getenv(std::string_view name) {
  auto w = Wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(n);
  return Utf8(v);
}

// Both the system's copy and the C runtime's, so that getenv and child processes agree.
void Setenv(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
  _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

void Unsetenv(std::string_view name) {
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
  _wputenv_s(Wide(name).c_str(), L"");
}

std::string Getwd() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  n = GetCurrentDirectoryW(n, w.data());
  w.resize(n);
  return Utf8(w);
}

std::string Executable() {
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, w.data(), DWORD(w.size()));
    if (n == 0) return "";
    // A full buffer may have cut the name short.
    if (n < w.size()) {
      w.resize(n);
      return Utf8(w);
    }
    w.resize(w.size() * 2);
  }
}

std::string TempDir() {
  std::wstring w(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(DWORD(w.size()), w.data());
  if (n == 0 || n > w.size()) return "";
  w.resize(n);
  // "C:\" keeps its separator: without it the name means the drive's working folder.
  if (w.size() > 3 && w.back() == L'\\') w.pop_back();
  return Utf8(w);
}

std::string UserHome() { return Getenv("USERPROFILE"); }

std::string AccountHome() { return ""; }

std::string UserCacheDir() { return Getenv("LOCALAPPDATA"); }

}  // namespace kit::os

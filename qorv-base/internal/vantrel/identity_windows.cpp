#include <windows.h>

#include <cstdlib>

#include "qorv-base/internal/vantrel/identity.h"

namespace qorv::vantrel {

namespace {

std::string env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return "";
  int k = WideCharToMultiByte(CP_UTF8, 0, buf, int(n), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(k), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, int(n), s.data(), k, nullptr, nullptr);
  return s;
}

}  // namespace

// Windows keeps the account's home in USERPROFILE and its name in USERNAME.
Identity CurrentIdentity() {
  Identity id;
  id.home = env(L"HOME");
  if (id.home.empty()) id.home = env(L"USERPROFILE");
  id.name = env(L"USERNAME");
  if (id.name.empty()) id.name = env(L"USER");
  return id;
}

}  // namespace qorv::vantrel

#include <windows.h>

#include "packages/kit/host.h"

namespace kit {

std::string HostName() {
  wchar_t buf[256];
  DWORD n = DWORD(std::size(buf));
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  int k = WideCharToMultiByte(CP_UTF8, 0, buf, int(n), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(k), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, int(n), s.data(), k, nullptr, nullptr);
  return s;
}

}  // namespace kit

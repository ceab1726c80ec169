#pragma once
// Text conversions of the Windows-only files of this folder.
#include <windows.h>

#include <string>

namespace qorv::selfexec::detail {

inline std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
  return w;
}

}  // namespace qorv::selfexec::detail

#pragma once
// Helpers shared by the tests and benchmarks of every package. Header only, so that the kit
// library itself carries none of it.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#ifdef _WIN32
#include <windows.h>
#endif

#include "packages/kit/os/fs.h"

namespace kit::testing {

// Whether this is the Windows build running under Wine, whose system libraries lack a few calls
// that Windows has.
inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// The text of the exception fn throws, or "" when it throws none.
template <class F>
std::string ErrorOf(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A path of the file system from UTF-8 text (a std::string would be read in Windows' ANSI code
// page).
inline std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A fresh folder removed with everything in it when the value goes. It sits right under /tmp so
// that unix socket paths inside it stay far below their 107-byte limit.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kt") {
    std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (kit::os::MkdirTemp(tmpl, path_) != 0) throw std::runtime_error("mkdtemp " + tmpl + " failed");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Utf8Path(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return Utf8Path(path_) / Utf8Path(rel); }

 private:
  std::string path_;
};

}  // namespace kit::testing

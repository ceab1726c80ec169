#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "packages/kit/os/system.h"

namespace kit::os {

std::string_view System() {
#ifdef __APPLE__
  return "darwin";
#else
  return "linux";
#endif
}

std::string_view Arch() {
#ifdef __aarch64__
  return "arm64";
#else
  return "amd64";
#endif
}

char PathSeparator() { return '/'; }

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

void Setenv(std::string_view name, std::string_view value) { ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1); }

void Unsetenv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::string Getwd() {
  std::vector<char> buf(4096);
  return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : "";
}

std::string Executable() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  return n > 0 && size_t(n) < buf.size() ? std::string(buf.data(), size_t(n)) : "";
}

std::string TempDir() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (auto v = Getenv(name); !v.empty()) return v;
  return "/tmp";
}

std::string UserHome() { return Getenv("HOME"); }

std::string AccountHome() {
  auto* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string UserCacheDir() {
  if (auto x = Getenv("XDG_CACHE_HOME"); !x.empty()) return x[0] == '/' ? x : "";
  auto home = UserHome();
  return home.empty() ? "" : home + "/.cache";
}

}  // namespace kit::os

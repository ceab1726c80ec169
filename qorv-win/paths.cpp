#include "qorv-win/paths.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "qorv-win/files.h"

namespace qorvwin {
namespace {

bool isSep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

std::string cleanRest(std::string_view rest, char sep, bool windows) {
  if (!windows) return kit::CleanPath(rest, sep);
  std::string r(rest);
  for (auto& c : r) c = c == '/' ? '\\' : c;
  return kit::CleanPath(r, '\\');
}

// The length of a Windows volume name: "C:" or "\\host\share".
size_t volumeLen(std::string_view p) {
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') return 2;
  if (p.size() >= 5 && isSep(p[0], true) && isSep(p[1], true) && !isSep(p[2], true)) {
    size_t host = p.find_first_of("\\/", 2);
    if (host == std::string_view::npos || host == 2) return 0;
    size_t share = host + 1;
    if (share >= p.size() || isSep(p[share], true)) return 0;
    size_t end = p.find_first_of("\\/", share);
    return end == std::string_view::npos ? p.size() : end;
  }
  return 0;
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != kSep && p.front() != kSep) out += kSep;
    out += p;
  }
  return out;
}

std::string Clean(std::string_view path) {
#ifdef _WIN32
  return CleanWindows(path);
#else
  return cleanRest(path, '/', false);
#endif
}

std::string DirOf(std::string_view path) {
#ifdef _WIN32
  auto i = path.find_last_of("\\/");
#else
  auto i = path.rfind('/');
#endif
  if (i == std::string_view::npos) return ".";
  return Clean(path.substr(0, i + 1));
}

std::string BaseOf(std::string_view path) {
#ifdef _WIN32
  auto i = path.find_last_of("\\/");
#else
  auto i = path.rfind('/');
#endif
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

bool IsAbs(std::string_view path) {
#ifdef _WIN32
  return IsAbsWindows(path);
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string Absolute(const std::string& path) {
  if (IsAbs(path)) return Clean(path);
  std::error_code ec;
  // As UTF-8 both ways: a narrow path would go through Windows' ANSI code page and lose every
  // character outside it.
  auto abs = std::filesystem::absolute(fsPath(path), ec);
  if (ec) return Clean(path);
  return Clean(fsString(abs));
}

bool samePath(std::string_view a, std::string_view b) {
  return kit::ToLowerASCII(Clean(a)) == kit::ToLowerASCII(Clean(b));
}

bool IsAbsWindows(std::string_view path) {
  size_t v = volumeLen(path);
  if (v == 0) return false;
  if (path[0] != '\\' && path[0] != '/') return v < path.size() && isSep(path[v], true);  // "C:\..."
  return true;                                                                           // a share
}

std::string CleanWindows(std::string_view path) {
  size_t v = volumeLen(path);
  std::string vol(path.substr(0, v));
  for (auto& c : vol) c = c == '/' ? '\\' : c;
  auto rest = path.substr(v);
  if (rest.empty()) return v > 2 ? vol : vol + ".";
  return vol + cleanRest(rest, '\\', true);
}

}  // namespace qorvwin

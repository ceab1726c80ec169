#include "packages/kit/paths.h"

#include <vector>

namespace kit {

std::string CleanPath(std::string_view path, char sep) {
  if (path.empty()) return ".";
  bool rooted = path[0] == sep;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(sep, i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += sep;
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool IsAbsPath(std::string_view path) {
  if (path.empty()) return false;
  if (PathSeparators.find(path[0]) != std::string_view::npos) return true;
  return PathSeparators.size() > 1 && path.size() >= 3 && path[1] == ':' &&
         PathSeparators.find(path[2]) != std::string_view::npos;
}

}  // namespace kit

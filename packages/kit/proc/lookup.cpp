#include "packages/kit/proc/lookup.h"

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/os/system.h"

namespace kit::proc::detail {

std::string SearchList(const std::string& name, std::string_view list, char listSep, char dirSep, const Finder& found) {
  size_t start = 0;
  for (;;) {
    size_t end = list.find(listSep, start);
    std::string dir(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (dir.empty()) dir = ".";
    if (auto f = found(dir + dirSep + name); !f.empty()) return f;
    if (end == std::string_view::npos) return "";
    start = end + 1;
  }
}

std::string LookPath(const std::string& name, bool hasFolder, const Finder& asGiven, char listSep, char dirSep,
                     const Finder& inPath, std::string_view missing, std::string_view pathName) {
  if (hasFolder) {
    if (auto f = asGiven(name); !f.empty()) return f;
    throw Error("exec: " + Quote(name) + ": " + std::string(missing), ErrorKind::NotFound);
  }
  std::string path = os::Getenv("PATH");
  std::string found = path.empty() ? "" : SearchList(name, path, listSep, dirSep, inPath);
  if (found.empty()) {
    throw Error("exec: " + Quote(name) + ": executable file not found in " + std::string(pathName), ErrorKind::NotFound);
  }
  return found;
}

}  // namespace kit::proc::detail

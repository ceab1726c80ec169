#include "qorv-base/internal/server/sendfiles.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace qorv::server {

namespace {

std::string realPath(const std::string& p) {
  std::string out;
  if (kit::os::Realpath(p, out) != 0) throw kit::Error(kit::ErrnoText(errno), kit::ErrnoKind(errno));
  return out;
}

// The real path lies inside the real folder (the folder itself does not count as a file). Real
// paths are the system's own, with its separator.
bool inside(const std::string& dir, const std::string& path) {
  const char sep = kit::os::PathSeparator();
  std::string prefix = dir.ends_with(sep) ? dir : dir + sep;
  return path.size() > prefix.size() && path.starts_with(prefix);
}


std::string extensionOf(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  auto base = slash == std::string::npos ? name : name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  return kit::ToLowerASCII(base.substr(dot));
}

const std::map<std::string, std::string>& types() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    // The system's list first, then the common types that must not depend on it.
    std::string list;
    kit::IgnoreFailure("without the system's list the common types below still stand",
                       [&] { list = kit::ReadFile("/etc/mime.types"); });
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      words >> type;
      while (words >> ext) t["." + ext] = type;
    }
    for (auto [e, ty] : std::initializer_list<std::pair<const char*, const char*>>{
             {".avif", "image/avif"}, {".css", "text/css; charset=utf-8"}, {".gif", "image/gif"},
             {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"}, {".jpeg", "image/jpeg"},
             {".jpg", "image/jpeg"}, {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
             {".mjs", "text/javascript; charset=utf-8"}, {".pdf", "application/pdf"}, {".png", "image/png"},
             {".svg", "image/svg+xml"}, {".wasm", "application/wasm"}, {".webp", "image/webp"},
             {".xml", "text/xml; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"}})
      t[e] = ty;
    return t;
  }();
  return table;
}

}  // namespace

std::string contentTypeByExtension(const std::string& name) {
  auto ext = extensionOf(name);
  if (ext.empty()) return "";
  auto it = types().find(ext);
  return it == types().end() ? "" : it->second;
}

std::vector<SendFile> readSendFiles(const std::string& workDir, const std::vector<std::string>& paths,
                                    const SendLimits& limits) {
  if (paths.size() > limits.maxFiles) throw kit::Error(fmt::format("send at most {} files at once", limits.maxFiles));
  if (paths.empty()) return {};
  std::string dir;
  try {
    dir = realPath(workDir);
  } catch (const std::exception& e) {
    throw kit::Error(fmt::format("your working directory {}: {}", workDir, e.what()));
  }
  std::vector<SendFile> out;
  int64_t total = 0;
  for (const auto& p : paths) {
    if (!kit::IsAbsPath(p)) throw kit::Error(p + ": give the file's absolute path");
    std::string real;
    try {
      real = realPath(p);
    } catch (const std::exception& e) {
      throw kit::Error(p + ": " + e.what());
    }
    // The working folder itself is a folder like any in it.
    if (real == dir) throw kit::Error(p + " is not a regular file; send a directory as an archive");
    if (!inside(dir, real)) {
      throw kit::Error(fmt::format("{} is outside your working directory {}; {}, so copy it in first if the operator "
                                   "wants it sent",
                                   p, workDir, limits.channel));
    }
    kit::os::FileStat st;
    if (kit::os::Stat(real, st) != 0) throw kit::Error(p + ": " + kit::ErrnoText(errno));
    if (!st.IsRegular()) throw kit::Error(p + " is not a regular file; send a directory as an archive");
    if (limits.perFile > 0 && st.size > limits.perFile)
      throw kit::Error(fmt::format("{} is over {} MB", p, limits.perFile >> 20));
    total += st.size;
    if (total > limits.total) throw kit::Error(fmt::format("the files come to over {} MB together", limits.total >> 20));
    std::string data;
    try {
      kit::Fd fd(kit::os::Open(real, O_RDONLY));
      if (!fd) throw kit::SysError("open", real, errno);
      data = kit::ReadAll(fd.get(), real);
    } catch (const std::exception&) {
      throw kit::Error(p + ": read failed");
    }
    auto slash = p.find_last_of(kit::PathSeparators);
    std::string type = contentTypeByExtension(p);
    out.push_back({p.substr(slash + 1), type.empty() ? "application/octet-stream" : type, std::move(data)});
  }
  return out;
}

}  // namespace qorv::server

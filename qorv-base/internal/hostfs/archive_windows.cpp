// Archives on Windows go to the system's own tar.exe; until that port is done, packing and
// unpacking are refused in plain words.
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/hostfs/archive.h"

namespace qorv::hostfs {

namespace {

[[noreturn]] void unavailable() { throw kit::Error("archives are not available in the Windows build yet"); }

}  // namespace

std::string archiveKind(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {".tar.gz", "tar.gz"}, {".tgz", "tar.gz"}, {".tar.bz2", "tar.bz2"}, {".tbz", "tar.bz2"},
      {".tbz2", "tar.bz2"},  {".tar.xz", "tar.xz"}, {".txz", "tar.xz"},   {".tar", "tar"},
      {".zip", "zip"},       {".7z", "7z"},         {".rar", "rar"},      {".gz", "gz"},
      {".bz2", "bz2"},       {".xz", "xz"},
  };
  std::string base = kit::ToLowerASCII(kit::Base(std::string(name)));
  for (const auto& [suffix, kind] : kinds)
    if (base.size() > suffix.size() && base.ends_with(suffix)) return std::string(kind);
  return "";
}

std::optional<std::string> lookupSevenZip() { return std::nullopt; }

std::string archiveTarget(std::string_view name) {
  std::string c = kit::CleanPath(name);
  if (c == ".") throw kit::Error("archive entry has no name");
  if (c.front() == '/' || c == ".." || c.starts_with("../")) {
    throw kit::Error("archive entry escapes the destination: " + std::string(name));
  }
  return c;
}

std::string compressArchive(const FsRequest&) { unavailable(); }
std::string extractArchive(const FsRequest&) { unavailable(); }
void zipDirectory(const std::string&, const ArchiveSink&) { unavailable(); }

}  // namespace qorv::hostfs

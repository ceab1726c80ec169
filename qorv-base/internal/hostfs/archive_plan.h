#pragma once
// What packing and unpacking share on every system: the request's checks, the bound on what an
// extraction writes, the refusal of an escaping name and the judging of links.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/error.h"
#include "qorv-base/internal/hostfs/fs.h"

namespace qorv::hostfs {

// A compress request once checked: the items (names in base) and the archive's final path.
struct CompressPlan {
  std::string format;
  std::string base;
  std::vector<std::string> items;
  std::string destination;
};

// The checks before anything is written, in their order: the format, the sources (one folder,
// each present), the destination with its extension, and what is already there.
CompressPlan planCompress(const FsRequest& in);

// An extract request once checked: the archive, its kind and size, and the destination folder,
// made with its missing ancestors.
struct ExtractPlan {
  std::string path, kind;
  int64_t size = 0;
  std::string destination;
};
ExtractPlan planExtract(const FsRequest& in);

[[noreturn]] void escapes(std::string_view raw);

// What an extraction may write: 100 times the archive's size, and at least extractionFloor, so
// that a small archive cannot fill the disk.
struct Budget {
  explicit Budget(int64_t archiveSize);
  void take(size_t n);
  struct BoundError : kit::Error {
    using kit::Error::Error;
  };
  int64_t limit, left;
};

// The elements of a relative path with "/" between them.
std::vector<std::string> splitPath(const std::string& rel);

// Where an absolute link text leads: its path below the destination, or nullopt outside it.
using InsideOf = std::function<std::optional<std::string>(const std::string& text)>;
// The link text at a path below the destination ("/" between elements); false for no link.
using LinkAt = std::function<bool(const std::string& rel, std::string& text)>;
// Follows the link at rel, and every link it meets inside the destination, as the system would;
// false when that leaves the destination (or goes round in circles). isAbsolute tells which
// texts insideOf judges; the others are read from the link's own folder.
bool linkStaysInside(const std::string& rel, const LinkAt& linkAt, const std::function<bool(const std::string&)>& isAbsolute,
                     const InsideOf& insideOf);

// Judges every link an extraction made (its place and its raw name) once all are there: one may
// lead out through another made later. All are judged before any goes, so that one removed
// cannot make another look harmless; those that lead out are removed and the first is named in
// the failure.
void refuseEscapingLinks(const std::vector<std::pair<std::string, std::string>>& links,
                         const std::function<bool(const std::string&)>& staysInside,
                         const std::function<void(const std::string&)>& remove);

// The name a single compressed stream unpacks to: the archive's name without its last
// extension ("archive entry has no name" when nothing is left).
std::string streamTarget(const std::string& archivePath);

// The 7z program's path; throws "7z is not installed on this machine" when there is none.
std::string sevenZip();

}  // namespace qorv::hostfs

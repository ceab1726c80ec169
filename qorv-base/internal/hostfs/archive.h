#pragma once
// Packing files into archives and unpacking archives into folders.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv-base/internal/hostfs/fs.h"

namespace qorv::hostfs {

// Packs in.sources into in.destination (the format's extension added when missing); gives the
// archive's final path.
std::string compressArchive(const FsRequest& in);
// Unpacks the archive in.path into the folder in.destination; gives that folder.
std::string extractArchive(const FsRequest& in);
// The least an extraction may write, whatever the archive's size (1 GiB); replaceable in tests.
extern int64_t extractionFloor;

// The kind of archive a file name says ("tar.gz", "zip", "gz", ...), "" for none.
std::string archiveKind(std::string_view name);

// The 7z program in /usr/bin or /bin, if any.
std::optional<std::string> lookupSevenZip();

// Where an entry is written, relative to the destination: the cleaned name, or the refusal
// ("archive entry has no name", "archive entry escapes the destination: NAME").
std::string archiveTarget(std::string_view name);

// Receives the bytes of an archive as they are made; false stops the writing.
using ArchiveSink = std::function<bool(std::string_view)>;

// Writes the zip of a folder for a download: every file below it (links followed only while
// they stay inside the folder), named from the folder's own name, deflated, without times or
// permissions; folders get no entries. Throws the first failure after the closing records.
void zipDirectory(const std::string& folder, const ArchiveSink& out);

}  // namespace qorv::hostfs

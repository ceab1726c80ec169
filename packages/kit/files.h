#pragma once
// Files that hold credentials or state: written whole or not at all, owner-only.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace kit {

// Writes data to a temporary file beside path, syncs it and renames it over path, so a reader
// sees the old content or the new, never a part. The file gets mode (0600 by default); a
// missing parent folder is created with dirMode (0700). Throws kit::Error ("open /x: ...").
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                     mode_t dirMode = 0700);

// Creates path and every missing parent with mode (like Go's os.MkdirAll); an existing folder
// is fine, an existing file is an error ("mkdir /x: not a directory").
void MkdirAll(const std::string& path, mode_t mode = 0700);

// The whole content of path; throws kit::Error with kind NotFound for a missing file.
std::string ReadFile(const std::string& path);

// True when path names anything (a broken link counts as absent).
bool Exists(const std::string& path);
bool IsDir(const std::string& path);

// Removes a file or an empty folder; a missing path is not an error.
void RemoveIfExists(const std::string& path);

// The folder part of a slash path ("/a/b" -> "/a", "b" -> ".") and the last element.
std::string Dir(const std::string& path);
std::string Base(const std::string& path);
// Joins elements with "/" (empty elements are skipped).
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace kit

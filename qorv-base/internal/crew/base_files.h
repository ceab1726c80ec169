#pragma once
// Files that come from outside (another base, a read mail, a Slack download), kept in a bot's
// inbox folder under names that are safe on every file system.
#include <cstdint>
#include <string>
#include <vector>

#include "packages/kit/format.h"

namespace qorv::crew {

// A carried file: its sender's name for it and its bytes.
struct BaseFile {
  std::string name;
  std::string data;
};

// At most 10 files, each at most 25 MiB, 50 MiB together.
void CheckBaseFiles(const std::vector<BaseFile>& files);

// "base:" + the other base's name.
std::string BaseName(const std::string& base);

// The sender's name made safe: its last path element (either separator), without control
// characters, separators, ":" or the other characters Windows refuses, without leading dots or
// trailing dots and blanks, no reserved Windows device name, at most 120 bytes cut at a whole
// character (keeping an extension of at most 20 bytes); "file" when nothing is left.
std::string safeFileName(const std::string& name);

// "%d bytes", "%.0f KB" or "%.1f MB".
std::string byteSize(int64_t n);

// The time as yyyymmdd-hhmmss in UTC, for inbox folder names.
std::string inboxStamp(std::chrono::system_clock::time_point t);

// Saves the files in a new folder: folder, else folder-2, folder-3, ... (owner-only). Gives the
// listing, one "\n- PATH (SIZE)" per file. Names that differ only in letter case count as the
// same, so no file replaces another on a file system that ignores case.
std::string saveInbox(const std::string& folder, const std::vector<BaseFile>& files);

}  // namespace qorv::crew

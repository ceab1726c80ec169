#pragma once
// The files a bot sends out (by hub mail, to another base, to Slack): only regular files inside
// its own working folder, within the limits of the channel.
#include <cstdint>
#include <string>
#include <vector>

namespace qorv::server {

struct SendLimits {
  size_t maxFiles = 10;
  int64_t perFile = 0;  // 0: no limit of its own
  int64_t total = 10 << 20;
  std::string_view channel;  // finishes "... so copy it in first": "mail only sends files from there"
};

inline constexpr SendLimits mailFileLimits{10, 0, 10 << 20, "mail only sends files from there"};
inline constexpr SendLimits baseFileLimits{10, 25 << 20, 50 << 20, "only files from there go to other bases"};

struct SendFile {
  std::string name;         // the last element of the path as given
  std::string contentType;  // by its extension, else application/octet-stream
  std::string data;
};

// Reads the files in order; the first that fails ends it all with its reason.
std::vector<SendFile> readSendFiles(const std::string& workDir, const std::vector<std::string>& paths,
                                    const SendLimits& limits);

// The text without the line feeds at its end.
inline std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The content type of a file name's extension, "" when unknown.
std::string contentTypeByExtension(const std::string& name);

}  // namespace qorv::server

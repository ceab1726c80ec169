#pragma once
// The scheduled tasks that run the daemons through the launcher, and the Windows command-line
// quoting of one argument.
#include <string>
#include <string_view>
#include <vector>

#include "qorv-win/quote.h"

namespace qorvwin {

// The Task Scheduler document of one task: UTF-16 little endian with its byte-order mark, CRLF.
std::string taskXML(std::string_view description, std::string_view command, std::string_view arguments,
                    std::string_view workingDir, std::string_view account, bool atBoot);

// quoteArg of each argument, joined by one blank.
std::string joinArgs(const std::vector<std::string>& args);

struct TaskDef {
  std::string name;
  std::string description;
  std::string arguments;
};
// The three tasks for an install folder and its log folder.
TaskDef runnerTask(const std::string& folder, const std::string& logs);
TaskDef baseTask(const std::string& folder, const std::string& logs);
TaskDef desktopTask(const std::string& folder, const std::string& logs);

inline constexpr std::string_view kRunnerTask = "\\Quorvel\\vantrel";
inline constexpr std::string_view kBaseTask = "\\Quorvel\\qorv-base";
inline constexpr std::string_view kDesktopTask = "\\Quorvel\\desktop";

// UTF-8 to UTF-16 little endian bytes; invalid input becomes U+FFFD.
std::string utf16le(std::string_view utf8);

}  // namespace qorvwin

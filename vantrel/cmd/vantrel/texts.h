#pragma once
#include <string>

namespace vantrel::cmd {

extern const char* const UsageText;
extern const char* const AskUsageText;
std::string CreateUsage(const std::string& command);
extern const char* const ExecUsage;
extern const char* const LogsUsage;
extern const char* const StopUsage;

}  // namespace vantrel::cmd

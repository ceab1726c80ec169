#include "vantrel/cmd/vantrel/texts.h"

namespace vantrel::cmd {

const char* const UsageText =
    "usage: vantrel COMMAND [OPTIONS]\n"
    "commands: daemon, ask, run, ps, sessions, exec, logs, stop, resume, load, version\n"
    "endpoint: --host, then VANTREL_HOST, then the platform default\n"
    "\n";

const char* const AskUsageText = "usage: vantrel ask [OPTIONS] PROMPT (or \"-\" to read it from stdin)";

std::string CreateUsage(const std::string& command) {
  return "usage: vantrel " + command + " --name NAME --cwd PATH" + (command == "run" ? "" : " --session ID") +
         " [--mcp JSON] IMAGE";
}

const char* const ExecUsage = "usage: vantrel exec NAME JSON";
const char* const LogsUsage = "usage: vantrel logs [--tail N] [--follow] NAME";
const char* const StopUsage = "usage: vantrel stop NAME";

}  // namespace vantrel::cmd

#pragma once
// Quorvel-run keeps one program running for a scheduled task: it restarts the program when it
// fails or asks for it (status 75), keeps its output in a log, and takes the program and all
// that it started down with it when it ends.
#include <string>
#include <vector>

namespace quorvelrun {

struct Command {
  std::string log;  // empty: no log
  std::string program;
  std::vector<std::string> args;
};

// The command line after the program's name; false when it names no program.
bool parse(const std::vector<std::string>& argv, Command& out);

// What runOnce gives for a program that could not be started.
inline constexpr int kStartFailed = 1;
inline constexpr int kRestartNow = 75;
inline constexpr int kPauseSeconds = 5;
inline constexpr long long kLogLimit = 20LL * 1024 * 1024;

// The job (or its Linux equivalent) and the loop; the launcher's exit status.
int supervise(const Command& c);

}  // namespace quorvelrun

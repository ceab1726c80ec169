#pragma once
// The base's private tmux server: every command on the base's own socket, in the home folder,
// with the shell environment.
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/proc/process.h"

namespace qorv::server {

// tmux on the base's own server socket, in the home folder, with the shell environment.
kit::proc::Options tmuxCommand(const std::vector<std::string>& args);

// A tmux command that did not succeed: how it ended and what it wrote to standard error (or
// to its joined output).
class TmuxFailed : public kit::Error {
 public:
  TmuxFailed(kit::proc::ExitStatus status, std::string output);
  kit::proc::ExitStatus status;
  std::string output;
};

class Tmux {
 public:
  // No tmux program on the search path.
  static bool Missing();
  // Runs a command to its end and gives its standard output. Standard error is read beside it,
  // so a command that fills one pipe never waits on the other. Throws TmuxFailed when it fails,
  // or kit::Error when it cannot start; ctx ending kills it.
  static std::string Run(const kit::Context& ctx, const std::vector<std::string>& args);
  // As Run, with standard error joined to the output that is given back (or carried by the failure).
  static std::string RunJoined(const kit::Context& ctx, const std::vector<std::string>& args);
  // For commands whose result changes nothing: false when the command failed.
  static bool Try(const kit::Context& ctx, const std::vector<std::string>& args) noexcept;
  // The command on a new pseudo-terminal of the given size; throws where there is none.
  static std::unique_ptr<kit::proc::Process> StartOnTerminal(const std::vector<std::string>& args,
                                                             kit::proc::TerminalSize size);
};

}  // namespace qorv::server

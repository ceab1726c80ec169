#pragma once
// What both systems' Process::Start share: which streams become pipes, the argument list, the
// words of a failed start, and handing the parent's ends to the new Process.
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/proc/process.h"

namespace kit::proc::detail {

// The child's standard streams as the options ask for them.
struct Streams {
  bool terminal = false;  // all three are a new pseudo-terminal
  bool in = false, out = false, err = false;  // a pipe each
  bool joined = false;    // standard error goes into standard output's pipe
  bool nullErr = false;   // standard error goes to the null device
};
Streams StreamsOf(const Options& o);

// argv: argv0 (the program when empty), then the arguments.
std::vector<std::string> ArgvOf(const Options& o);

// "chdir DIR: no such file or directory" when the working folder is missing (where the system's
// reason may stand for it), else "fork/exec PROGRAM: <reason>".
Error StartFailed(const Options& o, bool dirMayBeMissing, const std::string& reason);

// Gives p the parent's ends of the pipes the plan made (-1: none).
void AdoptEnds(Process& p, const Streams& s, int in, int out, int err, int terminal);

// The signal's name in the words the system's own tools use ("killed", "terminated").
std::string SignalText(int sig);

}  // namespace kit::proc::detail

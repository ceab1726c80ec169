#pragma once
// The operator's shells: names, the shell environment and the private tmux server's commands.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/proc/process.h"

namespace qorv::server {

// A single-use pass for one terminal socket on one shell, for the caller it was issued to.
struct ShellTicket {
  std::string name;
  std::string who;
  std::chrono::system_clock::time_point expires;
};

// "qorv_" and 1 to 35 lower-case letters or digits.
bool validShellName(std::string_view name);
// "qorv_" and the Unix nanoseconds of now in lower-case hexadecimal.
std::string shellName(std::chrono::system_clock::time_point now);
// LC_ALL, else LANG, when it names a UTF-8 locale without blanks; else "C.UTF-8".
std::string shellLocale(const std::vector<std::string>& env);
// env without the terminal and locale variables and the daemon's keys, then TERM and LANG.
std::vector<std::string> shellEnvironment(const std::vector<std::string>& env);
// The account's home folder ("/" when it cannot be told).
std::string userHomeFolder();
// tmux on the base's own server socket, in the home folder, with the shell environment.
kit::proc::Options tmuxCommand(const std::vector<std::string>& args);

}  // namespace qorv::server

#pragma once
// The operator's shells: names, the shell environment and the home folder.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>


namespace qorv::server {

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

}  // namespace qorv::server

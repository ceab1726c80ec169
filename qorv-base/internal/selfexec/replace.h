#pragma once
// Restarting the running program in place.
#include <string>
#include <vector>

namespace qorv::selfexec {

// Restarts the program: under the launcher (QORV_LAUNCHER set) the process ends with status 75
// and the launcher starts it again; otherwise a detached copy of exe is started with
// "__relaunch", this process's id, "--" and args without the program path, and the process
// ends with status 0. Returns (throws) only when the copy could not be started.
[[noreturn]] void Replace(const std::string& exe, const std::vector<std::string>& args);

// The exit status the launcher takes as "start me again at once".
inline constexpr int RestartStatus = 75;

namespace detail {
// Starts exe with args as a process of its own session with its standard streams on nothing.
// breakaway asks to leave the current job (Windows only; ignored elsewhere). Throws on failure.
void StartDetached(const std::string& exe, const std::vector<std::string>& args, bool breakaway);
}  // namespace detail

}  // namespace qorv::selfexec

#pragma once
// Child processes: started in their own process group with piped standard streams, an
// explicit environment and working folder, waited for under a context, ended as a whole group.
//
// The POSIX side lives in process_posix.cpp; the Windows side (process_windows.cpp) holds the
// job object that owns the tree in the same class behind the same operations.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"

namespace kit::proc {

// One end of a pipe to or from a child. Reads and writes block; Close may be called from any
// thread, and a read in flight on another thread is woken by CancelRead instead.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  // Reads up to n bytes; 0 at the end of the stream or after CancelRead.
  size_t Read(char* buf, size_t n);
  // Writes all of data; throws kit::Error on failure (a closed reader gives "broken pipe").
  void Write(std::string_view data);
  // Makes a blocked or later Read return 0 (the descriptor stays open until Close).
  void CancelRead();
  void Close();
  // Takes over fd (closing the one held before).
  void Adopt(int fd);
  bool IsOpen() const;
  int Fd() const { return fd_; }

 private:
  mutable std::mutex mu_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // self-pipe that wakes a blocked Read
  bool cancelled_ = false;
};

// A pseudo-terminal's size in character cells; a zero side leaves the size to the system.
struct TerminalSize {
  int cols = 0;
  int rows = 0;
};

struct Options {
  std::string program;            // path of the program, as found by LookPath or given
  std::vector<std::string> args;  // arguments after the program name
  std::string argv0;              // argv[0]; the program when empty
  std::string dir;                // working folder; the parent's when empty
  // Every entry "NAME=value"; the parent's environment when absent.
  std::optional<std::vector<std::string>> env;
  bool pipeStdin = true;
  bool pipeStdout = true;
  bool pipeStderr = true;
  // Standard error joins standard output's pipe (pipeStderr is then ignored).
  bool stderrToStdout = false;
  // Standard error goes to the null device when it is not piped.
  bool nullStderr = false;
  // Own session and process group, so the whole tree can be signalled at once.
  bool newGroup = true;
  // Runs the child on a new pseudo-terminal of this size, as its controlling terminal: its
  // standard streams are the terminal (the pipe options are ignored) and Terminal() is the
  // other side. Start refuses it where the system has no pseudo-terminals (Windows).
  std::optional<TerminalSize> terminal;
};

// How a child ended, in the words Go's os/exec uses ("exit status 1", "signal: killed").
struct ExitStatus {
  bool exited = false;  // ended by exit(); else by a signal
  int code = 0;         // exit code, or the signal number
  bool Success() const { return exited && code == 0; }
  std::string String() const;
};

class Process {
 public:
  // Starts the program; throws kit::Error with the system's reason ("no such file or directory").
  static std::unique_ptr<Process> Start(const Options& opts);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int Pid() const { return pid_; }
  Pipe& Stdin() { return stdin_; }
  Pipe& Stdout() { return stdout_; }
  Pipe& Stderr() { return stderr_; }
  // The controlling side of the child's terminal: its output is read and its input written here.
  Pipe& Terminal() { return terminal_; }
  // Sets the terminal's size; the child's foreground programs learn it by SIGWINCH. Throws for a
  // child started without a terminal.
  void Resize(TerminalSize size);

  // Waits for the child's exit and reaps it. Throws the context's error when it ends first.
  // Any number of threads may wait; all of them get the same status.
  ExitStatus Wait(const kit::Context& ctx);
  // The status once reaped.
  std::optional<ExitStatus> Exited() const;

  // Sends sig to the whole process group (to the child alone when it has no group of its own).
  // Errors of a group that is already gone are ignored.
  void Signal(int sig);
  // Ends the whole group at once, giving it no chance to clean up (SIGKILL).
  void Kill();
  // Ends the whole tree: a terminate signal to the group, up to grace for the child to exit,
  // then a kill signal to every process left in the group. Returns once the child is reaped or
  // ctx ends (the context's error is thrown then).
  void StopTree(const kit::Context& ctx, std::chrono::milliseconds grace);

 private:
  Process() = default;
  bool reapNoHang();

  int pid_ = -1;
  bool group_ = false;
  int pidfd_ = -1;    // Windows: the process handle
  void* job_ = nullptr;  // Windows: the job object that holds the tree
  Pipe stdin_, stdout_, stderr_, terminal_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ExitStatus> status_;
  bool waiting_ = false;  // one waiter polls, the others sleep on cv_
};

// The program lookup of the parent's PATH: a name with a slash is used as given; otherwise the
// first executable regular file of that name in PATH. Error text as Go's exec.LookPath:
// exec: "name": executable file not found in $PATH.
std::string LookPath(const std::string& name);
// Searches only the given list (entries split by ':'; an empty entry is the current folder) for
// an existing file that is not a folder. Empty when none.
std::string FindInPath(const std::string& name, const std::string& pathList);

// The parent's environment, one "NAME=value" per entry.
std::vector<std::string> Environ();

}  // namespace kit::proc

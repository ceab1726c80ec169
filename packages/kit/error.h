#pragma once
// One error type for the whole system: a message, an optional cause and an optional kind.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace kit {

enum class ErrorKind {
  None,
  NotFound,
  AlreadyExists,
  HelpRequested,  // -h / -help on a flag set, or a bare command that prints its usage
  Canceled,       // "context canceled"
  DeadlineExceeded,  // "context deadline exceeded"
  Permission,
  Invalid,
  Closed,
  Timeout,
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::None)
      : std::runtime_error(message), kind_(kind) {}
  Error(const std::string& message, ErrorKind kind, std::exception_ptr cause, int code = 0)
      : std::runtime_error(message), kind_(kind), cause_(std::move(cause)), code_(code) {}

  ErrorKind kind() const noexcept { return kind_; }
  std::exception_ptr cause() const noexcept { return cause_; }
  // An exit status that the error carries for a command line (0 when none was set).
  int code() const noexcept { return code_; }
  Error withCode(int code) const { return Error(what(), kind_, cause_, code); }

 private:
  ErrorKind kind_;
  std::exception_ptr cause_;
  int code_ = 0;
};

// The help request that every flag parser and usage printer returns.
Error HelpRequested();

// Wrap puts context in front of the cause's text ("read config: " + cause) and keeps its kind.
Error Wrap(const std::string& context, const std::exception& cause);
Error Wrap(const std::string& context, std::exception_ptr cause);

// The kind of any exception: kit::Error's own, or None for every other.
ErrorKind KindOf(const std::exception& e) noexcept;
// True when e or any of its causes has the kind.
bool Is(const std::exception& e, ErrorKind kind) noexcept;

// The system's text for an errno value as Go words it ("no such file or directory").
std::string ErrnoText(int err);
// The kind that matches an errno value (NotFound for ENOENT, Permission for EACCES/EPERM,
// AlreadyExists for EEXIST, Timeout for ETIMEDOUT), else None.
ErrorKind ErrnoKind(int err);
// An error for a failed system call on a path, worded as Go's: "open /x: no such file or directory".
Error SysError(const std::string& op, const std::string& path, int err);

// Text of the exception held by p ("unknown error" for a non-std exception).
std::string Message(std::exception_ptr p);

}  // namespace kit

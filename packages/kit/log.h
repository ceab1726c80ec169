#pragma once
// A logger in Go's standard form: prefix, local "2006/01/02 15:04:05 ", the message, one line
// per write.
#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "packages/kit/fd.h"

namespace kit {

class Logger {
 public:
  explicit Logger(std::string prefix = "", int fd = 2) : prefix_(std::move(prefix)), fd_(fd) {}

  void SetPrefix(std::string prefix);
  std::string Prefix() const;
  // Lines go to fd (not owned; standard error by default).
  void SetOutput(int fd);
  // Lines go to sink instead of a file descriptor (tests, in-memory capture). The sink is called
  // with one whole line, newline included, under the logger's lock.
  void SetSink(std::function<void(std::string_view)> sink);
  // Opens path for appending (created 0600) and sends every line there; with alsoStderr the
  // process's standard error is pointed at the same file, so stray writes land there too.
  // Throws kit::Error ("open /x: ...").
  void OpenFile(const std::string& path, bool alsoStderr);

  // Writes one line: a newline is added when msg lacks one.
  void Print(std::string_view msg);
  // fmt syntax: log.Printf("deliver to {}/{}: {}", crew, bot, e.what()).
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... args) {
    Print(fmt::format(f, std::forward<A>(args)...));
  }

 private:
  mutable std::mutex mu_;
  std::string prefix_;
  int fd_;
  Fd owned_;  // the file OpenFile opened, closed with the logger
  std::function<void(std::string_view)> sink_;
};

// The process-wide logger (no prefix until the program sets one, standard error).
Logger& DefaultLogger();

// Shorthand for DefaultLogger().Printf.
template <class... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  DefaultLogger().Print(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace kit

#pragma once
// The operator's shells: the tmux sessions, the single-use tickets of their terminals, which
// terminal holds each shell and how many terminals are open.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/proc/process.h"

namespace qorv::server {

struct ShellSession {
  std::string name;
  std::string cwd;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &ShellSession::name), kit::Field("cwd", &ShellSession::cwd)};
};

// A refusal, with the status the route answers it with.
class ShellRefused : public kit::Error {
 public:
  ShellRefused(int status, const std::string& message) : kit::Error(message), status(status) {}
  int status;
};

// One terminal socket; writes come from several tasks, the WebSocket serialises them.
struct ShellTerminal {
  kit::http::WebSocket ws;
};

class ShellManager {
 public:
  static constexpr size_t maxShells = 16;
  static constexpr int maxTerminals = 8;

  explicit ShellManager(std::shared_ptr<kit::Logger> log);

  // The live shells, closing those unused for over 12 hours on the way; throws when tmux fails.
  std::vector<ShellSession> Sessions(const kit::Context& ctx);
  // A new shell in the folder (the home folder when blank); throws ShellRefused.
  ShellSession Create(const kit::Context& ctx, const std::string& cwd);
  // False when the name is not a shell's.
  bool Close(const kit::Context& ctx, const std::string& name);
  // A valid name of a live session.
  bool Exists(const kit::Context& ctx, const std::string& name);

  // A ticket for one terminal socket on the shell, for the caller who; throws ShellRefused.
  std::string IssueTicket(const std::string& name, const std::string& who);
  // Spends the ticket whatever follows; true when it was good for this shell and caller.
  bool TakeTicket(const std::string& ticket, const std::string& name, const std::string& who);

  // Held while a terminal counts against the limit.
  class TerminalSlot {
   public:
    explicit TerminalSlot(ShellManager* m) : m_(m) {}
    TerminalSlot(TerminalSlot&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    TerminalSlot& operator=(TerminalSlot&&) = delete;
    ~TerminalSlot();

   private:
    ShellManager* m_;
  };
  // Nullopt when the terminals are all taken.
  std::optional<TerminalSlot> OpenTerminal();

  // Held while a terminal owns its shell; a newer owner keeps its entry when this one ends.
  class Ownership {
   public:
    Ownership(ShellManager* m, std::string name, std::shared_ptr<ShellTerminal> term)
        : m_(m), name_(std::move(name)), term_(std::move(term)) {}
    Ownership(Ownership&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), name_(std::move(o.name_)), term_(std::move(o.term_)) {}
    Ownership& operator=(Ownership&&) = delete;
    ~Ownership();

   private:
    ShellManager* m_;
    std::string name_;
    std::shared_ptr<ShellTerminal> term_;
  };
  // Makes term the shell's owner. The one before it is told {"t":"control_lost"} and closed
  // with 1008 "opened elsewhere", giving up after 2 s: the newest terminal wins.
  Ownership Own(const std::string& name, std::shared_ptr<ShellTerminal> term);

  // A tmux client on a new pseudo-terminal of the page's size, attached to the shell; throws
  // where there are no pseudo-terminals.
  std::unique_ptr<kit::proc::Process> Attach(const std::string& name, int cols, int rows);
  // One message of the page: typed text for the terminal, a resize, a scroll, a refresh or the
  // end of copy mode. A message that does not decode, or of another kind, is skipped.
  void Input(const kit::Context& ctx, const std::string& name, kit::proc::Process& attach, std::string_view message);

 private:
  struct Ticket {
    std::string name;
    std::string who;
    std::chrono::system_clock::time_point expires;
  };
  // Positive lines scroll back in the history.
  void scroll(const kit::Context& ctx, const std::string& name, int64_t lines, bool force);

  std::shared_ptr<kit::Logger> log;
  // Never held while tmux runs or a socket is written.
  std::mutex mu;
  std::map<std::string, Ticket> tickets;                          // guarded by mu
  std::map<std::string, std::shared_ptr<ShellTerminal>> owners;  // guarded by mu
  int terminals = 0;                                              // guarded by mu
};

}  // namespace qorv::server

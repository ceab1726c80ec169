#pragma once
// The coding agents' sign-in on this computer: which command signs each in, whether it is
// signed in, and the sign-ins that the operator runs from the page.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"

namespace qorv::server {

struct AgentLoginView {
  std::string state;
  std::string url;
  std::string code;
  bool pastes = false;
  bool pasteAddress = false;
  std::string error;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("state", &AgentLoginView::state), kit::Field("url", &AgentLoginView::url, kit::OmitEmpty),
      kit::Field("code", &AgentLoginView::code, kit::OmitEmpty), kit::Field("pastes", &AgentLoginView::pastes),
      kit::Field("pasteAddress", &AgentLoginView::pasteAddress, kit::OmitEmpty),
      kit::Field("error", &AgentLoginView::error, kit::OmitEmpty)};
};

struct AgentAccountStatus {
  bool installed = false;
  bool loggedIn = false;
  std::string detail;
  std::optional<AgentLoginView> login;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("installed", &AgentAccountStatus::installed), kit::Field("loggedIn", &AgentAccountStatus::loggedIn),
      kit::Field("detail", &AgentAccountStatus::detail, kit::OmitEmpty),
      kit::Field("login", &AgentAccountStatus::login, kit::OmitEmpty)};
};

struct AgentLoginEntry {
  std::vector<std::string> login;
  std::vector<std::string> status;
  bool pastes = false;
  std::function<std::string()> signedIn;  // the signed-in file, for agents that have one
  bool acp = false;
};

// One running sign-in.
struct AgentLogin {
  bool pastes = false;
  bool redirect = false;
  std::function<void()> cancel;
  kit::OneShot printed;

  std::mutex mu;
  std::string redirectPort;
  std::string state = "pending";
  std::string url;
  std::string code;
  std::string output;
  std::shared_ptr<kit::proc::Process> proc;  // its standard input takes a pasted code

  void read(std::string_view chunk);
  AgentLoginView view();
  void markPrinted() { printed.Fire(); }
  std::string currentState();
};

class AgentLogins {
 public:
  explicit AgentLogins(std::shared_ptr<kit::Logger> log);

  const std::map<std::string, AgentLoginEntry> table;

  AgentAccountStatus status(const kit::Context& ctx, const std::string& image) const;
  // Throws the process facility's not-found error when the program is missing.
  std::shared_ptr<AgentLogin> begin(const std::string& image);
  std::shared_ptr<AgentLogin> get(const std::string& image);
  void cancel(const std::string& image);
  std::optional<AgentLoginView> report(const std::string& image);

 private:
  std::shared_ptr<AgentLogin> beginCommand(const std::string& image, const AgentLoginEntry& entry);
  std::shared_ptr<AgentLogin> beginACP(const std::string& image, const AgentLoginEntry& entry);
  void keep(const std::string& image, std::shared_ptr<AgentLogin> login);

  std::shared_ptr<kit::Logger> log_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<AgentLogin>> logins_;
  // Last: its end cancels and joins every sign-in's tasks before the records go.
  kit::TaskGroup tasks_;
};

// "Claude Code", "Antigravity", "Grok Build", else "Codex".
std::string agentLoginLabel(const std::string& image);

// Where Antigravity and Grok Build keep their sign-in.
std::string antigravityToken();
std::string grokAuth();
// The file exists, is no folder and holds something.
bool signedInFile(const std::string& path);

// The agent's program ready to start: found on PATH (else an error of kind NotFound), the home
// folder as working folder, and the daemon's environment without the base's own secrets.
kit::proc::Options agentCommand(const std::vector<std::string>& command);
// env without the base's own secrets (its keys, tokens and passwords).
std::vector<std::string> withoutBaseSecrets(const std::vector<std::string>& env);
// The environment the agents get: env without the base's secrets and the terminal settings,
// then TERM=dumb and NO_COLOR=1.
std::vector<std::string> agentEnvironment(const std::vector<std::string>& env);
// Ends a started agent program with everything it started.
void endAgentTree(kit::proc::Process& p);

// The output of a program started from opts (standard error is not kept), read until it ends
// or ctx does; the whole process tree is ended with ctx.
struct AgentRun {
  std::string output;
  std::optional<kit::proc::ExitStatus> status;  // absent when it did not start
  std::string startError;
};
AgentRun runAgent(const kit::Context& ctx, kit::proc::Options opts);

// An answer line of an agent's JSON-RPC server; other members are ignored.
struct AgentAnswerError {
  std::string message;
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &AgentAnswerError::message)};
};
struct AgentAnswer {
  std::optional<int64_t> id;
  kit::RawJSON result;
  std::optional<AgentAnswerError> error;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &AgentAnswer::id),
                                                kit::Field("result", &AgentAnswer::result),
                                                kit::Field("error", &AgentAnswer::error)};
};

// Reads lines ("\n" ended) of at most maxLine bytes from a pipe; false at the end, on a read
// failure or on a longer line.
class PipeLines {
 public:
  PipeLines(kit::proc::Pipe& pipe, size_t maxLine) : pipe_(pipe), max_(maxLine) {}
  bool Next(std::string& line);

 private:
  kit::proc::Pipe& pipe_;
  size_t max_;
  std::string buf_;
  size_t scanned_ = 0;
  bool ended_ = false;
};

// The last count non-blank lines of text, each trimmed, joined by "\n"; at most max bytes from
// the end, cut at a whole character.
std::string lastLines(std::string_view text, size_t count, size_t max);
// The initialize and authenticate requests an ACP agent's sign-in starts with, one a line.
std::string acpSignInMessages();
// The port of a loopback redirect_uri in a sign-in address; "" otherwise.
std::string redirectPort(std::string_view address);
// text without terminal escape sequences.
std::string withoutEscapes(std::string_view text);

}  // namespace qorv::server

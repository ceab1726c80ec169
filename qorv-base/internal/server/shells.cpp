// Shells on this computer for the page: tmux sessions on a private tmux server, single-use
// tickets, and the terminal WebSocket that runs a tmux client on a pseudo-terminal.
#include "qorv-base/internal/server/shells.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/pty.h"
#include "qorv-base/internal/server/server.h"

extern char** environ;

namespace qorv::server {

namespace http = kit::http;
using Clock = std::chrono::system_clock;

struct ShellSession {
  std::string name;
  std::string cwd;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &ShellSession::name), kit::Field("cwd", &ShellSession::cwd)};
};

namespace {

constexpr std::string_view needsSignIn =
    "The shell needs a sign-in: set a login for this base or sign it in to Quorvel first.";
constexpr std::string_view hubTurnedOff =
    "The shell is turned off for the hub on this computer (shellOverHub: false in config.json); open it on "
    "this computer's own page.";
constexpr std::string_view needsTmux =
    "The shell needs tmux on this computer. Install it (apt install tmux, brew install tmux) and reload.";
constexpr size_t maxShells = 16;
constexpr int maxTerminals = 8;
constexpr auto ticketLife = std::chrono::seconds(30);
constexpr auto idleLimit = std::chrono::hours(12);
constexpr auto pingEvery = std::chrono::seconds(30);
constexpr auto writeLimit = std::chrono::seconds(15);

struct CreateBody {
  std::string cwd;
  static constexpr auto jsonFields = std::tuple{kit::Field("cwd", &CreateBody::cwd)};
};

struct TicketAnswer {
  std::string ticket;
  static constexpr auto jsonFields = std::tuple{kit::Field("ticket", &TicketAnswer::ticket)};
};

struct ControlLost {
  std::string t = "control_lost";
  static constexpr auto jsonFields = std::tuple{kit::Field("t", &ControlLost::t)};
};

// One message of the page; every member is optional.
struct TerminalInput {
  std::string t;
  std::string d;
  int64_t cols = 0;
  int64_t rows = 0;
  int64_t lines = 0;
  bool force = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("t", &TerminalInput::t),         kit::Field("d", &TerminalInput::d),
                 kit::Field("cols", &TerminalInput::cols),   kit::Field("rows", &TerminalInput::rows),
                 kit::Field("lines", &TerminalInput::lines), kit::Field("force", &TerminalInput::force)};
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Variables that carry the daemon's own keys; a shell has no business with them.
bool secretVariable(std::string_view name) {
  std::string n = upper(name);
  auto has = [&](std::string_view w) { return n.find(w) != std::string::npos; };
  bool keyish = has("SECRET") || has("KEY") || has("TOKEN") || has("PASSWORD");
  if (n.starts_with("QORV_") && keyish) return true;
  if (has("GOOGLE")) return true;
  return has("HUB") && keyish;
}

struct Output {
  kit::proc::ExitStatus status;
  std::string out;
  std::string err;
};

}  // namespace

bool validShellName(std::string_view name) {
  if (!name.starts_with("qorv_") || name.size() < 6 || name.size() > 40) return false;
  for (char c : name.substr(5))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string shellName(Clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return fmt::format("qorv_{:x}", static_cast<uint64_t>(ns));
}

std::string shellLocale(const std::vector<std::string>& env) {
  for (std::string_view key : {"LC_ALL=", "LANG="}) {
    for (const auto& e : env) {
      if (!std::string_view(e).starts_with(key)) continue;
      std::string raw = e.substr(key.size());
      std::string v = lower(std::string(kit::TrimSpace(raw)));
      bool utf8 = v.ends_with(".utf-8") || v.ends_with(".utf8");
      if (utf8 && raw.find_first_of(std::string_view(" \t\r\n\0", 5)) == std::string::npos)
        return std::string(kit::TrimSpace(raw));
    }
  }
  return "C.UTF-8";
}

std::vector<std::string> shellEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& e : env) {
    auto eq = e.find('=');
    std::string_view name = std::string_view(e).substr(0, eq);
    if (name == "LANG" || name == "TERM" || name == "TMUX" || name == "TMUX_PANE" || name == "LC_ALL") continue;
    if (secretVariable(name)) continue;
    out.push_back(e);
  }
  out.push_back("TERM=xterm-256color");
  out.push_back("LANG=" + shellLocale(env));
  return out;
}

std::string userHomeFolder() {
  if (auto h = kit::os::UserHome(); !h.empty()) return h;
  if (auto h = kit::os::AccountHome(); !h.empty()) return h;
  return "/";
}

kit::proc::Options tmuxCommand(const std::vector<std::string>& args) {
  kit::proc::Options o;
  o.program = kit::proc::LookPath("tmux");
  std::string home = userHomeFolder();
  o.args = {"-S", kit::CleanPath(home + "/.qorv/shell/tmux.sock"), "-u"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.dir = home;
  o.env = shellEnvironment(kit::proc::Environ());
  o.pipeStdin = false;
  return o;
}

namespace {

bool tmuxMissing() {
  try {
    kit::proc::LookPath("tmux");
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

Output runTmux(const std::vector<std::string>& args) {
  auto p = kit::proc::Process::Start(tmuxCommand(args));
  Output o;
  char buf[16384];
  size_t n;
  while ((n = p->Stdout().Read(buf, sizeof buf)) > 0) o.out.append(buf, n);
  while ((n = p->Stderr().Read(buf, sizeof buf)) > 0) o.err.append(buf, n);
  o.status = p->Wait(kit::Context::Background());
  return o;
}

// A tmux command whose result changes nothing.
void tryTmux(const std::vector<std::string>& args) {
  kit::IgnoreFailure("the terminal carries on either way", [&] { runTmux(args); });
}

bool tmuxOK(const std::vector<std::string>& args) {
  try {
    return runTmux(args).status.Success();
  } catch (const std::exception&) {
    return false;
  }
}

// A tmux client on a new pseudo-terminal: the child's id and the terminal's controlling side.
// scrollTmux: positive lines scroll back in the history.
void scrollTmux(const std::string& name, int64_t lines, bool force) {
  if (lines == 0) return;
  lines = std::clamp<int64_t>(lines, -200, 200);
  bool back = lines > 0;
  std::string count = std::to_string(back ? lines : -lines);
  auto ask = [&](const char* what) {
    try {
      auto o = runTmux({"display-message", "-p", "-t", name, what});
      return std::string(kit::TrimSpace(o.out));
    } catch (const std::exception&) {
      return std::string();
    }
  };
  if (ask("#{pane_in_mode}") != "1") {
    if (!force && ask("#{alternate_on}") == "1") {
      tryTmux({"send-keys", "-t", name, "-N", count, back ? "Up" : "Down"});
      return;
    }
    if (!back) return;
    tryTmux({"copy-mode", "-e", "-t", name});
  }
  tryTmux({"send-keys", "-t", name, "-X", "-N", count, back ? "scroll-up" : "scroll-down"});
}

}  // namespace

// One terminal socket; writes come from several tasks, the WebSocket serialises them.
struct ShellTerminal {
  http::WebSocket ws;
};

struct Shells {
  std::mutex mu;
  std::map<std::string, ShellTicket> tickets;
  std::map<std::string, std::shared_ptr<ShellTerminal>> owners;
  int terminals = 0;

  bool takeTicket(const std::string& ticket, const std::string& name, const std::string& who) {
    std::lock_guard g(mu);
    auto it = tickets.find(ticket);
    if (it == tickets.end()) return false;
    ShellTicket t = it->second;
    tickets.erase(it);
    return t.name == name && t.who == who && Clock::now() < t.expires;
  }
};

Shells& Server::shellState() {
  std::call_once(shellOnce, [&] { shell = std::make_shared<Shells>(); });
  return *shell;
}

std::optional<std::string> Server::shellCaller(http::Response& w, http::Request& r) {
  if (!fromWeb(r)) {
    writeMessage(w, 404, "not found");
    return std::nullopt;
  }
  if (!auth || !auth->Enabled()) {
    writeMessage(w, 403, needsSignIn);
    return std::nullopt;
  }
  auto* p = principalOf(r);
  if (!p || p->username.empty()) {
    writeMessage(w, 401, "sign in");
    return std::nullopt;
  }
  auto* hub = viaHub(r);
  if (!hub) return "session:" + p->id;
  if (shellOverHub) return "hub:" + hub->tag;
  writeMessage(w, 403, hubTurnedOff);
  return std::nullopt;
}

// The live shells, sweeping those idle for longer than 12 hours; throws when tmux fails.
std::vector<ShellSession> Server::shellSessions() {
  Output o = runTmux({"list-sessions", "-F", "#{session_name}\t#{session_activity}\t#{pane_current_path}"});
  std::vector<ShellSession> out;
  if (!o.status.Success()) {
    if (!o.status.exited) throw kit::Error(o.status.String());
    for (auto w : {"no server running", "No such file", "error connecting"})
      if (o.err.find(w) != std::string::npos) return out;
    throw kit::Error(o.status.String() + ": " + std::string(kit::TrimSpace(o.err)));
  }
  std::string home = userHomeFolder();
  std::string_view rest = kit::TrimSpace(o.out);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    auto t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    std::string name(line.substr(0, t1));
    std::string_view activity = line.substr(t1 + 1, t2 - t1 - 1);
    std::string cwd(line.substr(t2 + 1));
    if (!validShellName(name)) continue;
    int64_t secs = 0;
    auto [ptr, ec] = std::from_chars(activity.data(), activity.data() + activity.size(), secs);
    if (ec == std::errc() && ptr == activity.data() + activity.size()) {
      auto idle = Clock::now() - Clock::time_point(std::chrono::seconds(secs));
      if (idle > idleLimit) {
        if (tmuxOK({"kill-session", "-t", name}))
          log->Printf("shell {} closed: unused for {}",
                      name, kit::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(idle)));
        continue;
      }
    }
    out.push_back({name, cwd.empty() ? home : cwd});
  }
  return out;
}

void Server::listShells(http::Request& r, http::Response& w) {
  if (!shellCaller(w, r)) return;
  if (tmuxMissing()) return writeMessage(w, 503, needsTmux);
  try {
    writeJSON(w, 200, shellSessions());
  } catch (const std::exception& e) {
    log->Printf("list shells: {}", e.what());
    writeMessage(w, 500, "could not list the shells");
  }
}

void Server::createShell(http::Request& r, http::Response& w) {
  if (!shellCaller(w, r)) return;
  if (tmuxMissing()) return writeMessage(w, 503, needsTmux);
  CreateBody in;
  if (!decodeSized(w, r, in, true, oneMiB)) return;
  std::string home = userHomeFolder();
  std::string folder(kit::TrimSpace(in.cwd));
  if (folder.empty()) folder = home;
  if (!folder.starts_with("/")) return writeMessage(w, 400, "give an absolute folder");
  folder = kit::CleanPath(folder);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return writeMessage(w, 400, "no such folder");
  size_t live = 0;
  try {
    live = shellSessions().size();
  } catch (const std::exception&) {
    return writeMessage(w, 500, "could not list the shells");
  }
  if (live >= maxShells) return writeMessage(w, 429, fmt::format("at most {} shells; close one first", maxShells));
  try {
    kit::MkdirAll(home + "/.qorv/shell", 0700);
    ::chmod((home + "/.qorv/shell").c_str(), 0700);
  } catch (const std::exception&) {
    return writeMessage(w, 500, "could not prepare the shell");
  }
  std::string name = shellName(Clock::now());
  Output o;
  try {
    o = runTmux({"new-session", "-d", "-s", name, "-c", folder, "-x", "200", "-y", "50", "-e",
                 "LANG=" + shellLocale(kit::proc::Environ())});
  } catch (const std::exception& e) {
    o.err = e.what();
  }
  if (!o.status.Success()) {
    log->Printf("shell: tmux new-session: {}", kit::TrimSpace(o.out + o.err));
    return writeMessage(w, 500, "could not start the shell");
  }
  tryTmux({"set-option", "-t", name, "status", "off"});
  log->Printf("shell {} opened in {}", name, folder);
  writeJSON(w, 201, ShellSession{name, folder});
}

void Server::closeShell(http::Request& r, http::Response& w) {
  if (!shellCaller(w, r)) return;
  std::string name = r.PathValue("name");
  if (validShellName(name) && !tmuxMissing() && tmuxOK({"kill-session", "-t", name})) {
    log->Printf("shell {} closed", name);
    w.WriteHeader(204);
    return;
  }
  writeMessage(w, 404, "no such shell");
}

void Server::issueShellTicket(http::Request& r, http::Response& w) {
  auto who = shellCaller(w, r);
  if (!who) return;
  std::string name = r.PathValue("name");
  if (!validShellName(name) || tmuxMissing() || !tmuxOK({"has-session", "-t", name}))
    return writeMessage(w, 404, "no such shell");
  std::string ticket;
  try {
    ticket = kit::HexEncode(kit::RandomBytes(24));
  } catch (const std::exception&) {
    return writeMessage(w, 500, "no ticket");
  }
  auto& s = shellState();
  {
    std::lock_guard g(s.mu);
    auto now = Clock::now();
    std::erase_if(s.tickets, [&](const auto& kv) { return kv.second.expires < now; });
    s.tickets[ticket] = ShellTicket{name, *who, now + ticketLife};
  }
  writeJSON(w, 200, TicketAnswer{ticket});
}

void Server::shellSocket(http::Request& r, http::Response& w) {
  auto who = shellCaller(w, r);
  if (!who) return;
  std::string name = r.PathValue("name");
  if (!validShellName(name)) return writeMessage(w, 404, "no such shell");
  std::string got = r.headers.Get("Origin");
  while (got.ends_with("/")) got.pop_back();
  std::string want = origin(r);
  while (want.ends_with("/")) want.pop_back();
  if (got.empty() || lower(got) != lower(want))
    return writeMessage(w, 403, "the shell opens only from this base's own page");
  auto& s = shellState();
  auto tickets = r.QueryValues("ticket");
  if (!s.takeTicket(tickets.empty() ? "" : tickets.front(), name, *who))
    return writeMessage(w, 403, "the ticket is missing, used, or expired");
  if (tmuxMissing() || !tmuxOK({"has-session", "-t", name})) return writeMessage(w, 404, "no such shell");
  {
    std::lock_guard g(s.mu);
    if (s.terminals >= maxTerminals) return writeMessage(w, 429, "too many terminals open");
    s.terminals++;
  }
  struct CountBack {
    Shells& s;
    ~CountBack() {
      std::lock_guard g(s.mu);
      s.terminals--;
    }
  } countBack{s};
  auto number = [](const std::string& v) {
    int n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
  };
  int cols = number(r.Query("cols")), rows = number(r.Query("rows"));

  auto term = std::make_shared<ShellTerminal>();
  try {
    term->ws = http::WebSocket::Accept(r, w);
  } catch (const std::exception& e) {
    if (!w.Started()) writeMessage(w, 400, e.what());
    return;
  }
  term->ws.SetReadLimit(oneMiB);

  std::shared_ptr<ShellTerminal> displaced;
  {
    std::lock_guard g(s.mu);
    auto& slot = s.owners[name];
    displaced = std::exchange(slot, term);
  }
  if (displaced) {
    auto [limited, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(2));
    auto stop = limited.OnCancel([d = displaced] { d->ws.Shutdown(); });
    kit::IgnoreFailure("the displaced page may be gone already", [&] {
      displaced->ws.WriteText(kit::ToJSON(ControlLost{}));
      displaced->ws.Close(1008, "opened elsewhere");
    });
    stop.reset();
  }
  // Runs last, whatever happens: a newer owner keeps its entry.
  struct Release {
    Shells& s;
    const std::string& name;
    std::shared_ptr<ShellTerminal>& term;
    ~Release() {
      std::lock_guard g(s.mu);
      auto it = s.owners.find(name);
      if (it != s.owners.end() && it->second == term) s.owners.erase(it);
    }
  } release{s, name, term};

  PtyChild child;
  try {
    child = startOnPty(tmuxCommand({"attach-session", "-t", name}), cols, rows);
  } catch (const std::exception& e) {
    log->Printf("shell {}: attach: {}", name, e.what());
    kit::IgnoreFailure("the page may be gone already", [&] { term->ws.Close(1011, "could not attach"); });
    return;
  }
  kit::proc::Pipe pty(child.master);

  kit::Queue<int> ended(3);
  std::atomic<int64_t> writingSince{0};  // steady-clock ms of the output write in flight, 0 when none
  std::atomic<int64_t> pingSent{0};
  auto steadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  term->ws.OnPong([&](std::string_view) { pingSent = 0; });
  {
    kit::TaskGroup tasks(r.ctx, log.get());
    auto cut = tasks.ctx().OnCancel([&] {
      term->ws.Shutdown();
      pty.CancelRead();
    });
    tasks.Go("shell keep-alive", [&](kit::Context ctx) {
      auto nextPing = steadyMs() + std::chrono::milliseconds(pingEvery).count();
      kit::IgnoreFailure("a failed ping ends the terminal", [&] {
        while (ctx.Sleep(std::chrono::seconds(1))) {
          auto now = steadyMs();
          auto since = writingSince.load();
          if (since && now - since > std::chrono::milliseconds(writeLimit).count()) break;
          auto sent = pingSent.load();
          if (sent && now - sent > std::chrono::milliseconds(pingEvery).count()) break;
          if (!sent && now >= nextPing) {
            pingSent = now;
            nextPing = now + std::chrono::milliseconds(pingEvery).count();
            term->ws.Ping();
          }
        }
      });
      ended.Push(0);
    });
    tasks.Go("shell output", [&](kit::Context) {
      kit::IgnoreFailure("a failed write ends the terminal", [&] {
        std::string buf(64 << 10, '\0');
        size_t n;
        while ((n = pty.Read(buf.data(), buf.size())) > 0) {
          writingSince = steadyMs();
          term->ws.Write(http::WebSocket::Kind::Binary, std::string_view(buf.data(), n));
          writingSince = 0;
        }
      });
      ended.Push(1);
    });
    tasks.Go("shell input", [&](kit::Context) {
      kit::IgnoreFailure("a failed read ends the terminal", [&] {
        for (;;) {
          auto m = term->ws.Read();
          TerminalInput in;
          try {
            kit::FromJSONInto(m.data, in, kit::DecodeOptions{false, true, false});
          } catch (const std::exception&) {
            continue;
          }
          if (in.t == "in") {
            pty.Write(in.d);
          } else if (in.t == "resize") {
            if (in.cols >= 20 && in.cols <= 1000 && in.rows >= 5 && in.rows <= 500) {
              resizePty(child, in.cols, in.rows);
              tryTmux({"resize-window", "-t", name, "-x", std::to_string(in.cols), "-y", std::to_string(in.rows)});
            }
          } else if (in.t == "scroll") {
            scrollTmux(name, in.lines, in.force);
          } else if (in.t == "refresh") {
            tryTmux({"refresh-client", "-t", name});
          } else if (in.t == "scroll_cancel") {
            tryTmux({"send-keys", "-t", name, "-X", "cancel"});
          }
        }
      });
      ended.Push(2);
    });
    auto why = ended.Pop(tasks.ctx());
    // The keep-alive ends a page that stopped reading or answering: a closing frame would wait
    // behind the stuck write, so the socket is cut first.
    if (why && *why == 0) term->ws.Shutdown();
    kit::IgnoreFailure("the page may be gone already", [&] { term->ws.Close(1000); });
    tasks.Cancel();
    endPtyChild(child);
    tasks.Wait();
  }
  pty.Close();
}

Routes Server::shellRoutes() {
  return {
      {"GET /v1/shells", &Server::listShells},
      {"POST /v1/shells", &Server::createShell},
      {"DELETE /v1/shells/{name}", &Server::closeShell},
      {"POST /v1/shells/{name}/ticket", &Server::issueShellTicket},
      {"GET /v1/shells/{name}/ws", &Server::shellSocket},
  };
}

}  // namespace qorv::server

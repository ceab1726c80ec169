// Shells on this computer for the page: the caller check and the five routes. The shells'
// state is the ShellManager's; the terminal route checks, accepts and pumps.
#include "qorv-base/internal/server/shells.h"

#include <charconv>
#include <cstdlib>

#include "packages/kit/http/router.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/shell_manager.h"
#include "qorv-base/internal/server/shells_tmux.h"

namespace qorv::server {

namespace http = kit::http;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view needsSignIn =
    "The shell needs a sign-in: set a login for this base or sign it in to Quorvel first.";
constexpr std::string_view hubTurnedOff =
    "The shell is turned off for the hub on this computer (shellOverHub: false in config.json); open it on "
    "this computer's own page.";
constexpr std::string_view needsTmux =
    "The shell needs tmux on this computer. Install it (apt install tmux, brew install tmux) and reload.";
constexpr auto pingEvery = std::chrono::seconds(30);
constexpr auto writeLimit = std::chrono::seconds(15);
constexpr size_t sendBuffer = 64 << 10;

struct CreateBody {
  std::string cwd;
  static constexpr auto jsonFields = std::tuple{kit::Field("cwd", &CreateBody::cwd)};
};

struct TicketAnswer {
  std::string ticket;
  static constexpr auto jsonFields = std::tuple{kit::Field("ticket", &TicketAnswer::ticket)};
};

// Variables that carry the daemon's own keys; a shell has no business with them.
bool secretVariable(std::string_view name) {
  std::string n = kit::ToUpperASCII(name);
  auto has = [&](std::string_view w) { return n.find(w) != std::string::npos; };
  bool keyish = has("SECRET") || has("KEY") || has("TOKEN") || has("PASSWORD");
  if (n.starts_with("QORV_") && keyish) return true;
  if (has("GOOGLE")) return true;
  return has("HUB") && keyish;
}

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
      std::string v = kit::ToLowerASCII(kit::TrimSpace(raw));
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


void Server::listShells(http::Request& r, http::Response& w) {
  if (!shellCaller(w, r)) return;
  if (Tmux::Missing()) return writeMessage(w, 503, needsTmux);
  try {
    writeJSON(w, 200, shells->Sessions(r.ctx));
  } catch (const std::exception& e) {
    log->Printf("list shells: {}", e.what());
    writeMessage(w, 500, "could not list the shells");
  }
}

void Server::createShell(http::Request& r, http::Response& w) {
  if (!shellCaller(w, r)) return;
  if (Tmux::Missing()) return writeMessage(w, 503, needsTmux);
  CreateBody in;
  if (!decodeSized(w, r, in, true, oneMiB)) return;
  try {
    writeJSON(w, 201, shells->Create(r.ctx, in.cwd));
  } catch (const ShellRefused& e) {
    writeMessage(w, e.status, e.what());
  }
}

void Server::closeShell(http::Request& r, http::Response& w) {
  if (!shellCaller(w, r)) return;
  if (!shells->Close(r.ctx, r.PathValue("name"))) return writeMessage(w, 404, "no such shell");
  w.WriteHeader(204);
}

void Server::issueShellTicket(http::Request& r, http::Response& w) {
  auto who = shellCaller(w, r);
  if (!who) return;
  std::string name = r.PathValue("name");
  if (!shells->Exists(r.ctx, name)) return writeMessage(w, 404, "no such shell");
  try {
    writeJSON(w, 200, TicketAnswer{shells->IssueTicket(name, *who)});
  } catch (const ShellRefused& e) {
    writeMessage(w, e.status, e.what());
  }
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
  if (got.empty() || kit::ToLowerASCII(got) != kit::ToLowerASCII(want))
    return writeMessage(w, 403, "the shell opens only from this base's own page");
  auto tickets = r.QueryValues("ticket");
  if (!shells->TakeTicket(tickets.empty() ? "" : tickets.front(), name, *who))
    return writeMessage(w, 403, "the ticket is missing, used, or expired");
  if (!shells->Exists(r.ctx, name)) return writeMessage(w, 404, "no such shell");
  auto slot = shells->OpenTerminal();
  if (!slot) return writeMessage(w, 429, "too many terminals open");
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
  // A page that takes no output for 15 s, or answers no ping within 30 s, has its socket cut;
  // the small send buffer makes a page that stops reading stall the output within seconds.
  term->ws.SetSendBuffer(sendBuffer);
  term->ws.SetWriteLimit(writeLimit);
  term->ws.KeepAlive(pingEvery, pingEvery);
  auto owner = shells->Own(name, term);

  std::unique_ptr<kit::proc::Process> attach;
  try {
    attach = shells->Attach(name, cols, rows);
  } catch (const std::exception& e) {
    log->Printf("shell {}: attach: {}", name, e.what());
    kit::IgnoreFailure("the page may be gone already", [&] { term->ws.Close(1011, "could not attach"); });
    return;
  }

  kit::Queue<int> ended(2);
  {
    kit::TaskGroup tasks(r.ctx, log.get());
    auto cut = tasks.ctx().OnCancel([&] {
      term->ws.Shutdown();
      attach->Terminal().CancelRead();
    });
    tasks.Go("shell output", [&](kit::Context) {
      kit::IgnoreFailure("a failed write ends the terminal", [&] {
        std::string buf(64 << 10, '\0');
        while (size_t n = attach->Terminal().Read(buf.data(), buf.size()))
          term->ws.Write(http::WebSocket::Kind::Binary, std::string_view(buf.data(), n));
      });
      ended.Push(0);
    });
    tasks.Go("shell input", [&](kit::Context ctx) {
      kit::IgnoreFailure("a failed read ends the terminal", [&] {
        for (;;) shells->Input(ctx, name, *attach, term->ws.Read().data);
      });
      ended.Push(1);
    });
    ended.Pop(tasks.ctx());
    kit::IgnoreFailure("the page may be gone already", [&] { term->ws.Close(1000); });
    tasks.Cancel();
    // The input task may be writing to a terminal that nothing reads any more.
    attach->Kill();
    tasks.Wait();
  }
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

#include "qorv-base/internal/server/shell_manager.h"

#include <algorithm>
#include <charconv>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/server/shells.h"
#include "qorv-base/internal/server/shells_tmux.h"

namespace qorv::server {

using Clock = std::chrono::system_clock;

namespace {

constexpr auto ticketLife = std::chrono::seconds(30);
constexpr auto idleLimit = std::chrono::hours(12);
constexpr auto displacedLimit = std::chrono::seconds(2);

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

bool missingServer(const TmuxFailed& f) {
  if (!f.status.exited) return false;
  for (auto w : {"no server running", "No such file", "error connecting"})
    if (f.output.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

ShellManager::ShellManager(std::shared_ptr<kit::Logger> l) : log(std::move(l)) {}

std::vector<ShellSession> ShellManager::Sessions(const kit::Context& ctx) {
  std::string listing;
  try {
    listing = Tmux::Run(ctx, {"list-sessions", "-F", "#{session_name}\t#{session_activity}\t#{pane_current_path}"});
  } catch (const TmuxFailed& f) {
    if (missingServer(f)) return {};
    throw;
  }
  std::vector<ShellSession> out;
  std::string home = userHomeFolder();
  std::string_view rest = kit::TrimSpace(listing);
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
        if (Tmux::Try(ctx, {"kill-session", "-t", name}))
          log->Printf("shell {} closed: unused for {}", name,
                      kit::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(idle)));
        continue;
      }
    }
    out.push_back({name, cwd.empty() ? home : cwd});
  }
  return out;
}

ShellSession ShellManager::Create(const kit::Context& ctx, const std::string& cwd) {
  std::string home = userHomeFolder();
  std::string folder(kit::TrimSpace(cwd));
  if (folder.empty()) folder = home;
  if (!folder.starts_with("/")) throw ShellRefused(400, "give an absolute folder");
  folder = kit::CleanPath(folder);
  kit::os::FileStat st;
  if (kit::os::Stat(folder, st) != 0 || !st.IsDir()) throw ShellRefused(400, "no such folder");
  size_t live = 0;
  try {
    live = Sessions(ctx).size();
  } catch (const std::exception&) {
    throw ShellRefused(500, "could not list the shells");
  }
  if (live >= maxShells) throw ShellRefused(429, fmt::format("at most {} shells; close one first", maxShells));
  try {
    kit::MkdirAll(home + "/.qorv/shell", 0700);
    kit::os::Chmod(home + "/.qorv/shell", 0700);
  } catch (const std::exception&) {
    throw ShellRefused(500, "could not prepare the shell");
  }
  std::string name = shellName(Clock::now());
  try {
    Tmux::RunJoined(ctx, {"new-session", "-d", "-s", name, "-c", folder, "-x", "200", "-y", "50", "-e",
                          "LANG=" + shellLocale(kit::proc::Environ())});
  } catch (const TmuxFailed& f) {
    log->Printf("shell: tmux new-session: {}", kit::TrimSpace(f.output));
    throw ShellRefused(500, "could not start the shell");
  } catch (const std::exception& e) {
    log->Printf("shell: tmux new-session: {}", e.what());
    throw ShellRefused(500, "could not start the shell");
  }
  Tmux::Try(ctx, {"set-option", "-t", name, "status", "off"});
  log->Printf("shell {} opened in {}", name, folder);
  return {name, folder};
}

bool ShellManager::Close(const kit::Context& ctx, const std::string& name) {
  if (!validShellName(name) || Tmux::Missing() || !Tmux::Try(ctx, {"kill-session", "-t", name})) return false;
  log->Printf("shell {} closed", name);
  return true;
}

bool ShellManager::Exists(const kit::Context& ctx, const std::string& name) {
  return validShellName(name) && !Tmux::Missing() && Tmux::Try(ctx, {"has-session", "-t", name});
}

std::string ShellManager::IssueTicket(const std::string& name, const std::string& who) {
  std::string ticket;
  try {
    ticket = kit::HexEncode(kit::RandomBytes(24));
  } catch (const std::exception&) {
    throw ShellRefused(500, "no ticket");
  }
  std::lock_guard g(mu);
  auto now = Clock::now();
  std::erase_if(tickets, [&](const auto& kv) { return kv.second.expires < now; });
  tickets[ticket] = Ticket{name, who, now + ticketLife};
  return ticket;
}

bool ShellManager::TakeTicket(const std::string& ticket, const std::string& name, const std::string& who) {
  std::lock_guard g(mu);
  auto it = tickets.find(ticket);
  if (it == tickets.end()) return false;
  Ticket t = it->second;
  tickets.erase(it);
  return t.name == name && t.who == who && Clock::now() < t.expires;
}

std::optional<ShellManager::TerminalSlot> ShellManager::OpenTerminal() {
  std::lock_guard g(mu);
  if (terminals >= maxTerminals) return std::nullopt;
  terminals++;
  return TerminalSlot(this);
}

ShellManager::TerminalSlot::~TerminalSlot() {
  if (!m_) return;
  std::lock_guard g(m_->mu);
  m_->terminals--;
}

ShellManager::Ownership ShellManager::Own(const std::string& name, std::shared_ptr<ShellTerminal> term) {
  std::shared_ptr<ShellTerminal> displaced;
  {
    std::lock_guard g(mu);
    displaced = std::exchange(owners[name], term);
  }
  if (displaced) {
    auto [limited, cancel] = kit::WithTimeout(kit::Context::Background(), displacedLimit);
    auto stop = limited.OnCancel([d = displaced] { d->ws.Shutdown(); });
    kit::IgnoreFailure("the displaced page may be gone already", [&] {
      displaced->ws.WriteText(kit::ToJSON(ControlLost{}));
      displaced->ws.Close(1008, "opened elsewhere");
    });
  }
  return Ownership(this, name, std::move(term));
}

ShellManager::Ownership::~Ownership() {
  if (!m_) return;
  std::lock_guard g(m_->mu);
  auto it = m_->owners.find(name_);
  if (it != m_->owners.end() && it->second == term_) m_->owners.erase(it);
}

std::unique_ptr<kit::proc::Process> ShellManager::Attach(const std::string& name, int cols, int rows) {
  // Sizes the page cannot have leave the first size to tmux.
  kit::proc::TerminalSize size;
  if (cols > 0 && rows > 0 && cols <= 1000 && rows <= 500) size = {cols, rows};
  return Tmux::StartOnTerminal({"attach-session", "-t", name}, size);
}

void ShellManager::Input(const kit::Context& ctx, const std::string& name, kit::proc::Process& attach,
                         std::string_view message) {
  TerminalInput in;
  try {
    kit::FromJSONInto(message, in, kit::DecodeOptions{false, true, false});
  } catch (const std::exception&) {
    return;
  }
  if (in.t == "in") {
    attach.Terminal().Write(in.d);
  } else if (in.t == "resize") {
    if (in.cols >= 20 && in.cols <= 1000 && in.rows >= 5 && in.rows <= 500) {
      kit::IgnoreFailure("tmux's own resize below is what counts",
                         [&] { attach.Resize({static_cast<int>(in.cols), static_cast<int>(in.rows)}); });
      Tmux::Try(ctx, {"resize-window", "-t", name, "-x", std::to_string(in.cols), "-y", std::to_string(in.rows)});
    }
  } else if (in.t == "scroll") {
    scroll(ctx, name, in.lines, in.force);
  } else if (in.t == "refresh") {
    Tmux::Try(ctx, {"refresh-client", "-t", name});
  } else if (in.t == "scroll_cancel") {
    Tmux::Try(ctx, {"send-keys", "-t", name, "-X", "cancel"});
  }
}

void ShellManager::scroll(const kit::Context& ctx, const std::string& name, int64_t lines, bool force) {
  if (lines == 0) return;
  lines = std::clamp<int64_t>(lines, -200, 200);
  bool back = lines > 0;
  std::string count = std::to_string(back ? lines : -lines);
  auto ask = [&](const char* what) {
    std::string answer;
    kit::IgnoreFailure("an unanswered question reads as no", [&] {
      answer = std::string(kit::TrimSpace(Tmux::Run(ctx, {"display-message", "-p", "-t", name, what})));
    });
    return answer;
  };
  if (ask("#{pane_in_mode}") != "1") {
    if (!force && ask("#{alternate_on}") == "1") {
      Tmux::Try(ctx, {"send-keys", "-t", name, "-N", count, back ? "Up" : "Down"});
      return;
    }
    if (!back) return;
    Tmux::Try(ctx, {"copy-mode", "-e", "-t", name});
  }
  Tmux::Try(ctx, {"send-keys", "-t", name, "-X", "-N", count, back ? "scroll-up" : "scroll-down"});
}

}  // namespace qorv::server

// The plan-limit usage report: Claude Code's /usage text, Codex's session files and its
// app-server, and fixed notes for the agents that cannot tell.
#include "qorv-base/internal/server/usage.h"

#include <fcntl.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/server/agent_logins.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/shells.h"

namespace qorv::server {

namespace http = kit::http;
using namespace std::chrono_literals;

namespace {

constexpr size_t noteBytes = 200;

std::string note(std::string_view text) { return std::string(kit::CutUTF8(kit::TrimSpace(text), noteBytes)); }

UsageTime fileTime(const std::string& p) {
  kit::os::FileStat st;
  if (kit::os::Stat(p, st) != 0) return {};
  return st.modTime;
}

// ---- Codex's session records

struct RolloutWindow {
  std::optional<double> used_percent;
  std::optional<int64_t> window_minutes;
  std::optional<int64_t> resets_at;
  static constexpr auto jsonFields = std::tuple{kit::Field("used_percent", &RolloutWindow::used_percent),
                                                kit::Field("window_minutes", &RolloutWindow::window_minutes),
                                                kit::Field("resets_at", &RolloutWindow::resets_at)};
};
struct RolloutLimits {
  std::optional<RolloutWindow> primary;
  std::optional<RolloutWindow> secondary;
  std::optional<std::string> plan_type;
  static constexpr auto jsonFields = std::tuple{kit::Field("primary", &RolloutLimits::primary),
                                                kit::Field("secondary", &RolloutLimits::secondary),
                                                kit::Field("plan_type", &RolloutLimits::plan_type)};
};
struct RolloutPayload {
  std::optional<RolloutLimits> rate_limits;
  static constexpr auto jsonFields = std::tuple{kit::Field("rate_limits", &RolloutPayload::rate_limits)};
};
struct RolloutLine {
  std::optional<UsageTime> timestamp;
  kit::RawJSON payload;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("timestamp", &RolloutLine::timestamp), kit::Field("payload", &RolloutLine::payload)};
};

UsageWindow rolloutWindow(const RolloutWindow& w) {
  int64_t minutes = w.window_minutes.value_or(0);
  return {windowName(minutes), static_cast<int64_t>(w.used_percent.value_or(0) + 0.5), minutes, w.resets_at.value_or(0),
          ""};
}

// ---- Codex's app-server

// The app-server's messages carry no "jsonrpc" member.
struct AppMessage {
  std::optional<int64_t> id;
  std::string method;
  kit::RawJSON params;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &AppMessage::id, kit::OmitEmpty),
                                                kit::Field("method", &AppMessage::method),
                                                kit::Field("params", &AppMessage::params, kit::OmitEmpty)};
};

struct AppClientInfo {
  std::string name = "qorv-base";
  std::string version = "1";
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &AppClientInfo::name), kit::Field("version", &AppClientInfo::version)};
};

struct AppInitializeParams {
  AppClientInfo clientInfo;
  static constexpr auto jsonFields = std::tuple{kit::Field("clientInfo", &AppInitializeParams::clientInfo)};
};


struct AppWindow {
  int64_t usedPercent = 0;
  int64_t windowDurationMins = 0;
  int64_t resetsAt = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("usedPercent", &AppWindow::usedPercent),
                                                kit::Field("windowDurationMins", &AppWindow::windowDurationMins),
                                                kit::Field("resetsAt", &AppWindow::resetsAt)};
};
struct AppLimits {
  std::string planType;
  std::optional<AppWindow> primary;
  std::optional<AppWindow> secondary;
  static constexpr auto jsonFields = std::tuple{kit::Field("planType", &AppLimits::planType),
                                                kit::Field("primary", &AppLimits::primary),
                                                kit::Field("secondary", &AppLimits::secondary)};
};
struct AppResult {
  AppLimits rateLimits;
  static constexpr auto jsonFields = std::tuple{kit::Field("rateLimits", &AppResult::rateLimits)};
};

// The result of the answer with id; throws the failure's text.
std::string awaitAnswer(PipeLines& lines, int64_t id) {
  std::string line;
  while (lines.Next(line)) {
    AgentAnswer a;
    try {
      a = kit::FromJSON<AgentAnswer>(line);
    } catch (const std::exception&) {
      continue;
    }
    if (a.id != id) continue;
    if (a.error) throw kit::Error(a.error->message);
    return a.result.text;
  }
  throw kit::Error("codex app-server ended without an answer");
}

AgentUsage unavailable(std::string text) {
  AgentUsage u;
  u.note = std::move(text);
  return u;
}

struct Answer {
  AgentUsage antigravity, claude, codex, grok;
  static constexpr auto jsonFields = std::tuple{kit::Field("antigravity", &Answer::antigravity),
                                                kit::Field("claude", &Answer::claude), kit::Field("codex", &Answer::codex),
                                                kit::Field("grok", &Answer::grok)};
};

}  // namespace

std::string windowName(int64_t minutes) {
  if (minutes == 300) return "5 hours";
  if (minutes == 10080) return "Week";
  if (minutes <= 0) return "Limit";
  if (minutes % 1440 == 0) return std::to_string(minutes / 1440) + " days";
  if (minutes % 60 == 0) return std::to_string(minutes / 60) + " hours";
  return std::to_string(minutes) + " minutes";
}

AgentUsage parseClaudeUsage(std::string_view text, UsageTime now) {
  static const RE2 window(R"(^\s*(Current [^:]{1,60}):\s*(\d{1,3})% used(?:\s*·\s*resets\s+(.{1,60}))?\s*$)");
  AgentUsage u;
  u.source = "claude /usage";
  u.asOf = now;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = kit::TrimSpace(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string name, percent, resets;
    if (RE2::FullMatch(line, window, &name, &percent, &resets)) {
      u.windows.push_back({name, std::stoll(percent), 0, 0, std::string(kit::TrimSpace(resets))});
    } else if (u.note.empty() && line.starts_with("You are ")) {
      u.note = std::string(kit::CutUTF8(line, noteBytes));
    }
  }
  u.available = !u.windows.empty();
  if (!u.available && u.note.empty())
    u.note = "Claude Code did not report plan limits (an API key or another sign-in has none).";
  return u;
}

AgentUsage claudeUsage(const kit::Context& ctx) {
  kit::proc::Options o;
  try {
    o.program = kit::proc::LookPath("claude");
  } catch (const std::exception&) {
    return unavailable("Claude Code is not installed on this computer.");
  }
  std::string dir;
  if (kit::os::MkdirTemp(kit::JoinPath(kit::os::TempDir(), "qorv-usage-XXXXXX"), dir) != 0)
    return unavailable("Could not ask Claude Code.");
  struct Remove {
    std::string dir;
    ~Remove() {
      // A root refuses a link, and the temporary folder may be reached through one.
      std::string real;
      if (kit::os::Realpath(dir, real) != 0) return;
      kit::IgnoreFailure("a leftover temporary folder harms nothing",
                         [&] { kit::Root::Open(kit::Dir(real)).RemoveAll(kit::Base(real)); });
    }
  } remove{dir};
  o.args = {"-p", "/usage"};
  o.dir = dir;
  o.env = withoutBaseSecrets(kit::proc::Environ());
  auto run = runAgent(ctx, std::move(o));
  bool failed = !run.status || !run.status->Success();
  if (failed && run.output.empty()) return unavailable("Claude Code did not answer /usage.");
  return parseClaudeUsage(run.output, std::chrono::system_clock::now());
}

std::vector<std::string> newestRollouts(const std::string& sessions) {
  std::vector<std::pair<UsageTime, std::string>> found;
  // Codex's home may be reached through a link, which a root refuses.
  std::string real;
  if (kit::os::Realpath(sessions, real) != 0) return {};
  kit::IgnoreFailure("an unreadable sessions folder has no sessions to offer", [&] {
    kit::Root::Open(real).Walk(".", [&](const std::string& rel, const kit::FileInfo& f) {
      if (f.isDir || !f.name.starts_with("rollout-") || !f.name.ends_with(".jsonl")) return;
      found.emplace_back(f.modTime, kit::JoinPath(sessions, rel));
    });
  });
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size() && i < 5; i++) out.push_back(found[i].second);
  return out;
}

std::optional<AgentUsage> lastRolloutLimits(const std::string& path) {
  kit::Fd in(kit::os::Open(path, O_RDONLY));
  if (!in) return std::nullopt;
  std::optional<RolloutLimits> last;
  std::optional<UsageTime> lastAt;
  auto take = [&](std::string_view line) {
    if (line.find("\"rate_limits\"") == std::string_view::npos) return;
    try {
      auto rec = kit::FromJSON<RolloutLine>(line);
      auto payload = kit::FromJSON<RolloutPayload>(rec.payload.text.empty() ? "null" : rec.payload.text);
      if (!payload.rate_limits || (!payload.rate_limits->primary && !payload.rate_limits->secondary)) return;
      last = std::move(payload.rate_limits);
      lastAt = rec.timestamp;
    } catch (const std::exception&) {
    }
  };
  std::string pending;
  char buf[16384];
  for (ssize_t n; (n = kit::ReadSome(in.get(), buf, sizeof buf)) > 0;) {
    pending.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      take(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) take(pending);
  if (!last) return std::nullopt;
  AgentUsage u;
  u.available = true;
  u.plan = last->plan_type.value_or("");
  u.asOf = lastAt && *lastAt != UsageTime{} ? *lastAt : fileTime(path);
  u.source = "Codex session files";
  if (last->primary) u.windows.push_back(rolloutWindow(*last->primary));
  if (last->secondary) u.windows.push_back(rolloutWindow(*last->secondary));
  return u;
}

std::string codexHome() {
  if (auto h = kit::os::Getenv("CODEX_HOME"); !h.empty()) return h;
  return kit::JoinPath(userHomeFolder(), ".codex");
}

AgentUsage codexRolloutUsage(const std::string& home) {
  auto sessions = kit::JoinPath(home, "sessions");
  for (const auto& f : newestRollouts(sessions))
    if (auto u = lastRolloutLimits(f)) return *u;
  kit::os::FileStat st;
  if (kit::os::Stat(sessions, st) != 0) return unavailable("No Codex sessions on this computer yet.");
  return unavailable("Codex has not reported its limits yet; it does once it works. Refresh asks it directly.");
}

std::vector<std::string> appServerMessages() {
  return {kit::ToJSON(AppMessage{1, "initialize", kit::RawJSON(kit::ToJSON(AppInitializeParams{}))}) + "\n",
          kit::ToJSON(AppMessage{std::nullopt, "initialized", {}}) + "\n",
          kit::ToJSON(AppMessage{2, "account/rateLimits/read", {}}) + "\n"};
}

AgentUsage codexAppServerUsage(const kit::Context& ctx) {
  kit::proc::Options o;
  try {
    o.program = kit::proc::LookPath("codex");
  } catch (const std::exception&) {
    return unavailable("Codex is not installed on this computer.");
  }
  o.args = {"app-server"};
  o.dir = kit::os::TempDir();
  o.env = withoutBaseSecrets(kit::proc::Environ());
  o.pipeStderr = false;
  o.nullStderr = true;
  std::shared_ptr<kit::proc::Process> p;
  try {
    p = kit::proc::Process::Start(o);
  } catch (const kit::Error& e) {
    return unavailable(std::string_view(e.what()).starts_with("pipe:") ? "Could not ask Codex." : "Could not start Codex.");
  }
  auto end = ctx.OnCancel([p] { endAgentTree(*p); });
  struct Finish {
    kit::proc::Process& p;
    ~Finish() {
      p.Stdin().Close();
      endAgentTree(p);
      kit::IgnoreFailure("it was just killed", [&] { p.Wait(kit::Context::Background()); });
    }
  } finish{*p};
  PipeLines lines(p->Stdout(), 4 << 20);
  auto write = [&](std::string_view m) {
    try {
      p->Stdin().Write(m);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  auto messages = appServerMessages();
  if (!write(messages[0])) return unavailable("Could not ask Codex.");
  try {
    awaitAnswer(lines, 1);
  } catch (const std::exception& e) {
    return unavailable("Codex did not answer: " + note(e.what()));
  }
  write(messages[1]);
  if (!write(messages[2])) return unavailable("Could not ask Codex.");
  std::string result;
  try {
    result = awaitAnswer(lines, 2);
  } catch (const std::exception& e) {
    return unavailable("Codex could not read its limits: " + note(e.what()));
  }
  AppResult r;
  try {
    r = kit::FromJSON<AppResult>(result.empty() ? "null" : result);
  } catch (const std::exception&) {
    return unavailable("Codex answered in a form qorv-base does not know.");
  }
  AgentUsage u;
  u.available = true;
  u.plan = r.rateLimits.planType;
  u.source = "codex app-server";
  u.asOf = std::chrono::system_clock::now();
  for (const auto* w : {&r.rateLimits.primary, &r.rateLimits.secondary})
    if (*w) u.windows.push_back({windowName((*w)->windowDurationMins), (*w)->usedPercent, (*w)->windowDurationMins,
                                 (*w)->resetsAt, ""});
  if (u.windows.empty()) {
    u.available = false;
    u.note = "Codex reports no plan limits for this sign-in (an API key has none).";
  }
  return u;
}

std::string signInNote(const std::string& file) {
  return signedInFile(file) ? "Signed in on this computer." : "Not signed in on this computer; sign in under General.";
}

void Server::usage(http::Request& r, http::Response& w) {
  if (!fromWeb(r)) return writeMessage(w, 404, "not found");
  if (auth && auth->Enabled()) {
    auto p = principalOf(r);
    if (!p || p->username.empty()) return writeMessage(w, 401, "sign in");
  }
  auto refresh = r.QueryValues("refresh");
  bool asked = !refresh.empty() && refresh.front() == "1";
  std::call_once(usageOnce, [this] { usageCache = std::make_shared<UsageCache>(); });
  auto& c = *usageCache;
  std::lock_guard g(c.mu);
  auto now = std::chrono::system_clock::now();
  bool forced = asked && (!c.lastRefresh || now - *c.lastRefresh >= 30s);
  if (forced) c.lastRefresh = now;
  auto [ctx, cancel] = kit::WithTimeout(r.ctx, 60s);
  if (forced || !c.claudeAt || now - *c.claudeAt > 300s) {
    c.claude = claudeUsage(ctx);
    c.claudeAt = now;
  }
  auto codex = codexRolloutUsage(codexHome());
  if (forced) {
    auto fresh = codexAppServerUsage(ctx);
    if (fresh.available) c.codexFresh = fresh;
    else if (!codex.available) codex = fresh;
  }
  if (c.codexFresh && c.codexFresh->available && (!codex.asOf || *c.codexFresh->asOf > *codex.asOf))
    codex = *c.codexFresh;
  Answer a;
  a.antigravity = unavailable(
      "Antigravity shows its limits only in the agy CLI's interactive /usage panel; there is no official way for "
      "qorv-base to read them. " +
      signInNote(antigravityToken()));
  a.claude = c.claude;
  a.codex = std::move(codex);
  a.grok = unavailable(
      "Grok Build has no command that reports your plan's limits (only a session's context use in its /session "
      "panel). " +
      signInNote(grokAuth()));
  writeJSON(w, 200, a);
}

}  // namespace qorv::server

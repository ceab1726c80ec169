// The coding agents' sign-in table, their status check, and the sign-in runs of the page.
#include "qorv-base/internal/server/agent_logins.h"

#include <re2/re2.h>

#include <boost/url/parse.hpp>
#include <cstdlib>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/jsonrpc/jsonrpc.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/server/agent_tree.h"
#include "qorv-base/internal/server/rules.h"
#include "qorv-base/internal/server/shells.h"

namespace qorv::server {

using namespace std::chrono_literals;

namespace {

constexpr size_t keptOutput = 65536;
constexpr auto signInLimit = 900s;
constexpr auto statusLimit = 10s;
constexpr auto pipeGrace = 2s;
constexpr std::string_view lateText = "\nThe sign-in was not finished in time.\n";

const RE2& escapeRe() {
  static const RE2 re(R"(\x1b\[[0-9;?]*[A-Za-z])");
  return re;
}
const RE2& addressRe() {
  static const RE2 re(R"((https://[^\s\x1b]+))");
  return re;
}
const RE2& deviceCodeRe() {
  static const RE2 re(R"((\b[A-Z0-9]{4,}-[A-Z0-9]{4,}\b))");
  return re;
}

std::string envOr(const char* name, const std::string& fallback) {
  auto v = kit::os::Getenv(name);
  return v.empty() ? fallback : v;
}

// The base's own secrets, which no agent program gets.
bool baseSecret(std::string_view name) {
  std::string n = kit::ToUpperASCII(name);
  if (!n.starts_with("QORV_")) return false;
  for (std::string_view w : {"SECRET", "KEY", "TOKEN", "PASSWORD"})
    if (n.find(w) != std::string::npos) return true;
  return false;
}

std::map<std::string, AgentLoginEntry> signInTable() {
  std::map<std::string, AgentLoginEntry> t;
  t["codex"] = {{"codex", "login", "--device-auth"}, {"codex", "login", "status"}, false, nullptr, false};
  t["claude"] = {{"claude", "auth", "login"}, {"claude", "auth", "status"}, true, nullptr, false};
  t["antigravity"] = {{"agy_acp_server", "--uid="}, {}, true, antigravityToken, true};
  t["grok"] = {{"grok", "login", "--device-auth"}, {}, false, grokAuth, false};
  return t;
}

bool onPath(const std::string& program) {
  try {
    kit::proc::LookPath(program);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

struct ClaudeStatus {
  bool loggedIn = false;
  std::string email;
  std::string subscriptionType;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("loggedIn", &ClaudeStatus::loggedIn), kit::Field("email", &ClaudeStatus::email),
                 kit::Field("subscriptionType", &ClaudeStatus::subscriptionType)};
};

struct NoCapabilities {
  static constexpr auto jsonFields = std::tuple{};
};

struct ACPInitializeParams {
  int protocolVersion = 1;
  NoCapabilities clientCapabilities;
  static constexpr auto jsonFields = std::tuple{kit::Field("protocolVersion", &ACPInitializeParams::protocolVersion),
                                                kit::Field("clientCapabilities", &ACPInitializeParams::clientCapabilities)};
};

struct ACPAuthenticateParams {
  std::string methodId = "oauth-personal";
  static constexpr auto jsonFields = std::tuple{kit::Field("methodId", &ACPAuthenticateParams::methodId)};
};

}  // namespace

std::string acpSignInMessages() {
  return kit::jsonrpc::RequestText(1, "initialize", kit::ToJSON(ACPInitializeParams{})) + "\n" +
         kit::jsonrpc::RequestText(2, "authenticate", kit::ToJSON(ACPAuthenticateParams{})) + "\n";
}

namespace {

// Calls a cancel function from any thread, once.
struct Canceller {
  std::mutex mu;
  kit::CancelFunc fn;
  void operator()() {
    std::lock_guard g(mu);
    fn();
  }
};

}  // namespace

// ---- the table, the program and the status

std::string agentLoginLabel(const std::string& image) {
  if (image == "claude") return "Claude Code";
  if (image == "antigravity") return "Antigravity";
  if (image == "grok") return "Grok Build";
  return "Codex";
}

std::string antigravityToken() {
  auto dir = envOr("GEMINI_HOME", kit::JoinPath(userHomeFolder(), ".gemini"));
  return kit::JoinPath(kit::JoinPath(dir, "antigravity-acp"), "acp_token.json");
}

std::string grokAuth() {
  return kit::JoinPath(envOr("GROK_HOME", kit::JoinPath(userHomeFolder(), ".grok")), "auth.json");
}

bool signedInFile(const std::string& path) {
  kit::os::FileStat st;
  return kit::os::Stat(path, st) == 0 && !st.IsDir() && st.size > 0;
}

std::vector<std::string> withoutBaseSecrets(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& e : env)
    if (!baseSecret(std::string_view(e).substr(0, e.find('=')))) out.push_back(e);
  return out;
}

std::vector<std::string> agentEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& e : withoutBaseSecrets(env)) {
    std::string_view v(e);
    if (v.starts_with("TERM=") || v.starts_with("NO_COLOR=")) continue;
    out.push_back(e);
  }
  out.push_back("TERM=dumb");
  out.push_back("NO_COLOR=1");
  return out;
}

kit::proc::Options agentCommand(const std::vector<std::string>& command) {
  kit::proc::Options o;
  try {
    o.program = kit::proc::LookPath(command.at(0));
  } catch (const std::exception& e) {
    throw kit::Error(e.what(), kit::ErrorKind::NotFound);
  }
  o.args.assign(command.begin() + 1, command.end());
  o.dir = userHomeFolder();
  o.env = agentEnvironment(kit::proc::Environ());
  return o;
}

void endAgentTree(kit::proc::Process& p) {
  if (!endProcessTree(p.Pid())) p.Kill();
}

AgentRun runAgent(const kit::Context& ctx, kit::proc::Options opts) {
  constexpr size_t keep = 1 << 20;
  AgentRun r;
  opts.pipeStdin = true;
  opts.pipeStdout = true;
  opts.pipeStderr = false;
  opts.nullStderr = true;
  std::shared_ptr<kit::proc::Process> p;
  try {
    p = kit::proc::Process::Start(opts);
  } catch (const std::exception& e) {
    r.startError = e.what();
    return r;
  }
  p->Stdin().Close();
  {
    auto end = ctx.OnCancel([p] { endAgentTree(*p); });
    char buf[4096];
    size_t n;
    while ((n = p->Stdout().Read(buf, sizeof buf)) > 0)
      if (r.output.size() < keep) r.output.append(buf, std::min(n, keep - r.output.size()));
    r.status = p->Wait(kit::Context::Background());
  }
  return r;
}

bool PipeLines::Next(std::string& line) {
  for (;;) {
    auto nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      line.assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      return true;
    }
    scanned_ = buf_.size();
    if (buf_.size() > max_ || ended_) {
      // A last line without its newline still counts, as long as it is within the limit.
      if (ended_ && !buf_.empty() && buf_.size() <= max_) {
        line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return true;
      }
      return false;
    }
    size_t old = buf_.size();
    buf_.resize(old + 65536);
    size_t n = pipe_.Read(buf_.data() + old, 65536);
    buf_.resize(old + n);
    if (n == 0) ended_ = true;
  }
}

std::string lastLines(std::string_view text, size_t count, size_t max) {
  std::string clean;
  for (char c : text)
    if (c != '\r') clean += c;
  std::vector<std::string_view> lines;
  std::string_view rest = kit::TrimSpace(clean);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = kit::TrimSpace(rest.substr(0, nl));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string out;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); i++) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return std::string(kit::TailUTF8(out, max));
}

std::string redirectPort(std::string_view address) {
  auto u = boost::urls::parse_uri_reference(address);
  if (!u) return "";
  auto params = u->params();
  auto it = params.find("redirect_uri");
  if (it == params.end()) return "";
  std::string value = (*it).value;  // the view below points into it
  auto target = boost::urls::parse_uri_reference(value);
  if (!target || !target->has_authority()) return "";
  if (!loopbackHost(target->host_address())) return "";
  return std::string(target->port());
}

std::string withoutEscapes(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, escapeRe(), "");
  return s;
}

AgentLogins::AgentLogins(std::shared_ptr<kit::Logger> log) : table(signInTable()), log_(std::move(log)), tasks_(kit::Context::Background(), log_.get()) {}

AgentAccountStatus AgentLogins::status(const kit::Context& ctx, const std::string& image) const {
  const auto& entry = table.at(image);
  AgentAccountStatus s;
  if (entry.signedIn) {
    s.installed = onPath(entry.login.at(0));
    if (signedInFile(entry.signedIn())) {
      s.loggedIn = true;
      s.detail = "signed in on this computer";
    }
    return s;
  }
  kit::proc::Options o;
  try {
    o = agentCommand(entry.status);
  } catch (const std::exception&) {
    return s;
  }
  s.installed = true;
  auto [c, cancel] = kit::WithTimeout(ctx, statusLimit);
  auto run = runAgent(c, std::move(o));
  if (image == "claude") {
    try {
      auto st = kit::FromJSON<ClaudeStatus>(kit::TrimSpace(run.output));
      if (st.loggedIn) {
        s.loggedIn = true;
        s.detail = std::string(kit::TrimSpace(st.email + " " + st.subscriptionType));
      }
    } catch (const std::exception&) {
    }
    return s;
  }
  // A command ended at the limit counts as signed out, whatever it printed.
  if (run.status && run.status->Success() && !c.Done()) {
    s.loggedIn = true;
    s.detail = lastLines(run.output, 1, 120);
  }
  return s;
}

// ---- one sign-in

void AgentLogin::read(std::string_view chunk) {
  std::lock_guard g(mu);
  if (output.size() + chunk.size() <= keptOutput) output.append(chunk);
  std::string text = withoutEscapes(output);
  if (url.empty()) RE2::PartialMatch(text, addressRe(), &url);
  if (url.empty()) return;
  // The port is known before the page is told, so that a paste right after the answer fits.
  if (redirect && redirectPort.empty()) redirectPort = server::redirectPort(url);
  if (pastes) return markPrinted();
  if (code.empty()) {
    auto at = text.find(url);
    if (at == std::string::npos) return;
    re2::StringPiece after(text.data() + at + url.size(), text.size() - at - url.size());
    RE2::PartialMatch(after, deviceCodeRe(), &code);
  }
  if (!code.empty()) markPrinted();
}

AgentLoginView AgentLogin::view() {
  std::lock_guard g(mu);
  AgentLoginView v{state, url, code, pastes, redirect, ""};
  if (state == "failed") v.error = lastLines(withoutEscapes(output), 3, 400);
  return v;
}

std::string AgentLogin::currentState() {
  std::lock_guard g(mu);
  return state;
}

// ---- the table of running sign-ins

std::shared_ptr<AgentLogin> AgentLogins::begin(const std::string& image) {
  const auto& entry = table.at(image);
  cancel(image);
  auto login = entry.acp ? beginACP(image, entry) : beginCommand(image, entry);
  keep(image, login);
  return login;
}

void AgentLogins::keep(const std::string& image, std::shared_ptr<AgentLogin> login) {
  std::shared_ptr<AgentLogin> old;
  {
    std::lock_guard g(mu_);
    old = std::exchange(logins_[image], std::move(login));
  }
  // A start that raced another for the same agent: the one kept last wins.
  if (old) old->cancel();
}

std::shared_ptr<AgentLogin> AgentLogins::beginCommand(const std::string& image, const AgentLoginEntry& entry) {
  auto o = agentCommand(entry.login);
  o.stderrToStdout = true;
  auto [ctx, cancelCtx] = kit::WithTimeout(tasks_.ctx(), signInLimit);
  auto canceller = std::make_shared<Canceller>();
  canceller->fn = std::move(cancelCtx);
  auto login = std::make_shared<AgentLogin>();
  login->pastes = entry.pastes;
  login->cancel = [canceller] { (*canceller)(); };
  login->proc = kit::proc::Process::Start(o);
  auto p = login->proc;
  auto end = std::make_shared<kit::Registration>(ctx.OnCancel([p] { endAgentTree(*p); }));
  auto readerDone = std::make_shared<kit::OneShot>();

  tasks_.Go("agent sign-in output of " + image, [login, p, readerDone](kit::Context) {
    char buf[4096];
    size_t n;
    while ((n = p->Stdout().Read(buf, sizeof buf)) > 0) login->read(std::string_view(buf, n));
    readerDone->Fire();
  });
  tasks_.Go("agent sign-in of " + image, [login, p, end, readerDone, ctx = ctx, canceller](kit::Context) {
    auto st = p->Wait(kit::Context::Background());
    end->reset();
    if (!readerDone->WaitFor(kit::Context::Background(), pipeGrace)) p->Stdout().CancelRead();
    bool late = ctx.Done() && kit::Is(ctx.AsError(), kit::ErrorKind::DeadlineExceeded);
    (*canceller)();
    {
      std::lock_guard g(login->mu);
      if (!st.Success()) {
        login->state = "failed";
        if (late) login->output += lateText;
      } else {
        login->state = "done";
      }
    }
    login->markPrinted();
  });
  return login;
}

std::shared_ptr<AgentLogin> AgentLogins::beginACP(const std::string& image, const AgentLoginEntry& entry) {
  auto o = agentCommand(entry.login);
  o.env->push_back("BROWSER=true");
  auto [ctx, cancelCtx] = kit::WithTimeout(tasks_.ctx(), signInLimit);
  auto canceller = std::make_shared<Canceller>();
  canceller->fn = std::move(cancelCtx);
  auto login = std::make_shared<AgentLogin>();
  login->pastes = true;
  login->redirect = true;
  login->cancel = [canceller] { (*canceller)(); };
  login->proc = kit::proc::Process::Start(o);
  auto p = login->proc;
  auto end = std::make_shared<kit::Registration>(ctx.OnCancel([p] { endAgentTree(*p); }));
  kit::IgnoreFailure("an agent that does not read gets ended with its sign-in", [&] {
    p->Stdin().Write(acpSignInMessages());
  });
  auto errDone = std::make_shared<kit::OneShot>();
  auto outDone = std::make_shared<kit::OneShot>();

  tasks_.Go("agent sign-in output of " + image, [login, p, errDone](kit::Context) {
    char buf[4096];
    size_t n;
    while ((n = p->Stderr().Read(buf, sizeof buf)) > 0) login->read(std::string_view(buf, n));
    errDone->Fire();
  });
  tasks_.Go("agent sign-in answer of " + image, [this, image, login, p, outDone, canceller](kit::Context) {
    PipeLines lines(p->Stdout(), 4 << 20);
    std::string line;
    while (lines.Next(line)) {
      AgentAnswer a;
      try {
        a = kit::FromJSON<AgentAnswer>(line);
      } catch (const std::exception&) {
        continue;
      }
      if (a.id != 2) continue;
      {
        std::lock_guard g(login->mu);
        if (a.error) {
          login->state = "failed";
          login->output += "\n" + a.error->message + "\n";
        } else {
          login->state = "done";
        }
      }
      login->markPrinted();
      // The agent gets a moment to finish its own writes before its tree is ended.
      tasks_.Go("end the agent sign-in of " + image, [canceller](kit::Context tc) {
        tc.Sleep(pipeGrace);
        (*canceller)();
      });
      break;
    }
    outDone->Fire();
  });
  tasks_.Go("agent sign-in of " + image, [login, p, end, errDone, outDone, ctx = ctx, canceller](kit::Context) {
    auto st = p->Wait(kit::Context::Background());
    end->reset();
    if (!errDone->WaitFor(kit::Context::Background(), pipeGrace)) p->Stderr().CancelRead();
    if (!outDone->WaitFor(kit::Context::Background(), pipeGrace)) p->Stdout().CancelRead();
    bool late = ctx.Done() && kit::Is(ctx.AsError(), kit::ErrorKind::DeadlineExceeded);
    (*canceller)();
    {
      std::lock_guard g(login->mu);
      if (login->state == "pending") {
        login->state = "failed";
        if (late) login->output += lateText;
        else if (!st.Success()) login->output += "\n" + st.String() + "\n";
      }
    }
    login->markPrinted();
  });
  return login;
}

std::shared_ptr<AgentLogin> AgentLogins::get(const std::string& image) {
  std::lock_guard g(mu_);
  auto it = logins_.find(image);
  return it == logins_.end() ? nullptr : it->second;
}

void AgentLogins::cancel(const std::string& image) {
  std::shared_ptr<AgentLogin> l;
  {
    std::lock_guard g(mu_);
    auto it = logins_.find(image);
    if (it == logins_.end()) return;
    l = std::move(it->second);
    logins_.erase(it);
  }
  l->cancel();
}

std::optional<AgentLoginView> AgentLogins::report(const std::string& image) {
  std::lock_guard g(mu_);
  auto it = logins_.find(image);
  if (it == logins_.end()) return std::nullopt;
  auto v = it->second->view();
  if (v.state != "pending") logins_.erase(it);
  return v;
}

}  // namespace qorv::server

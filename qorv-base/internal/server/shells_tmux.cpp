#include "qorv-base/internal/server/shells_tmux.h"

#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/server/shells.h"

namespace qorv::server {

namespace {

// tmux answers in a few lines; more than this is not kept.
constexpr size_t outputLimit = 1 << 20;

void readInto(kit::proc::Pipe& p, std::string& into) {
  char buf[16384];
  while (size_t n = p.Read(buf, sizeof buf))
    if (into.size() < outputLimit) into.append(buf, std::min(n, outputLimit - into.size()));
}

std::string run(const kit::Context& ctx, const std::vector<std::string>& args, bool joined) {
  auto o = tmuxCommand(args);
  o.stderrToStdout = joined;
  auto p = kit::proc::Process::Start(o);
  auto kill = ctx.OnCancel([&] { p->Kill(); });
  std::string out, err;
  {
    kit::TaskGroup readers(kit::Context::Background());
    if (!joined) readers.Go("read tmux's standard error", [&](kit::Context) { readInto(p->Stderr(), err); });
    readInto(p->Stdout(), out);
  }
  auto status = p->Wait(kit::Context::Background());
  kill.reset();
  ctx.Check();
  if (!status.Success()) throw TmuxFailed(status, joined ? out : err);
  return out;
}

}  // namespace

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

TmuxFailed::TmuxFailed(kit::proc::ExitStatus s, std::string out)
    : kit::Error(out.empty() ? s.String() : s.String() + ": " + std::string(kit::TrimSpace(out))),
      status(s),
      output(std::move(out)) {}

bool Tmux::Missing() {
  try {
    kit::proc::LookPath("tmux");
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

std::string Tmux::Run(const kit::Context& ctx, const std::vector<std::string>& args) { return run(ctx, args, false); }

std::string Tmux::RunJoined(const kit::Context& ctx, const std::vector<std::string>& args) {
  return run(ctx, args, true);
}

bool Tmux::Try(const kit::Context& ctx, const std::vector<std::string>& args) noexcept {
  return kit::IgnoreFailure("the caller only needs to know whether it worked", [&] { run(ctx, args, false); });
}

std::unique_ptr<kit::proc::Process> Tmux::StartOnTerminal(const std::vector<std::string>& args,
                                                           kit::proc::TerminalSize size) {
  auto o = tmuxCommand(args);
  o.terminal = size;
  return kit::proc::Process::Start(o);
}

}  // namespace qorv::server

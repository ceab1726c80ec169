#include "qorv-base/cmd/qorv-base/commands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-base/cmd/qorv-base/build_stamp.h"
#include "qorv-base/cmd/qorv-base/texts.h"
#include "qorv-base/internal/selfexec/relaunch.h"

namespace qorv::cmd {
namespace {

void printUsage() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  std::fflush(stderr);
}

struct Entry {
  std::string_view word;
  Command fn;
};

// Words are compared exactly, letter case and all.
constexpr Entry kCommands[] = {
    {"-h", helpCommand},
    {"help", helpCommand},
    {"--help", helpCommand},
    {"mcp", mcpCommand},
    {"crew", crewCommand},
    {"agent", agentCommand},
    {"message", messageCommand},
    {"memory", memoryCommand},
    {"status", statusCommand},
    {"passwd", passwdCommand},
    {"connector", connectorCommand},
    {"hash-password", hashPasswordCommand},
    {"login", loginCommand},
    {"daemon", daemonCommand},
    {"version", versionCommand},
    {"--version", versionCommand},
};

}  // namespace

Command lookup(std::string_view word) {
  for (const auto& e : kCommands) {
    if (e.word == word) return e.fn;
  }
  return nullptr;
}

void helpCommand(const Args&) {
  printUsage();
  throw kit::HelpRequested();
}

void versionCommand(const Args&) {
  auto stamp = BuildStamp();
  std::fwrite(stamp.data(), 1, stamp.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void run(Args args) {
  for (;;) {
    if (args.empty()) {
      printUsage();
      throw kit::HelpRequested();
    }
    auto relaunch = selfexec::ParseRelaunch(args);
    if (!relaunch) break;
    if (selfexec::AfterRelaunch(relaunch->pid, relaunch->args)) return;
    // No hand-over: carry on as the old process would have, with its own arguments.
    args = std::move(relaunch->args);
  }
  Command fn = lookup(args[0]);
  if (!fn) {
    printUsage();
    throw kit::Error("unknown command " + kit::Quote(args[0]));
  }
  fn(Args(args.begin() + 1, args.end()));
}

namespace {
Args programArgs;
}  // namespace

const Args& ProgramArgs() { return programArgs; }

int Main(const Args& args) {
  programArgs = args;
  std::string message;
  try {
    run(args);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    if (kit::Is(e, kit::ErrorKind::HelpRequested)) return 2;
    message = e.what();
  } catch (...) {
    message = "unknown error";
  }
  std::fflush(stdout);
  std::fprintf(stderr, "qorv-base: %s\n", message.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace qorv::cmd

#pragma once
// The command words of qorv-base. Each command takes the words after its command word and
// reports failure by throwing (kit::Error); the help request is kit::HelpRequested().
#include <string>
#include <string_view>
#include <vector>

namespace qorv::cmd {

using Args = std::vector<std::string>;
using Command = void (*)(const Args& args);

// The process's whole life: run, then the exit status (0, 2 for the help request, else 1 with
// "qorv-base: " and the error on standard error).
int Main(const Args& args);
// The words Main was given, for a restart in place.
const Args& ProgramArgs();
// The dispatch by the first word; a restart hand-over runs first.
void run(Args args);
// The command for an exact first word, or nullptr.
Command lookup(std::string_view word);

void daemonCommand(const Args& args);
void statusCommand(const Args& args);
void crewCommand(const Args& args);
void agentCommand(const Args& args);
void messageCommand(const Args& args);
void memoryCommand(const Args& args);
void connectorCommand(const Args& args);
void passwdCommand(const Args& args);
void hashPasswordCommand(const Args& args);
void loginCommand(const Args& args);
void mcpCommand(const Args& args);
void versionCommand(const Args& args);
void helpCommand(const Args& args);

}  // namespace qorv::cmd

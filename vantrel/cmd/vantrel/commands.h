#pragma once
// The vantrel commands; each takes the words behind its name and throws its failure.
#include <string>
#include <vector>

namespace vantrel::cmd {

using Args = std::vector<std::string>;

void Run(const Args& args);
void DaemonCommand(const Args& args);
void CreateCommand(const std::string& mode, const Args& args);
void PsCommand(const Args& args);
void SessionsCommand(const Args& args);
void ExecCommand(const Args& args);
void LogsCommand(const Args& args);
void StopCommand(const Args& args);
void AskCommand(const Args& args);

// Helpers shared by the commands.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);
void PrintJSON(const std::string& rawJSON);
// --mcp: empty gives none, "@FILE" the file's content, else the text; must be a JSON array.
std::vector<std::string> ReadMCPServers(const std::string& value);
// path made absolute against the current folder (the current folder when empty), cleaned.
std::string AbsPath(const std::string& path);
bool IsTerminal(int fd);

}  // namespace vantrel::cmd

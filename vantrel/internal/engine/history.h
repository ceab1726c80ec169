#pragma once
// Past sessions that the coding agents kept on this computer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"

namespace vantrel::engine {

using SysTime = std::chrono::system_clock::time_point;

struct SessionQuery {
  std::vector<std::string> Images;  // empty: every image of the image list
  std::string CWD;                  // empty: any working folder
  int Limit = 0;
};

// One past session. createdAt is empty when unknown (written as the zero time).
struct Session {
  std::string sessionId;
  std::string image;
  std::string cwd;
  std::string title;
  std::optional<SysTime> createdAt;
  SysTime updatedAt{};
  std::optional<bool> loadSession;
};

// The images whose history is listed when a query names none, in this order.
const std::vector<std::string>& HistoryImages();

// Asks an agent of the image for its sessions (the engine starts a temporary process).
using AskSessionsFn = std::function<std::vector<Session>(const kit::Context&, const std::string& image,
                                                         const std::string& cwd, int limit)>;
// Whether the image's agent said it can load sessions, when the daemon has learnt it.
using LoadSupportFn = std::function<std::optional<bool>(const std::string& image)>;

// The merged listing: every image at once, newest first, at most the (bounded) limit.
std::vector<Session> ListSessions(const kit::Context& ctx, SessionQuery query, const AskSessionsFn& ask,
                                  const LoadSupportFn& loadSupport);

// One image's listing; claude and codex are read from their files, others through ask.
std::vector<Session> SessionsFor(const kit::Context& ctx, const std::string& image, const std::string& cwd,
                                 int limit, const AskSessionsFn& ask);

// --- the pieces, exposed for the engine's session/list reader and for tests ---

struct ScanBudget {
  int files = 600;
  int64_t bytes = 16 * 1024 * 1024;
};

struct HistoryFile {
  std::string path;
  SysTime modified;
};

std::vector<Session> ScanClaudeSessions(const std::string& cwd, int limit);
std::vector<Session> ScanCodexSessions(const std::string& cwd, int limit);

std::vector<HistoryFile> CollectHistoryFiles(const std::string& root,
                                             const std::function<bool(std::string_view name)>& nameTest);
using SessionFileReader = std::function<std::optional<Session>(const std::string& path, SysTime modified,
                                                               ScanBudget& budget)>;
std::vector<Session> CollectSessions(const std::vector<HistoryFile>& files, const std::string& cwd, int limit,
                                     const SessionFileReader& reader);
// Hands each complete line of the file's head to fn (without its newline) until fn returns false.
void ForEachHeadLine(const std::string& path, ScanBudget& budget, const std::function<bool(std::string_view)>& fn);
std::optional<Session> ReadClaudeSession(const std::string& path, SysTime modified, ScanBudget& budget);
std::optional<Session> ReadCodexSession(const std::string& path, SysTime modified, ScanBudget& budget);
std::string ClaudePromptText(std::string_view messageJSON);
std::string CodexPromptText(std::string_view payloadJSON);
std::string CleanSessionTitle(std::string_view text);

std::string ClaudeHome();
std::string CodexHome();

}  // namespace vantrel::engine

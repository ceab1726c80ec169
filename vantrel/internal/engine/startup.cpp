#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "vantrel/internal/engine/startup.h"

#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "packages/kit/files.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "vantrel/internal/engine/patterns.h"

namespace vantrel::engine {

using namespace std::chrono_literals;

namespace {

struct ClientInfo {
  std::string name = "vantrel";
  std::string title = "vantrel";
  std::string version = "0.1.0";
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &ClientInfo::name), kit::Field("title", &ClientInfo::title),
                                                kit::Field("version", &ClientInfo::version)};
};

// The runner serves neither files nor terminals to its agents.
struct FileCapabilities {
  bool readTextFile = false;
  bool writeTextFile = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("readTextFile", &FileCapabilities::readTextFile),
                                                kit::Field("writeTextFile", &FileCapabilities::writeTextFile)};
};

struct ClientCapabilities {
  FileCapabilities fs;
  bool terminal = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("fs", &ClientCapabilities::fs), kit::Field("terminal", &ClientCapabilities::terminal)};
};

struct InitializeRequest {
  int protocolVersion = 1;
  ClientInfo clientInfo;
  ClientCapabilities clientCapabilities;
  static constexpr auto jsonFields = std::tuple{kit::Field("protocolVersion", &InitializeRequest::protocolVersion),
                                                kit::Field("clientInfo", &InitializeRequest::clientInfo),
                                                kit::Field("clientCapabilities", &InitializeRequest::clientCapabilities)};
};

}  // namespace

std::string InitializeParams() { return kit::ToJSON(InitializeRequest{}); }

namespace {

// One npx start at a time in the whole runner: npm's cache does not bear two installs at once.
std::mutex npxStartMu;

// npm's npx cache element and the package folder inside it, written with this system's separator.
std::string npxElement() { return kit::os::PathSeparator() + std::string("_npx") + kit::os::PathSeparator(); }
std::string nodeModulesElement() { return kit::os::PathSeparator() + std::string("node_modules"); }

struct Attempt {
  std::shared_ptr<ACPProcess> process;
  std::string reply;
  std::exception_ptr err;
};

Attempt startInitializedOnce(const kit::Context& daemon, const kit::Context& ctx, const std::string& cwd,
                             const std::map<std::string, std::string>& environment, const ImageCommand& image) {
  std::unique_lock<std::mutex> npx;
  kit::IgnoreFailure("a command that does not resolve fails in the start below, in its own words", [&] {
    auto cmd = resolveImageCommand(image.image, image.argv, image.direct, environment);
    if (kit::Base(cmd.program) == "npx") npx = std::unique_lock(npxStartMu);
  });
  Attempt a;
  a.process = StartACP(daemon, image.image, image.argv, image.direct, cwd, environment);  // throws: no process
  try {
    a.reply = a.process->call(ctx, "initialize", InitializeParams());
  } catch (...) {
    a.err = std::current_exception();
    // An agent that ended before its first request could be written: its exit says why, as it
    // does when the write finds the pipe broken or the agent ends while it is asked.
    if (a.process->Exited() && kit::Message(a.err) == "ACP process is not running")
      a.err = std::make_exception_ptr(kit::Error("ACP process exited: " + a.process->ExitText()));
  }
  return a;
}

}  // namespace

void stopProcess(const std::shared_ptr<ACPProcess>& p) {
  if (!p) return;
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 5s);
  kit::IgnoreFailure("the start's own outcome is the one to report; an agent that does not stop is killed with its group",
                     [&] { p->Stop(ctx); });
}

Started startInitialized(const kit::Context& daemon, const kit::Context& ctx, const std::string& cwd,
                         const std::map<std::string, std::string>& environment, const ImageCommand& image) {
  Attempt first = startInitializedOnce(daemon, ctx, cwd, environment, image);
  if (!first.err) return {first.process, first.reply};

  // Stopped first, so that its last lines of standard error are in the tail.
  stopProcess(first.process);
  auto tail = first.process->stderrTail();
  auto folders = corruptNpxCaches(tail);
  int removed = 0;
  if (!folders.empty() && !ctx.Done()) {
    for (auto& f : folders) removed += clearRetiredNpxCopies(f, std::chrono::system_clock::now());
  }
  if (removed == 0) std::rethrow_exception(first.err);

  kit::DefaultLogger().Print("vantrel: " + image.image + ": npm left " + std::to_string(removed) + " stale cop" +
       (removed == 1 ? "y" : "ies") + " in its npx cache; cleared, retrying");
  std::string firstText = kit::Message(first.err);
  try {
    Attempt second = startInitializedOnce(daemon, ctx, cwd, environment, image);
    if (!second.err) return {second.process, second.reply};
    stopProcess(second.process);
    throw kit::Error(firstText + " (retried after clearing the npx cache: " + kit::Message(second.err) + ")",
                     kit::ErrorKind::None, first.err);
  } catch (const kit::Error& e) {
    if (std::string(e.what()).rfind(firstText + " (retried", 0) == 0) throw;
    throw kit::Error(firstText + " (retried after clearing the npx cache: " + e.what() + ")", kit::ErrorKind::None,
                     first.err);
  }
}

std::vector<std::string> corruptNpxCaches(const std::vector<std::string>& lines) {
  std::string joined;
  for (auto& l : lines) joined += l + "\n";
  std::vector<std::string> out;
  if (joined.find("ENOTEMPTY") == std::string::npos) return out;
  std::set<std::string> seen;
  for (auto& line : lines) {
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) j++;
      std::string word = line.substr(i, j - i);
      i = j;
      auto strip = [](char c) { return c == '\'' || c == '"' || c == ','; };
      while (!word.empty() && strip(word.front())) word.erase(0, 1);
      while (!word.empty() && strip(word.back())) word.pop_back();
      auto at = word.find(npxElement());
      if (at == std::string::npos || !kit::IsAbsPath(word)) continue;
      auto nm = word.find(nodeModulesElement(), at);
      if (nm == std::string::npos) continue;
      std::string folder = kit::CleanPath(word.substr(0, nm) + nodeModulesElement(), kit::os::PathSeparator());
      if (seen.insert(folder).second) out.push_back(folder);
    }
  }
  return out;
}

namespace {
// Removes the retired copies directly in dir ("." or a scope folder) of the root.
int clearIn(const kit::Root& root, const std::string& dir, std::chrono::system_clock::time_point cutoff) {
  int n = 0;
  std::vector<kit::FileInfo> entries;
  kit::IgnoreFailure("a folder that cannot be read adds nothing", [&] { entries = root.ReadDir(dir); });
  for (const auto& e : entries) {
    if (!e.isDir || !RE2::FullMatch(e.name, retiredCopyPattern()) || e.modTime > cutoff) continue;
    if (kit::IgnoreFailure("a copy that cannot be removed only lowers the count",
                           [&] { root.RemoveAll(dir == "." ? e.name : dir + "/" + e.name); }))
      n++;
  }
  return n;
}
}  // namespace

int clearRetiredNpxCopies(const std::string& folder, std::chrono::system_clock::time_point now) {
  if (folder.find(npxElement()) == std::string::npos || kit::Base(folder) != "node_modules") return 0;
  std::optional<kit::Root> root;
  kit::IgnoreFailure("a folder that cannot be read adds nothing", [&] { root = kit::Root::Open(folder); });
  if (!root) return 0;
  auto cutoff = now - 120s;
  int n = clearIn(*root, ".", cutoff);
  std::vector<kit::FileInfo> entries;
  kit::IgnoreFailure("a folder that cannot be read adds nothing", [&] { entries = root->ReadDir("."); });
  for (const auto& e : entries) {
    if (e.isDir && e.name.rfind("@", 0) == 0) n += clearIn(*root, e.name, cutoff);
  }
  return n;
}

}  // namespace vantrel::engine

// Each bot's AGENTS.md: the managed block the crew engine rewrites, the bot's own part below it.
#include <cerrno>
#include <algorithm>
#include <map>
#include <mutex>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/texts.h"

namespace qorv::crew {

namespace {

std::string escapeBars(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// A text of the bots' own (names, instructions, folders) in the managed block: never a marker, or
// the next merge would cut the file in the wrong place and repeat what follows.
std::string unmarked(std::string s) {
  for (std::string_view word : {"qorv-base:begin", "qorv-base:end"}) {
    for (size_t at = 0; (at = s.find(word, at)) != std::string::npos;) {
      s[at + std::string_view("qorv-base").size()] = ' ';
      at += word.size();
    }
  }
  return s;
}

bool slackGranted(const store::Agent& a) {
  return std::find(a.connectors.begin(), a.connectors.end(), "slack") != a.connectors.end();
}

// One lock per file: a wake's write and a refresh's write of one bot never interleave, so the
// comparison with the file on disk and the rename see the same text.
std::mutex& fileLock(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard g(mu);
  auto& m = locks[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

std::string AgentDir(const std::string& bots, const store::Crew& crew, const store::Agent& bot) {
  if (!bot.cwd.empty()) return bot.cwd;
  // The first crew's bots keep the folders they always had; another crew's bot of the same id
  // (every crew has a core) gets one of its own. A name has no ".", so none collides.
  if (!bots.empty()) return kit::JoinPath(bots, crew.name == "main" ? bot.name : crew.name + "." + bot.name);
  return kit::JoinPath(kit::JoinPath(crew.cwd, "bots"), bot.name);
}

void writeTempRules(std::string& b, const std::string& temp) {
  b += "\n## Temporary files and memory\n\n";
  b += "/tmp may be held in RAM: what you put there uses up memory until it is deleted, and a computer short of "
       "memory can freeze with every bot on it.\n\n";
  if (!temp.empty()) {
    b += "Your own temp directory is `" + temp +
         "`, on disk. qorv-base sets TMPDIR, TMP, and TEMP to it and GOCACHE inside it when it starts you. ";
    b += "If your TMPDIR is something else, you were started before that: set TMPDIR to it on your commands, or use "
         "your working directory if you cannot write there.\n\n";
  }
  b += "- Do not put build caches, test HOMEs, downloads, or big artifacts in /tmp or the system's temp directory, "
       "and do not point TMPDIR, GOCACHE, or another cache there. ";
  b += temp.empty() ? "Use your working directory" : "Use `" + temp + "` or your working directory";
  b += ".\n";
  b += "- Delete temp files when you are done with them.";
  if (!temp.empty()) {
    b += " When you start, qorv-base also removes what has not changed there for 3 days, and the oldest of it over "
         "5 GB: keep nothing you need there.";
  }
  b += "\n";
  b += "- Do not run several memory-heavy jobs (builds, test suites, browsers, large archives) at the same time: run "
       "them one after another.\n";
}

std::string AgentFile(const std::string& bots, const std::string& temp, const std::string& id,
                      const store::Crew& crew) {
  const store::Agent& me = crew.agents.at(id);
  bool core = me.IsCore();
  std::string b;
  b += std::string(texts::beginMarker) + "\n\n";
  b += "# " + unmarked(me.Label()) + "\n\n";
  b += "You are **" + unmarked(me.Label()) + "** (id `" + id + "`), " +
       (core ? "the operator bot: the person at the keyboard talks to you first, and you run the crew" : "a worker") +
       " in the qorv-base crew `" + crew.name + "`. Your agent is " + me.image + ".\n";
  b += "This directory, `" + unmarked(AgentDir(bots, crew, me)) +
       "`, is your own working directory. The other bots have theirs, listed below. Work here unless a task names "
       "another place.\n\n";
  if (auto text = kit::TrimSpace(me.instructions); !text.empty()) {
    b += "## Your instructions\n\n" + unmarked(std::string(text)) + "\n\n";
  }
  b += "## The crew\n\n| id | name | agent | role | working directory |\n| --- | --- | --- | --- | --- |\n";
  std::vector<store::Agent> live;
  for (auto& [name, a] : crew.agents) {
    if (!a.archivedAt) live.push_back(a);
  }
  sortAgents(live);
  for (auto& a : live) {
    b += "| `" + a.name + "`" + (a.name == id ? " (you)" : "") + " | " + escapeBars(unmarked(a.Label())) + " | " + a.image +
         " | " + (a.IsCore() ? "operator bot" : "worker") + " | `" + unmarked(AgentDir(bots, crew, a)) + "` |\n";
  }
  b += texts::messagingGuide;
  if (core) {
    b += texts::coordinatorTools;
    b += texts::otherBases;
  }
  if (core || slackGranted(me)) b += texts::slackGuide;
  writeTempRules(b, temp);
  b += texts::loginsGuide;
  b += texts::sessionsGuide;
  b += std::string(texts::endMarker) + "\n";
  return b;
}

std::string mergeAgentFile(const std::string& existing, const std::string& block, std::string_view onboarding) {
  if (existing.empty()) return block + std::string(onboarding) + std::string(texts::myNotes);
  auto b = existing.find(texts::beginMarker);
  auto e = existing.find(texts::endMarker);
  if (b == std::string::npos || e == std::string::npos || b >= e) return block + "\n" + existing;
  std::string after = existing.substr(e + texts::endMarker.size());
  if (!after.empty() && after[0] == '\n') after.erase(0, 1);
  return existing.substr(0, b) + block + after;
}

void writeAgentFile(const std::string& bots, const std::string& temp, const store::Agent& agent,
                    const store::Crew& crew) {
  const std::string& id = agent.name;
  auto it = crew.agents.find(id);
  if (it == crew.agents.end()) {
    throw kit::Error("agent " + kit::Quote(id) + " is not in crew " + kit::Quote(crew.name), kit::ErrorKind::Invalid);
  }
  std::string dir = AgentDir(bots, crew, it->second);
  if (!kit::IsAbsPath(dir)) throw kit::Error("working directory " + kit::Quote(dir) + " is not absolute");
  kit::MkdirAll(dir, 0755);
  std::string block = AgentFile(bots, temp, id, crew);
  std::string path = kit::JoinPath(dir, "AGENTS.md");
  {
    std::lock_guard g(fileLock(path));
    std::string existing;
    try {
      existing = kit::ReadFile(path);
    } catch (const kit::Error& e) {
      if (e.kind() != kit::ErrorKind::NotFound) throw;
    }
    auto onboarding = it->second.IsCore() ? texts::coordinatorOnboarding : texts::workerOnboarding;
    std::string next = mergeAgentFile(existing, block, onboarding);
    if (next != existing) {
      // A temporary name of its own per write, so two writers (here or in another process)
      // never share one; the file on disk is always a whole old or a whole new text.
      kit::WriteFileAtomic(path, next, kit::AtomicWrite{.mode = 0644, .dirMode = 0755, .tempPrefix = "AGENTS.md.qorv-base-tmp-"});
    }
  }
  std::string link = kit::JoinPath(dir, "CLAUDE.md");
  try {
    kit::Lstat(link);
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::NotFound) {
      // An agent that reads only CLAUDE.md loses little without it.
      kit::IgnoreFailure("the link is a convenience", [&] {
        if (kit::os::Symlink("AGENTS.md", link) != 0) throw kit::SysError("symlink", link, errno);
      });
    }
  }
}

void Core::refreshAgentFiles(const std::string& crew) {
  std::optional<store::Crew> c;
  try {
    c = store->Crew(crew);
  } catch (const std::exception& e) {
    log->Printf("AGENTS.md for {}: {}", crew, e.what());
    return;
  }
  if (!c) return;
  for (auto& [id, a] : c->agents) {
    if (a.archivedAt) continue;
    try {
      writeAgentFile(bots, tempDir(crew, id), a, *c);
    } catch (const std::exception& e) {
      log->Printf("AGENTS.md for {}/{}: {}", crew, id, e.what());
    }
  }
}

}  // namespace qorv::crew

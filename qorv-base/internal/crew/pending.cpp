// Stand-ins for what the wake asks of parts that are not built yet: profiles applied on the
// runner, AGENTS.md, the temporary folders' preparation and sweep, archive expiry and session
// resets. Each goes when its real one comes.
#include <sys/stat.h>

#include "packages/kit/files.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

bool Service::isResetting(const std::string& instance) {
  std::lock_guard g(resetMu);
  return resetting.count(instance) > 0;
}

store::Agent Service::resolveCoreModels(const kit::Context&, const std::string&, bool, const store::Agent& agent) {
  return agent;
}

void Service::ensureProfile(const kit::Context&, bool, const store::Agent&) {}

void Service::applyProfile(const kit::Context&, bool, const store::Agent&) {}

void Service::expireArchives(const kit::Context&) {}

void Service::SetOption(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                        const std::string& configId, const std::string& value) {
  engine->SetConfig(ctx, Instance(crew, bot), configId, value);
}

std::string AgentDir(const std::string& bots, const store::Crew& crew, const store::Agent& agent) {
  if (!agent.cwd.empty()) return agent.cwd;
  return kit::JoinPath(bots.empty() ? kit::JoinPath(crew.cwd, "bots") : bots, agent.name);
}

void writeAgentFile(const std::string& bots, const std::string&, const store::Agent& agent, const store::Crew& crew) {
  kit::MkdirAll(AgentDir(bots, crew, agent), 0755);
}

void prepareTempDir(const std::string& dir) {
  kit::MkdirAll(dir, 0700);
  ::chmod(dir.c_str(), 0700);
}

std::map<std::string, std::string> tempEnvironment(const std::string& dir) {
  return {{"TMPDIR", dir}, {"TMP", dir}, {"TEMP", dir}, {"CLAUDE_CODE_TMPDIR", dir},
          {"GOCACHE", kit::JoinPath(dir, "go-build")}};
}

void sweepTempDir(const std::string&, Time, uint64_t) {}

}  // namespace qorv::crew

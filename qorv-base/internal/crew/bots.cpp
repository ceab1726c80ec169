// Bots: adding, changing, archiving, restoring and purging them, their views, drafts and grants.
#include <set>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

namespace {

constexpr size_t kMaxInstructions = 16384;

const std::set<std::string> kImages = {"claude", "codex", "opencode", "antigravity"};

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

void checkImage(const std::string& image) {
  if (!ValidImage(image)) throw invalid("image " + kit::Quote(image) + " is not one of claude, codex, opencode, antigravity");
}

}  // namespace

bool ValidImage(const std::string& image) { return kImages.count(image) > 0; }

store::Agent Service::AddAgentProfile(const std::string& crew, const std::string& id, const std::string& image,
                                      const std::string& instructions, const Profile& profile) {
  validateName(id);
  if (id == "operator") throw invalid("\"operator\" is reserved for the person running qorv-base");
  if (id == "slack") throw invalid("\"slack\" is reserved for messages from Slack");
  std::string img = image.empty() ? "claude" : image;
  checkImage(img);
  std::string role(kit::TrimSpace(profile.role));
  std::string text = instructions;
  if (role.empty() || role == "worker") {
    role.clear();
  } else if (role == "core") {
    if (text.empty()) text = kCoreInstructions;
  } else {
    throw invalid("role " + kit::Quote(profile.role) + " is not core or worker");
  }
  if (text.size() > kMaxInstructions) throw invalid("instructions are too long");
  auto c = store->Crew(crew);
  if (!c) throw kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
  if (role == "core") {
    for (auto& [name, a] : c->agents) {
      if (a.IsCore() && !a.archivedAt) {
        throw invalid("crew " + kit::Quote(crew) + " already has coordinator " + kit::Quote(name));
      }
    }
  }
  store::Agent a{
      .name = id,
      .role = role,
      .image = img,
      .instructions = text,
      .model = std::string(kit::TrimSpace(profile.model)),
      .effort = std::string(kit::TrimSpace(profile.effort)),
      .heavyModel = std::string(kit::TrimSpace(profile.heavyModel)),
      .heavyEffort = std::string(kit::TrimSpace(profile.heavyEffort)),
      .escalate = profile.escalate,
      .instance = InstanceName(crew, id),
      .createdAt = now(),
  };
  store->PutAgent(crew, a);
  refreshAgentFiles(crew);
  publish(crew, "agents");
  return a;
}

}  // namespace qorv::crew

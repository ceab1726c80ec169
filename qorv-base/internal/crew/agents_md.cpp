// Each bot's AGENTS.md: the managed block the crew engine rewrites, the bot's own part below it.
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

void Service::refreshAgentFiles(const std::string&) {}

}  // namespace qorv::crew

#pragma once
// The crew engine's fixed texts, kept in texts.cpp so their bytes can be reviewed in one place.
#include <string_view>

namespace qorv::crew::texts {

// AGENTS.md: the markers, the guides of the managed block and the onboarding sections.
extern const std::string_view beginMarker;
extern const std::string_view endMarker;
extern const std::string_view messagingGuide;
extern const std::string_view coordinatorTools;
extern const std::string_view otherBases;
extern const std::string_view slackGuide;
extern const std::string_view loginsGuide;
extern const std::string_view sessionsGuide;
extern const std::string_view myNotes;
extern const std::string_view coordinatorOnboarding;
extern const std::string_view workerOnboarding;

}  // namespace qorv::crew::texts

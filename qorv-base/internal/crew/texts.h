#pragma once
// The crew engine's fixed texts, kept in texts.cpp so their bytes can be reviewed in one place.
#include <string_view>

namespace qorv::crew::texts {

extern const std::string_view coordinatorRole;
extern const std::string_view coordinatorHeavy;
extern const std::string_view coordinatorFast;
extern const std::string_view workerHeavy;
extern const std::string_view workerCoordinator;  // %s: the coordinator's id
extern const std::string_view tempFiles;
extern const std::string_view workingDirectory;
extern const std::string_view crewTools;
extern const std::string_view sharedFiles;
extern const std::string_view firstStartCoordinator;
extern const std::string_view firstStartWorker;
extern const std::string_view slackHint;
extern const std::string_view baseHint;
extern const std::string_view onboardingHint;
extern const std::string_view closing;
extern const std::string_view outsideSender;  // %s: the sender
extern const std::string_view retryPreface;
extern const std::string_view retryAgain;
extern const std::string_view turnFailed;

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

// The save turn of a session reset; "as the operator asked" is replaced for the coordinator's own.
extern const std::string_view resetPrompt;

}  // namespace qorv::crew::texts

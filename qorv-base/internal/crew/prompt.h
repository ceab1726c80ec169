#pragma once
// The wake prompt: the text block of every ordinary turn the crew engine enqueues.
#include <string>
#include <string_view>
#include <vector>

#include "qorv-base/internal/store/records.h"

namespace qorv::crew {

// The prompt for waking agent (a bot of crew) with messages (oldest first; empty only on a
// first start). heavy: the turn runs on the bot's larger model.
std::string WakePrompt(const store::Crew& crew, const std::string& agent, const std::vector<store::Message>& messages,
                       bool heavy);

// The bot's connector names, sorted and joined with ", ".
std::string grantedConnectors(const store::Agent& agent);
// The bodies of the messages, each followed by a line feed: the recall query.
std::string messageQuery(const std::vector<store::Message>& messages);
// The shared-note lines that bear on the query; empty when none does.
std::string relevantNotes(const store::Crew& crew, std::string_view query);

// A party outside the crew: "slack", or another base ("base:" and a name).
bool isBaseParty(std::string_view party);
bool isOutsideParty(std::string_view party);

}  // namespace qorv::crew

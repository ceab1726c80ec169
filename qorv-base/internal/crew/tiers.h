#pragma once
// Which model a turn runs on, and whether an answer is too thin to use.
#include <string_view>
#include <vector>

#include "qorv-base/internal/store/records.h"

namespace qorv::crew {

// The coordinator's test: failure or conflict words, or two teammates' messages with nothing
// in common.
bool Hard(const std::vector<store::Message>& messages);
// An answer too short or too unsure to use.
bool Weak(std::string_view answer);
// Whether the wake of agent with these messages runs on its larger model.
bool heavyTurn(const std::vector<store::Message>& messages, const store::Agent& agent);

}  // namespace qorv::crew

#pragma once
// Reading and rewriting JSON text in place, so that the values the agents and callers sent pass
// through exactly as they were written (no re-encoding of numbers or member order).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/kit/json.h"

namespace vantrel::wire {

// The raw view lives in kit; these names stay for the runner's code.
using kit::ArrayElements;
using kit::IsObject;
using kit::ObjectMembers;
using kit::RawElements;
using kit::RawMember;
using kit::RawMemberList;
using kit::RawMembers;
using kit::SetMember;
using kit::StringValue;

// An object of the given members, in order.
std::string BuildObject(const std::vector<std::pair<std::string, std::string>>& members);

// The text of s as a JSON string.
std::string JSONString(std::string_view s);

// The request key of a JSON-RPC id: a string's characters, a number read as a double in its
// shortest %g form (1000000 gives 1e+06), anything else its raw text.
std::string requestID(std::string_view rawID);

// The reason a JSON-RPC reply gives for its error: data.details, else message, else
// "the agent refused the session"; none when the reply carries no error.
std::optional<std::string> ReplyError(std::string_view reply);

}  // namespace vantrel::wire

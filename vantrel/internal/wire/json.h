#pragma once
// Reading and rewriting JSON text in place, so that the values the agents and callers sent pass
// through exactly as they were written (no re-encoding of numbers or member order).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::wire {

using RawMemberList = std::vector<std::pair<std::string, std::string_view>>;

// The members of a JSON object (keys decoded, values as their raw text); none when text is not
// a valid JSON object.
std::optional<RawMemberList> RawMembers(std::string_view text);
// The raw text of one member of an object; none when absent or text is not an object.
// Text is assumed to be valid JSON (it passed the stream splitter or a validation).
std::optional<std::string_view> RawMember(std::string_view text, std::string_view key);
// The elements of a JSON array; none when text is not an array.
std::optional<std::vector<std::string_view>> RawElements(std::string_view text);
// As RawMembers and RawElements, with owned texts, throwing kit::Error with the parser's reason
// when text is not one JSON object or array.
std::vector<std::pair<std::string, std::string>> ObjectMembers(std::string_view text);
std::vector<std::string> ArrayElements(std::string_view text);
// A JSON string's value; none when raw is not a JSON string.
std::optional<std::string> StringValue(std::string_view raw);

bool IsObject(std::string_view text);
// An object with key set to rawValue (replacing or appending it).
std::string SetMember(std::string_view object, const std::string& key, std::string_view rawValue);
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

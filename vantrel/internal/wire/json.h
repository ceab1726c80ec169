#pragma once
// Reading and rewriting JSON text in place, so that the values the agents and callers sent pass
// through exactly as they were written (no re-encoding of numbers or member order).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/kit/json.h"
#include "packages/kit/strings.h"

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

// Reading what agents send without trusting its shape: a member of another type reads as
// absent. The text is valid JSON (the stream splitter or a validation passed it).

// The string member's value; empty when absent, of another type, or object is no object.
std::string TextAt(std::string_view object, std::string_view key);
// The member when it is an object.
std::optional<std::string_view> ObjectAt(std::string_view object, std::string_view key);
// The member's elements when it is an array.
std::optional<std::vector<std::string_view>> ArrayAt(std::string_view object, std::string_view key);

// The record text decodes to; none when text is no object or a member has another type.
template <class T>
std::optional<T> DecodeObject(std::string_view text, const kit::DecodeOptions& opts = {}) {
  auto t = kit::TrimSpace(text);
  if (t.empty() || t[0] != '{') return std::nullopt;
  try {
    return kit::FromJSON<T>(t, opts);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The request key of a JSON-RPC id: a string's characters, a number read as a double in its
// shortest %g form (1000000 gives 1e+06), anything else its raw text.
std::string requestID(std::string_view rawID);

// The reason a JSON-RPC reply gives for its error: data.details, else message, else
// "the agent refused the session"; none when the reply carries no error.
std::optional<std::string> ReplyError(std::string_view reply);

}  // namespace vantrel::wire

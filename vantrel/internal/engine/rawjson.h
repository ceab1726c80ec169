#pragma once
// JSON passed through as its exact text: members of an object and elements of an array as raw
// slices, with the parser's reason when the text is not what was asked for.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::engine {

// The members of a JSON object in their order, each value as its raw text. Throws kit::Error
// with the parser's reason when text is not one JSON object.
std::vector<std::pair<std::string, std::string>> ObjectMembers(std::string_view text);
// The elements of a JSON array as raw texts. Throws when text is not one JSON array.
std::vector<std::string> ArrayElements(std::string_view text);
}  // namespace vantrel::engine

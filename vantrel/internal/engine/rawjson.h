#pragma once
// JSON passed through as its exact text: members of an object and elements of an array as raw
// slices, and Go-style indenting of raw text (numbers and strings stay byte for byte).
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
// The text of one JSON value with insignificant white space removed; throws when not JSON.
std::string CompactedJSON(std::string_view text);
// Indents JSON text with two spaces per level, starting at the given level (no prefix, no
// trailing newline). The text must be valid JSON.
std::string IndentJSON(std::string_view text, int level = 0);
// A JSON string literal for s (quotes and escapes as a Go encoder writes them).
std::string QuoteJSON(std::string_view s);

}  // namespace vantrel::engine

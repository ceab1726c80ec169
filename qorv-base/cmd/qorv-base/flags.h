#pragma once
// Shared routines of the commands: flags may stand after positional arguments, and a reading
// call's JSON answer is printed indented.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::cmd {

struct SplitArgs {
  std::vector<std::string> flags;        // each flag, followed by its value where it takes one
  std::vector<std::string> positionals;  // in the order given
};

// Splits the words behind a command word into flags and positional arguments. "--" ends the
// scan; a flag from the fixed list of value flags takes the next word with it, whatever it is.
SplitArgs splitFlags(const std::vector<std::string>& args);

// The JSON text indented by two blanks per level (tokens kept byte for byte), or nothing when
// the text is not one valid JSON value.
std::optional<std::string> indentJSON(std::string_view raw);

// What a reading command prints for an answer: the indented JSON, else the raw text, then a
// newline.
std::string rawOutput(std::string_view raw);

}  // namespace qorv::cmd

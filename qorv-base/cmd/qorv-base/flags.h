#pragma once
// Shared routines of the commands: flags may stand after positional arguments, and a reading
// call's JSON answer is printed indented.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/client/client.h"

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

// The local API client for the endpoint the paths name ($QORV_BASE_HOST, else the account's
// socket); throws the dialer's error. It knows nothing of a daemon's --listen.
client::Client dial();

// One reading call against the daemon, bounded by 15 s; its answer goes to standard output
// indented (or as it came when it is not JSON), then a newline.
using ReadingCall = std::function<kit::RawJSON(const kit::Context&, const client::Client&)>;
void printRaw(const ReadingCall& call);

// What a reading command prints for an answer: the indented JSON, else the raw text, then a
// newline.
std::string rawOutput(std::string_view raw);

}  // namespace qorv::cmd

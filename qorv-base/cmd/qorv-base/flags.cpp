#include "qorv-base/cmd/qorv-base/flags.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "packages/kit/json.h"
#include "qorv-base/internal/paths/paths.h"

namespace qorv::cmd {

namespace {

// One list for every command, so a value flag is taken with its value even by a command that
// does not define it (its own flag parser then refuses it).
constexpr std::array<std::string_view, 21> kValueFlags = {
    "by",     "db",     "to",      "cwd",      "hub",      "log",         "http",
    "role",   "crew",   "from",    "image",    "model",    "config",      "effort",
    "listen", "vantrel", "basename", "username", "heavy-model", "heavy-effort", "instructions",
};

bool isValueFlag(std::string_view name) {
  return std::find(kValueFlags.begin(), kValueFlags.end(), name) != kValueFlags.end();
}

}  // namespace

SplitArgs splitFlags(const std::vector<std::string>& args) {
  SplitArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--") {
      out.positionals.insert(out.positionals.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (a.empty() || a[0] != '-' || a == "-") {
      out.positionals.push_back(a);
      continue;
    }
    out.flags.push_back(a);
    if (a.find('=') != std::string::npos) continue;
    auto dashes = a.find_first_not_of('-');
    auto name = dashes == std::string::npos ? std::string_view() : std::string_view(a).substr(dashes);
    if (isValueFlag(name) && i + 1 < args.size()) out.flags.push_back(args[++i]);
  }
  return out;
}

std::optional<std::string> indentJSON(std::string_view raw) {
  if (!kit::ValidJSON(raw)) return std::nullopt;
  return kit::IndentJSON(raw);
}

std::string rawOutput(std::string_view raw) {
  auto indented = indentJSON(raw);
  std::string out = indented ? std::move(*indented) : std::string(raw);
  out += '\n';
  return out;
}

client::Client dial() { return client::Dial(paths::ListenEndpoint()); }

void printRaw(const ReadingCall& call) {
  using namespace std::chrono_literals;
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 15s);
  auto c = dial();
  auto out = rawOutput(call(ctx, c).text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qorv::cmd

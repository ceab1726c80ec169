#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/engine/images.h"

#include <cctype>

#include "packages/kit/error.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "vantrel/internal/engine/patterns.h"
#include "vantrel/internal/engine/records.h"

namespace vantrel::engine {


namespace {

struct Entry {
  const char* image;
  std::vector<std::string> argv;
  const char* direct;
};

const std::vector<Entry>& table() {
  static const std::vector<Entry> t = {
      {"claude", {"npx", "-y", "--package", "@agentclientprotocol/claude-agent-acp", "claude-agent-acp"}, "claude-agent-acp"},
      {"codex", {"npx", "-y", "--package", "@agentclientprotocol/codex-acp", "codex-acp"}, "codex-agent-acp"},
      {"opencode", {"opencode", "acp"}, ""},
      {"antigravity", {"agy_acp_server", "--uid="}, ""},
  };
  return t;
}


}  // namespace

ImageCommand ResolveImage(const std::string& image) {
  const Entry* entry = nullptr;
  for (auto& e : table())
    if (image == e.image) entry = &e;
  if (!entry) throw kit::Error("unsupported image " + kit::Quote(image));

  std::string var = "VANTREL_IMAGE_" + kit::ToUpperASCII(image) + "_COMMAND";
  std::string value(kit::TrimSpace(kit::os::Getenv(var)));
  if (value.empty()) return {image, entry->argv, entry->direct};

  ImageCommand out{image, {}, ""};
  if (value[0] == '[') {
    try {
      out.argv = kit::FromJSON<std::vector<std::string>>(value);
    } catch (const std::exception& e) {
      throw kit::Error("parse " + var + " as JSON argv: " + e.what());
    }
    return out;
  }
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) i++;
    size_t j = i;
    while (j < value.size() && !std::isspace(static_cast<unsigned char>(value[j]))) j++;
    if (j > i) out.argv.push_back(value.substr(i, j - i));
    i = j;
  }
  return out;
}

void Init() {
  retiredCopyPattern();
  allowPattern();
  denyPattern();
}

}  // namespace vantrel::engine

// Each bot's private temporary folder, outside its working folder, swept at every instance
// creation.
#include <cstdlib>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string DefaultTempRoot() {
  std::string cache = env("XDG_CACHE_HOME");
  if (cache.empty() || cache[0] != '/') {
    // A relative XDG_CACHE_HOME is no cache folder at all.
    if (!cache.empty()) return "";
    auto home = env("HOME");
    if (home.empty()) return "";
    cache = kit::JoinPath(home, ".cache");
  }
  return kit::JoinPath(kit::JoinPath(cache, "qorv"), "bot-tmp");
}

std::string tempFolderName(const std::string& bots, const std::string& crew, const std::string& bot) {
  std::string head = bot.substr(0, 12);
  while (!head.empty() && (head.back() == '-' || head.back() == '_' || head.back() == '.' || head.back() == ' ')) {
    head.pop_back();
  }
  std::string seed = bots;
  seed.push_back('\0');
  seed += crew;
  seed.push_back('\0');
  seed += bot;
  return head + "-" + kit::HexEncode(kit::SHA256(seed).substr(0, 3));
}

std::string Service::tempDir(const std::string& crew, const std::string& bot) const {
  if (temp.empty()) return "";
  return kit::JoinPath(temp, tempFolderName(bots, crew, bot));
}

}  // namespace qorv::crew

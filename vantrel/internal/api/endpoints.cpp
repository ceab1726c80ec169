#include "vantrel/internal/api/endpoints.h"

#include <cstdlib>

#include "packages/kit/net/endpoint.h"
#include "packages/kit/os/system.h"

namespace vantrel::api {

std::string ResolveHost(std::string_view flag) {
  if (!flag.empty()) return std::string(flag);
  if (auto env = kit::os::Getenv("VANTREL_HOST"); !env.empty()) return env;
  return std::string(DefaultEndpoint);
}

std::string DefaultStatePath() {
  std::string dir = kit::os::Getenv("LOCALAPPDATA");
  // On Unix the cache folder stands in for the local application-data folder, as for the base.
  if (dir.empty()) dir = kit::os::UserCacheDir();
  // With none of them the path is relative to the current folder.
  std::string sep(1, kit::os::PathSeparator());
  return (dir.empty() ? "" : dir + sep) + "vantrel" + sep + "state.json";
}

std::string NamedPipePath(std::string_view endpoint) { return kit::net::PipePath(endpoint); }

}  // namespace vantrel::api

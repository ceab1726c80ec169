#include "vantrel/internal/api/endpoints.h"

#include <cstdlib>

#include "packages/kit/net/endpoint.h"

namespace vantrel::api {

std::string ResolveHost(std::string_view flag) {
  if (!flag.empty()) return std::string(flag);
  const char* env = std::getenv("VANTREL_HOST");
  if (env && *env) return env;
  return std::string(DefaultEndpoint);
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string DefaultStatePath() {
  std::string dir = env("LOCALAPPDATA");
#ifndef _WIN32
  // On Unix the cache folder stands in for the local application-data folder, as for the base.
  if (dir.empty()) dir = env("XDG_CACHE_HOME");
  if (dir.empty() && !env("HOME").empty()) dir = env("HOME") + "/.cache";
#endif
  // With none of them the path is relative to the current folder.
  return dir.empty() ? "vantrel/state.json" : dir + "/vantrel/state.json";
}

std::string NamedPipePath(std::string_view endpoint) { return kit::net::PipePath(endpoint); }

}  // namespace vantrel::api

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

std::string DefaultStatePath() {
  const char* base = std::getenv("LOCALAPPDATA");
  std::string dir = base ? base : "";
  // Go's filepath.Join drops empty elements, so an unset variable gives a relative path.
  return dir.empty() ? "vantrel/state.json" : dir + "/vantrel/state.json";
}

std::string NamedPipePath(std::string_view endpoint) { return kit::net::PipePath(endpoint); }

}  // namespace vantrel::api

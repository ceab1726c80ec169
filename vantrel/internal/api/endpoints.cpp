#include "vantrel/internal/api/endpoints.h"

#include <cstdlib>

namespace vantrel::api {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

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

std::string NamedPipePath(std::string_view endpoint) {
  std::string_view s = endpoint;
  if (startsWith(s, "npipe://")) s.remove_prefix(8);
  if (startsWith(s, "//./pipe/")) s.remove_prefix(9);
  if (startsWith(s, "./pipe/")) s.remove_prefix(7);
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
  return "\\\\.\\pipe\\" + std::string(s);
}

}  // namespace vantrel::api

#pragma once
// Where the runner listens and where its clients dial.
#include <string>
#include <string_view>

namespace vantrel::api {

inline constexpr std::string_view DefaultEndpoint = "npipe:////./pipe/vantrel_engine";

// The flag's endpoint, else VANTREL_HOST when set and not empty, else the default pipe.
std::string ResolveHost(std::string_view flag);
// LOCALAPPDATA/vantrel/state.json; on Unix without it, under the cache folder.
std::string DefaultStatePath();
// The Windows pipe path of an npipe:// endpoint (\\.\pipe\NAME).
std::string NamedPipePath(std::string_view endpoint);

}  // namespace vantrel::api

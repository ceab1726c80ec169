#pragma once
// The image table: which command starts each kind of coding agent.
#include <string>
#include <vector>

namespace vantrel::engine {

struct ImageCommand {
  std::string image;
  std::vector<std::string> argv;  // program first
  std::string direct;             // run instead of argv when it can be found; empty for none
};

// Throws "unsupported image %q" or "parse %s as JSON argv: %w".
ImageCommand ResolveImage(const std::string& image);

// The engine's start-up step: compiles its patterns once, before anything else runs.
void Init();

}  // namespace vantrel::engine

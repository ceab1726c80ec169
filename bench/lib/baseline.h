#pragma once
// A benchmark's baseline file: "name value" per line, "#" lines are comments.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace bench {

inline std::map<std::string, double> ReadBaseline(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    double v;
    if (s >> key >> v) out[key] = v;
  }
  return out;
}

}  // namespace bench

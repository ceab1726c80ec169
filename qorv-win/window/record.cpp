#include "qorv-win/window/record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "packages/kit/json.h"

namespace qorvwin::window {

void Record(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields) {
  const char* path = std::getenv("QORV_WINDOW_RECORD");
  if (!path || !*path) return;
  std::string line = "{\"op\":";
  kit::AppendJSONString(line, op);
  for (const auto& [name, value] : fields) {
    line += ",";
    kit::AppendJSONString(line, name);
    line += ":";
    if (name == "width" || name == "height") line += value;
    else kit::AppendJSONString(line, value);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  line += ",\"at\":" + std::to_string(ms) + "}\n";
  static std::mutex mu;
  std::lock_guard g(mu);
  if (FILE* f = std::fopen(path, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace qorvwin::window

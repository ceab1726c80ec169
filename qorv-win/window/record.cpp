#include "qorv-win/window/record.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "packages/kit/error.h"
#include "packages/kit/json.h"

namespace qorvwin::window {
namespace {

// One line of the record. Members are written in the order the window's calls give them, and
// only those a call names.
struct Action {
  std::string op;
  std::optional<std::string> url, title;
  std::optional<int64_t> width, height;
  std::optional<std::string> dataDir, html, text;
  int64_t at = 0;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("op", &Action::op),
      kit::Field("url", &Action::url, kit::OmitEmpty),
      kit::Field("title", &Action::title, kit::OmitEmpty),
      kit::Field("width", &Action::width, kit::OmitEmpty),
      kit::Field("height", &Action::height, kit::OmitEmpty),
      kit::Field("dataDir", &Action::dataDir, kit::OmitEmpty),
      kit::Field("html", &Action::html, kit::OmitEmpty),
      kit::Field("text", &Action::text, kit::OmitEmpty),
      kit::Field("at", &Action::at)};
};

int64_t size(const std::string& name, const std::string& value) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) throw kit::Error("window record: " + name + " is no number");
  return n;
}

Action action(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields) {
  Action a;
  a.op = op;
  for (const auto& [name, value] : fields) {
    if (name == "url") a.url = value;
    else if (name == "title") a.title = value;
    else if (name == "width") a.width = size(name, value);
    else if (name == "height") a.height = size(name, value);
    else if (name == "dataDir") a.dataDir = value;
    else if (name == "html") a.html = value;
    else if (name == "text") a.text = value;
    else throw kit::Error("window record: no member " + name);
  }
  a.at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return a;
}

}  // namespace

void Record(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields) {
  const char* path = std::getenv("QORV_WINDOW_RECORD");
  if (!path || !*path) return;
  std::string line = kit::ToJSON(action(op, fields)) + "\n";
  static std::mutex mu;
  std::lock_guard g(mu);
  if (FILE* f = std::fopen(path, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace qorvwin::window

#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/engine/images.h"

#include <boost/json.hpp>
#include <cctype>
#include <cstdlib>

#include "packages/kit/error.h"
#include "packages/kit/strings.h"
#include "vantrel/internal/engine/patterns.h"
#include "vantrel/internal/engine/records.h"

namespace vantrel::engine {

namespace json = boost::json;

namespace {

struct Entry {
  const char* image;
  std::vector<std::string> argv;
  const char* direct;
};

const std::vector<Entry>& table() {
  static const std::vector<Entry> t = {
      {"claude", {"npx", "-y", "--package", "@agentclientprotocol/claude-agent-acp", "claude-agent-acp"}, "claude-agent-acp"},
      {"codex", {"npx", "-y", "--package", "@agentclientprotocol/codex-acp", "codex-acp"}, "codex-agent-acp"},
      {"opencode", {"opencode", "acp"}, ""},
      {"antigravity", {"agy_acp_server", "--uid="}, ""},
  };
  return t;
}


}  // namespace

ImageCommand ResolveImage(const std::string& image) {
  const Entry* entry = nullptr;
  for (auto& e : table())
    if (image == e.image) entry = &e;
  if (!entry) throw kit::Error("unsupported image " + kit::Quote(image));

  std::string var = "VANTREL_IMAGE_" + kit::ToUpperASCII(image) + "_COMMAND";
  const char* raw = std::getenv(var.c_str());
  std::string value(kit::TrimSpace(raw ? raw : ""));
  if (value.empty()) return {image, entry->argv, entry->direct};

  ImageCommand out{image, {}, ""};
  if (value[0] == '[') {
    json::error_code ec;
    auto v = json::parse(value, ec);
    if (!ec && !v.is_array()) ec = json::make_error_code(json::error::not_array);
    if (!ec) {
      for (auto& w : v.get_array()) {
        if (!w.is_string()) {
          ec = json::make_error_code(json::error::not_string);
          break;
        }
        out.argv.emplace_back(w.get_string());
      }
    }
    if (ec) throw kit::Error("parse " + var + " as JSON argv: " + ec.message());
    return out;
  }
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) i++;
    size_t j = i;
    while (j < value.size() && !std::isspace(static_cast<unsigned char>(value[j]))) j++;
    if (j > i) out.argv.push_back(value.substr(i, j - i));
    i = j;
  }
  return out;
}

void Init() {
  retiredCopyPattern();
  allowPattern();
  denyPattern();
}

}  // namespace vantrel::engine

#include "qorv-base/internal/paths/paths.h"

#include <vector>

#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"

namespace qorv::paths {
namespace {

const char kSep = kit::os::PathSeparator();

// A variable counts only when it is set to something.
std::string env(const char* name) { return kit::os::Getenv(name); }

std::string userHome() { return kit::os::UserHome(); }

std::string configHome() {
  if (auto x = env("XDG_CONFIG_HOME"); !x.empty()) return x;
  return Join({userHome(), ".config"});
}

bool exists(const std::string& p) {
  kit::os::FileStat st;
  return kit::os::Stat(p, st) == 0;
}

std::string preferred(const std::string& first, const std::string& second) {
  if (exists(first)) return first;
  if (exists(second)) return second;
  return first;
}

}  // namespace

std::string Clean(const std::string& path) { return kit::CleanPath(path, kSep); }

std::string Join(std::initializer_list<std::string> parts) {
  std::string r;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!r.empty()) r += kSep;
    r += p;
  }
  return r.empty() ? std::string() : Clean(r);
}

std::string Dir(const std::string& path) {
  auto i = path.rfind(kSep);
  return Clean(i == std::string::npos ? std::string() : path.substr(0, i + 1));
}

std::string Abs(const std::string& path) {
  if (kit::IsAbsPath(path)) return Clean(path);
  auto wd = kit::os::Getwd();
  if (wd.empty()) return path;
  return Join({wd, path});
}

std::string AccountDir() {
  auto local = env("LOCALAPPDATA");
  // On Unix the cache folder stands in for the local application-data folder.
  if (local.empty()) local = kit::os::UserCacheDir();
  return Join({local, "qorv"});
}

std::string ListenEndpoint() {
  if (auto h = env("QORV_BASE_HOST"); !h.empty()) return h;
  return "unix://" + Join({AccountDir(), "qorv-base.sock"});
}

std::string PageFile(const std::string& endpoint) {
  constexpr std::string_view unixPrefix = "unix://";
  if (endpoint.starts_with(unixPrefix)) {
    return Join({Dir(endpoint.substr(unixPrefix.size())), "page.json"});
  }
  return Join({Home(), "page.json"});
}

std::string Home() {
  if (auto h = env("QORV_BASE_HOME"); !h.empty()) return Abs(h);
  return Join({userHome(), ".qorv"});
}

std::string Database() {
  if (auto d = env("QORV_BASE_DB"); !d.empty()) return Abs(d);
  return Join({Home(), "db", "qorv-base.db"});
}

std::string BotsDir() { return Join({Home(), "bots"}); }

std::string ConfigFile() {
  if (auto c = env("QORV_BASE_CONFIG"); !c.empty()) return c;
  return preferred(Join({Home(), "config.json"}), Join({configHome(), "qorv-base", "config.json"}));
}

std::string GoogleClientFile() {
  if (auto c = env("QORV_BASE_GOOGLE_CLIENT"); !c.empty()) return c;
  return preferred(Join({Home(), "google-oauth.json"}),
                   Join({configHome(), "qorv-base", "google-oauth.json"}));
}

std::string SecretsFile() {
  if (auto s = env("QORV_BASE_SECRETS"); !s.empty()) return s;
  return Join({Home(), "secrets", "secrets.json"});
}

std::string SecretsKeyFile() {
  if (auto s = env("QORV_BASE_SECRETS_KEY"); !s.empty()) return s;
  return Join({configHome(), "qorv-base", "secrets.key"});
}

}  // namespace qorv::paths

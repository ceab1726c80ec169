#include "qorv-base/internal/config/config.h"

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/auth/nets.h"

namespace qorv::config {

// ---- checks -----------------------------------------------------------------------------------

void checkPublicURL(const std::string& url) {
  if (url.find_first_of(" \n") != std::string::npos) {
    throw kit::Error("publicURL must be an http or https origin");
  }
  std::string_view rest = url;
  if (!rest.starts_with("https://") && !rest.starts_with("http://")) {
    throw kit::Error("publicURL must start with https:// or http://");
  }
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.ends_with("/")) rest.remove_suffix(1);
  if (rest.empty() || rest.find('/') != std::string_view::npos) {
    throw kit::Error("publicURL is an origin with no path, such as https://base.example.com");
  }
}

void CheckHubURL(const std::string& url) {
  if (url.starts_with("https://")) return;
  if (url.starts_with("http://")) {
    std::string_view host = std::string_view(url).substr(7);
    host = host.substr(0, host.find('/'));
    if (host.starts_with("[")) {
      host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
    } else {
      host = host.substr(0, host.rfind(':'));
    }
    if (host == "localhost" || host == "::1" || (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos))
      return;
  }
  throw kit::Error("the hub address " + kit::Quote(url) + " must use https (plain http only on a loopback address)");
}

void File::Validate() const {
  if (username.empty() != passwordHash.empty()) {
    throw kit::Error("config needs both username and passwordHash, or neither");
  }
  if (username.find_first_of("\r\n") != std::string::npos || username.size() > 64) {
    throw kit::Error("username is empty or too long");
  }
  if (!passwordHash.empty()) {
    try {
      auth::BcryptCost(passwordHash);
    } catch (const std::exception& e) {
      throw kit::Wrap("passwordHash is not a bcrypt hash", e);
    }
  }
  if (!publicURL.empty()) checkPublicURL(publicURL);
  if (!google.clientType.empty() && google.clientType != "desktop" && google.clientType != "web") {
    throw kit::Error("google.clientType " + kit::Quote(google.clientType) + " is not desktop or web");
  }
  if (hub) {
    try {
      checkPublicURL(hub->url);
      CheckHubURL(hub->url);
    } catch (const std::exception& e) {
      throw kit::Wrap("hub.url", e);
    }
    if (hub->username.empty() || hub->key.empty()) {
      throw kit::Error("hub needs username and key; run qorv-base login");
    }
  }
  if (!updateChannel.empty() && updateChannel != "stable" && updateChannel != "nightly") {
    throw kit::Error("updateChannel " + kit::Quote(updateChannel) + " is not stable or nightly");
  }
  auth::NetList::Parse(trustedProxies);  // "trusted proxy %q is not an IP or CIDR"
}

// ---- forms ------------------------------------------------------------------------------------

File Decode(const std::string& text) {
  File f;
  kit::FromJSONInto(text, f);
  return f;
}

std::string Encode(const File& f) { return kit::ToJSONIndent(f) + "\n"; }

// ---- load and save ----------------------------------------------------------------------------

File Load(const std::string& path, bool required) {
  std::string text;
  try {
    text = kit::ReadFile(path);
  } catch (const std::exception& e) {
    if (!required && kit::Is(e, kit::ErrorKind::NotFound)) return File{};
    throw kit::Wrap("read config", e);
  }
  File f;
  try {
    f = Decode(text);
  } catch (const std::exception& e) {
    throw kit::Wrap("parse " + path, e);
  }
  f.Validate();
  return f;
}

void Save(const std::string& path, const File& file) {
  file.Validate();
  kit::AtomicWrite how;
  how.tempPrefix = ".config-";
  kit::WriteFileAtomic(path, Encode(file), how);
}

}  // namespace qorv::config

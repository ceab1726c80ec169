#pragma once
// config.json: the base's settings that are not flags.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "packages/kit/json.h"

namespace qorv::config {

struct Google {
  std::string clientType;  // "desktop" or "web"
  std::string clientFile;  // path of the Google OAuth client file
  bool operator==(const Google&) const = default;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("clientType", &Google::clientType, kit::OmitEmpty),
                 kit::Field("clientFile", &Google::clientFile, kit::OmitEmpty)};
};

struct GitHub {
  std::string clientId;  // the OAuth application's client id for device sign-in
  bool operator==(const GitHub&) const = default;
  static constexpr auto jsonFields = std::tuple{kit::Field("clientId", &GitHub::clientId, kit::OmitEmpty)};
};

// The hub account this base is registered with.
struct Hub {
  std::string url;
  std::string username;
  std::string key;  // the device key the hub issued; sent back to the hub as it is
  int64_t deviceId = 0;
  bool operator==(const Hub&) const = default;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("url", &Hub::url), kit::Field("username", &Hub::username),
                 kit::Field("key", &Hub::key), kit::Field("deviceId", &Hub::deviceId, kit::OmitEmpty)};
};

struct File {
  std::string username;
  std::string passwordHash;
  std::string publicURL;
  std::vector<std::string> trustedProxies;
  config::Google google;
  config::GitHub github;
  std::optional<config::Hub> hub;        // absent: not signed in to a hub
  std::optional<bool> shellOverHub;      // absent means true
  std::optional<bool> secretsOverHub;    // absent means true
  std::string updateChannel;             // "stable", "nightly" or empty (stable)

  bool LocalLogin() const { return !username.empty() && !passwordHash.empty(); }
  bool LoginEnabled() const { return LocalLogin() || hub.has_value(); }
  std::string Channel() const { return updateChannel.empty() ? "stable" : updateChannel; }

  // Throws kit::Error with the first rule the record breaks.
  void Validate() const;

  bool operator==(const File&) const = default;
  // The written form: members in this order, empty ones left out but google and github.
  static constexpr auto jsonFields = std::tuple{
      kit::Field("username", &File::username, kit::OmitEmpty),
      kit::Field("passwordHash", &File::passwordHash, kit::OmitEmpty),
      kit::Field("publicURL", &File::publicURL, kit::OmitEmpty),
      kit::Field("trustedProxies", &File::trustedProxies, kit::OmitEmpty),
      kit::Field("google", &File::google),
      kit::Field("github", &File::github),
      kit::Field("hub", &File::hub, kit::OmitEmpty),
      kit::Field("shellOverHub", &File::shellOverHub, kit::OmitEmpty),
      kit::Field("secretsOverHub", &File::secretsOverHub, kit::OmitEmpty),
      kit::Field("updateChannel", &File::updateChannel, kit::OmitEmpty),
  };
};

// Reads and checks the file. A missing file is the empty record unless required.
// Throws kit::Error ("read config: ...", "parse PATH: ...", or the check's message).
File Load(const std::string& path, bool required);

// Checks the record, then replaces the file in one rename (folder 0700, file 0600).
void Save(const std::string& path, const File& file);

// The written form: two-blank indent, members in order, empty ones left out, then a newline.
std::string Encode(const File& file);
// The read form: any JSON object; unknown keys ignored, key names matched without regard to case.
File Decode(const std::string& text);

// The origin check of publicURL and hub.url.
void checkPublicURL(const std::string& url);

// A password or device key goes to the hub only over https; plain http only on loopback.
void CheckHubURL(const std::string& url);

}  // namespace qorv::config

#pragma once
// The base's only road to Slack: Web API calls as form POSTs with a bearer token, Socket Mode
// sessions, the reconnect loop every Slack connection runs in, and the records the hub's Slack
// relay shares with it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/json.h"

namespace slackapi {

// Slack's public Web API, when no other base address is given.
inline constexpr std::string_view kDefaultBase = "https://slack.com/api";
// Slack's own domain: file and upload addresses must be on it (or on the API's own host).
inline constexpr std::string_view kSlackDomain = "slack.com";
inline constexpr size_t kAnswerLimit = 4 << 20;
inline constexpr auto kCallLimit = std::chrono::seconds(30);

// The bot scopes every call of the bridge needs.
extern const std::vector<std::string> BotScopes;

// Form parameters in the order given (the form is written with sorted keys).
using Params = std::vector<std::pair<std::string, std::string>>;

class API {
 public:
  std::string Base;
  // Redirects are not followed: a token or file bytes never go where an answer points.
  std::shared_ptr<kit::http::Client> HTTP;

  // The method's answer body once Slack said ok; throws the texts of the Web API's failures.
  std::string Call(const kit::Context& ctx, const std::string& token, const std::string& method,
                   const Params& params = {}) const;
  template <class T>
  T CallInto(const kit::Context& ctx, const std::string& token, const std::string& method,
             const Params& params = {}) const {
    auto body = Call(ctx, token, method, params);
    return kit::FromJSON<T>(body);
  }
  // The address of a new Socket Mode connection, asked for with the app-level token.
  std::string OpenConnection(const kit::Context& ctx, const std::string& appToken) const;
};

// A client for the Web API at base; "" is Slack's own.
API NewAPI(std::string base);

// The seconds to wait after a 429: Retry-After when it is a whole number from 1 to 30, else 1.
int RetryAfterSeconds(std::string_view header);

// Called on the session's own task, one at a time in the order of the messages.
using OnHello = std::function<void()>;
using OnEvent = std::function<void(const std::string& type, const std::string& payload, const std::string& envelope)>;

// One Socket Mode session: every envelope with an id is acknowledged before it is handled; a
// "disconnect" ends the session with an orderly close and no error.
void Socket(const kit::Context& ctx, const API& api, const std::string& appToken, const OnHello& onHello,
            const OnEvent& onEvent);

// How Keep tells time and waits; tests give their own.
struct KeepClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // False when ctx ended during the wait.
  std::function<bool(const kit::Context&, std::chrono::steady_clock::duration)> sleep;
};
KeepClock RealClock();

// Runs session until ctx ends, calling onEnd after every session that ended while ctx lived,
// waiting 1, 2, 4 ... 64 s between sessions, and 1 s again after one that ran over 120 s.
void Keep(const kit::Context& ctx, const std::function<void(const kit::Context&)>& session,
          const std::function<void(std::exception_ptr)>& onEnd, const KeepClock& clock = RealClock());

// The S256 code challenge of a verifier: base64url of its SHA-256, without padding.
std::string Challenge(std::string_view verifier);

// One frame of the hub relay's event stream.
struct HubFrame {
  int64_t seq = 0;
  std::string type;
  std::string team;
  std::string install;
  kit::RawJSON payload;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("seq", &HubFrame::seq, kit::OmitEmpty),
      kit::Field("type", &HubFrame::type),
      kit::Field("team", &HubFrame::team, kit::OmitEmpty),
      kit::Field("install", &HubFrame::install, kit::OmitEmpty),
      kit::Field("payload", &HubFrame::payload, kit::OmitEmpty),
  };
};

// The relay's answer to a pickup.
struct HubGrant {
  std::string team;
  std::string teamName;
  std::string token;
  std::string botUser;
  std::string botId;
  std::string domain;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("team", &HubGrant::team),       kit::Field("teamName", &HubGrant::teamName),
      kit::Field("token", &HubGrant::token),     kit::Field("botUser", &HubGrant::botUser),
      kit::Field("botId", &HubGrant::botId),     kit::Field("domain", &HubGrant::domain),
  };
};

}  // namespace slackapi

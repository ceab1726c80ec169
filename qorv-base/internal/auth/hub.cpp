#include "qorv-base/internal/auth/hub.h"

#include <fmt/format.h>

#include "packages/kit/http/client.h"
#include "packages/kit/json.h"

namespace qorv::auth {

namespace {

struct VerifyRequest {
  std::string login;
  std::string password;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("login", &VerifyRequest::login), kit::Field("password", &VerifyRequest::password)};
};

struct HubRefusal {
  std::string message;
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &HubRefusal::message)};
};

}  // namespace

HubVerdict VerifyWithHub(const kit::Context& parent, const HubAccount& hub, const std::string& login,
                         const std::string& password) {
  std::string url = hub.url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  auto [ctx, cancel] = kit::WithTimeout(parent, std::chrono::seconds(15));
  kit::http::ClientRequest rq;
  rq.method = "POST";
  rq.url = url + "/api/v1/verify";
  rq.headers.Set("Content-Type", "application/json");
  rq.headers.Set("Authorization", "Bearer " + hub.key);
  rq.body = kit::ToJSON(VerifyRequest{login, password});
  kit::http::Answer a;
  try {
    static const kit::http::Client client;
    a = client.Do(ctx, rq);
  } catch (const std::exception& e) {
    return {HubVerdict::failed, fmt::format("the hub is unreachable: {}", e.what())};
  }
  HubVerdict v;
  if (a.status == 200) {
    v = {HubVerdict::accepted, ""};
  } else if (a.status == 401 || a.status == 429) {
    HubRefusal refusal;
    try {
      refusal = kit::FromJSON<HubRefusal>(a.ReadAll(64 << 10));
    } catch (const std::exception&) {
      // An unreadable refusal still refuses the credentials.
    }
    if (refusal.message.find("device key") != std::string::npos) {
      v = {HubVerdict::failed, "the hub no longer knows this base's device key; run qorv-base login"};
    } else {
      v = {HubVerdict::wrongCredentials, "wrong username or password"};
    }
  } else {
    v = {HubVerdict::failed, fmt::format("the hub answered HTTP {}", a.status)};
  }
  a.Close();
  return v;
}

}  // namespace qorv::auth

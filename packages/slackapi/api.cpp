#include <charconv>

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/http/url.h"
#include "packages/slackapi/slackapi.h"

namespace slackapi {

const std::vector<std::string> BotScopes = {
    "channels:history", "channels:read",  "channels:join", "groups:history",       "groups:read",
    "im:history",       "im:read",        "mpim:history",  "chat:write",           "chat:write.customize",
    "reactions:write",  "users:read",     "files:read",    "files:write",
};

namespace {

struct Verdict {
  bool ok = false;
  std::string error;
  std::string needed;
  static constexpr auto jsonFields = std::tuple{kit::Field("ok", &Verdict::ok), kit::Field("error", &Verdict::error),
                                                kit::Field("needed", &Verdict::needed)};
};

struct Opened {
  std::string url;
  static constexpr auto jsonFields = std::tuple{kit::Field("url", &Opened::url)};
};

}  // namespace

API NewAPI(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) base = kDefaultBase;
  kit::http::ClientOptions o;
  o.maxRedirects = 0;
  return API{std::move(base), std::make_shared<kit::http::Client>(o)};
}

int RetryAfterSeconds(std::string_view header) {
  int n = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), n);
  if (ec != std::errc() || end != header.data() + header.size() || n < 1 || n > 30) return 1;
  return n;
}

std::string API::Call(const kit::Context& parent, const std::string& token, const std::string& method,
                      const Params& params) const {
  kit::http::QueryPairs form(params.begin(), params.end());
  kit::http::ClientRequest req;
  req.method = "POST";
  req.url = Base + "/" + method;
  req.body = kit::http::EncodeQuery(form);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  if (!token.empty()) req.headers.Set("Authorization", "Bearer " + token);
  for (bool waited = false;;) {
    auto [ctx, cancel] = kit::WithTimeout(parent, kCallLimit);
    kit::http::Answer a;
    try {
      a = HTTP->Do(ctx, req);
    } catch (const std::exception& e) {
      throw kit::Wrap("slack " + method, e);
    }
    auto body = a.ReadAll(kAnswerLimit);
    a.Close();
    if (a.status == 429 && !waited) {
      waited = true;
      if (!parent.Sleep(std::chrono::seconds(RetryAfterSeconds(a.headers.Get("Retry-After"))))) parent.Check();
      continue;
    }
    if (a.status >= 300) throw kit::Error(fmt::format("slack {}: HTTP {}", method, a.status));
    Verdict v;
    try {
      v = kit::FromJSON<Verdict>(body);
    } catch (const std::exception& e) {
      throw kit::Wrap("slack " + method, e);
    }
    if (v.ok) return body;
    if (!v.needed.empty())
      throw kit::Error(fmt::format("slack {}: {} (the app needs the {} scope)", method, v.error, v.needed));
    throw kit::Error(fmt::format("slack {}: {}", method, v.error));
  }
}

std::string API::OpenConnection(const kit::Context& ctx, const std::string& appToken) const {
  auto o = CallInto<Opened>(ctx, appToken, "apps.connections.open");
  if (o.url.empty()) throw kit::Error("slack gave no socket URL");
  return o.url;
}

std::string Challenge(std::string_view verifier) { return kit::Base64RawURLEncode(kit::SHA256(verifier)); }

}  // namespace slackapi

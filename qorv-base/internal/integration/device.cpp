// GitHub's device sign-in: a code for the operator to enter at GitHub, and a poller that keeps
// the account once GitHub gives the token.
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "qorv-base/internal/integration/integration.h"

namespace qorv::integration {

using namespace std::chrono_literals;

namespace {

struct DeviceCode {
  std::string device_code, user_code, verification_uri, error_description;
  int64_t expires_in = 0, interval = 0;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("device_code", &DeviceCode::device_code), kit::Field("user_code", &DeviceCode::user_code),
      kit::Field("verification_uri", &DeviceCode::verification_uri), kit::Field("expires_in", &DeviceCode::expires_in),
      kit::Field("interval", &DeviceCode::interval), kit::Field("error_description", &DeviceCode::error_description)};
};
struct TokenAnswer {
  std::string access_token, error, error_description;
  int64_t interval = 0;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("access_token", &TokenAnswer::access_token), kit::Field("error", &TokenAnswer::error),
      kit::Field("error_description", &TokenAnswer::error_description), kit::Field("interval", &TokenAnswer::interval)};
};

}  // namespace

template <class T>
T Manager::githubForm(const kit::Context& ctx, const std::string& path, const kit::http::QueryPairs& form) {
  kit::http::ClientRequest req;
  req.method = "POST";
  req.url = o_.githubWeb + path;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.headers.Set("User-Agent", "qorv-base");
  req.body = kit::http::EncodeQuery(form);
  auto [c, cancel] = kit::WithTimeout(ctx, 60s);
  kit::http::Answer a;
  try {
    a = o_.http->Do(c, req);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("GitHub did not answer: ") + e.what());
  }
  auto body = a.ReadAll(65536);
  a.Close();
  try {
    return kit::FromJSON<T>(body);
  } catch (const std::exception&) {
    throw kit::Error(fmt::format("GitHub answered HTTP {}", a.status));
  }
}

DeviceLogin Manager::StartGitHubDevice(const kit::Context& ctx) {
  if (o_.clientID.empty())
    throw kit::Error("GitHub sign-in needs an OAuth app's client id (github.clientId in config.json); paste a token instead");
  auto code = githubForm<DeviceCode>(ctx, "/login/device/code", {{"client_id", o_.clientID}, {"scope", "repo read:org"}});
  if (code.device_code.empty() || code.user_code.empty())
    throw kit::Error(code.error_description.empty() ? "GitHub gave no device code; is device flow enabled on the OAuth app?"
                                                    : "GitHub: " + code.error_description);
  auto interval = std::chrono::seconds(code.interval > 0 ? code.interval : 5);
  auto expires = std::chrono::seconds(code.expires_in > 0 ? code.expires_in : 900);
  auto run = std::make_shared<deviceRun>();
  run->view = {"pending", code.verification_uri, code.user_code, std::chrono::system_clock::now() + expires, ""};
  auto [rctx, cancel] = kit::WithTimeout(tasks_->ctx(), expires);
  auto cancelFn = std::make_shared<kit::CancelFunc>(std::move(cancel));
  auto cancelMu = std::make_shared<std::mutex>();
  run->cancel = [cancelFn, cancelMu] {
    std::lock_guard g(*cancelMu);
    (*cancelFn)();
  };
  std::shared_ptr<deviceRun> old;
  {
    std::lock_guard g(mu_);
    old = std::exchange(device_, run);
  }
  if (old) old->cancel();
  auto view = run->view;
  tasks_->Go("github device sign-in", [this, rctx = rctx, run, dc = code.device_code, interval](kit::Context) {
    waitGitHubDevice(rctx, run, dc, interval);
    run->cancel();
  });
  return view;
}

void Manager::endDevice(const std::shared_ptr<deviceRun>& run, const std::string& state, const std::string& error) {
  {
    std::lock_guard g(mu_);
    run->view.state = state;
    run->view.error = error;
    run->view.code.clear();
  }
  o_.notify("connectors");
}

void Manager::waitGitHubDevice(kit::Context ctx, std::shared_ptr<deviceRun> run, std::string deviceCode,
                               std::chrono::seconds interval) {
  for (;;) {
    if (!ctx.Sleep(interval)) {
      bool late = kit::Is(ctx.AsError(), kit::ErrorKind::DeadlineExceeded);
      return endDevice(run, "failed", late ? "the code expired; start again" : "cancelled");
    }
    TokenAnswer t;
    try {
      t = githubForm<TokenAnswer>(ctx, "/login/oauth/access_token",
                                  {{"client_id", o_.clientID},
                                   {"device_code", deviceCode},
                                   {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    } catch (const std::exception&) {
      continue;
    }
    if (t.error == "slow_down") {
      interval = t.interval > 0 ? std::chrono::seconds(t.interval) : interval + 5s;
      continue;
    }
    if (t.error == "authorization_pending") continue;
    if (!t.error.empty()) return endDevice(run, "failed", t.error_description.empty() ? t.error : t.error_description);
    if (t.access_token.empty()) continue;
    connection c;
    c.token = t.access_token;
    c.via = "github sign-in";
    c.connectedAt = std::chrono::system_clock::now();
    try {
      c.account = verify(ctx, "github", c);
      keep(ctx, "github", std::move(c));
    } catch (const std::exception& e) {
      return endDevice(run, "failed", e.what());
    }
    return endDevice(run, "done", "");
  }
}

std::optional<DeviceLogin> Manager::GitHubDevice() {
  std::lock_guard g(mu_);
  if (!device_) return std::nullopt;
  return device_->view;
}

void Manager::CancelGitHubDevice() {
  std::shared_ptr<deviceRun> run;
  {
    std::lock_guard g(mu_);
    run = std::move(device_);
    device_.reset();
  }
  if (run) run->cancel();
}

}  // namespace qorv::integration

// Checking tokens with the services, the authenticated request, and the bots' relay.
#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/integration/integration.h"

namespace qorv::integration {

using namespace std::chrono_literals;

namespace {

constexpr auto exchangeLimit = 60s;

// White space or a control character (what neither a token nor a path may hold).
bool spaceOrControl(char32_t r) { return kit::IsSpace(r) || r <= 0x1F || (r >= 0x7F && r <= 0x9F); }
bool hasSpaceOrControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = kit::DecodeRune(s, i);
    if (spaceOrControl(r)) return true;
    i += static_cast<size_t>(w);
  }
  return false;
}

struct GitHubUser {
  std::string login;
  static constexpr auto jsonFields = std::tuple{kit::Field("login", &GitHubUser::login)};
};
struct GitLabUser {
  std::string username;
  static constexpr auto jsonFields = std::tuple{kit::Field("username", &GitLabUser::username)};
};
struct CloudflareVerify {
  struct Result {
    std::string status;
    static constexpr auto jsonFields = std::tuple{kit::Field("status", &Result::status)};
  };
  bool success = false;
  Result result;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("success", &CloudflareVerify::success), kit::Field("result", &CloudflareVerify::result)};
};
struct CloudflareAccounts {
  struct Item {
    std::string name;
    static constexpr auto jsonFields = std::tuple{kit::Field("name", &Item::name)};
  };
  bool success = false;
  std::vector<Item> result;
  static constexpr auto jsonFields = std::tuple{kit::Field("success", &CloudflareAccounts::success),
                                                kit::Field("result", &CloudflareAccounts::result)};
};

template <class T>
T decodeOr(const std::string& text) {
  T v{};
  kit::IgnoreFailure("an answer that does not decode gives empty members", [&] { kit::FromJSONInto(text, v); });
  return v;
}

const char* const gitlabHint =
    "the GitLab address is like https://gitlab.com or https://gitlab.example.com";

}  // namespace

void checkToken(std::string_view token) {
  if (token.empty()) throw kit::Error("paste the token");
  if (token.size() > 1024) throw kit::Error("that is too long to be a token");
  if (hasSpaceOrControl(token)) throw kit::Error("a token has no spaces or line breaks");
}

std::string gitlabAddress(std::string_view text) {
  std::string s(kit::TrimSpace(text));
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return std::string(defaultGitLab);
  if (s.ends_with("/api/v4")) s.resize(s.size() - 7);
  auto u = boost::urls::parse_absolute_uri(s);
  if (!u) throw kit::Error(gitlabHint);
  std::string scheme = kit::ToLowerASCII(u->scheme());
  if ((scheme != "https" && scheme != "http") || !u->has_authority() || u->encoded_host().empty() ||
      u->has_userinfo() || u->has_query() || u->has_fragment())
    throw kit::Error(gitlabHint);
  // A token sent over plain http crosses the network readable by anyone on the way.
  if (scheme == "http" && !kit::net::LoopbackHost(u->host_address()))
    throw kit::Error("use the https address of the GitLab; plain http is only for this computer");
  std::string out = scheme + "://" + std::string(u->encoded_host_and_port()) + std::string(u->encoded_path());
  while (out.ends_with("/")) out.pop_back();
  return out;
}

void checkPath(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.starts_with("//"))
    throw kit::Error("path starts with one /, like /user or /repos/OWNER/REPO/issues");
  if (path.size() > 2048) throw kit::Error("the path is too long");
  auto before = path.substr(0, path.find('?'));
  if (before.find("..") != std::string_view::npos || before.find('\\') != std::string_view::npos ||
      path.find('#') != std::string_view::npos)
    throw kit::Error("the path may not contain .., a backslash, or #");
  if (hasSpaceOrControl(path)) throw kit::Error("the path has no spaces; encode them as %20");
}

Manager::RawAnswer Manager::raw(const kit::Context& ctx, const std::string& service, const std::string& method,
                                const std::string& path, const connection& c, const std::optional<std::string>& body) {
  std::string base = service == "github" ? o_.githubAPI : service == "gitlab" ? c.url + "/api/v4" : o_.cloudflareAPI;
  kit::http::ClientRequest req;
  req.method = method;
  req.url = base + path;
  if (service == "github") {
    req.headers.Set("Authorization", "Bearer " + c.token);
    req.headers.Set("Accept", "application/vnd.github+json");
    req.headers.Set("X-GitHub-Api-Version", "2022-11-28");
  } else if (service == "gitlab" && c.via != "sign-in") {
    req.headers.Set("PRIVATE-TOKEN", c.token);
  } else {
    req.headers.Set("Authorization", "Bearer " + c.token);
  }
  req.headers.Set("User-Agent", "qorv-base");
  if (body) {
    req.headers.Set("Content-Type", "application/json");
    req.body = *body;
  }
  auto [c60, cancel] = kit::WithTimeout(ctx, exchangeLimit);
  kit::http::Answer a;
  try {
    a = o_.http->Do(c60, req);
  } catch (const std::exception& e) {
    throw kit::Error(service + " did not answer: " + e.what());
  }
  RawAnswer out;
  out.status = a.status;
  out.body = a.ReadAll(answerLimit + 1);
  a.Close();
  return out;
}

std::string Manager::cloudflareAccount(const kit::Context& ctx, const connection& c) {
  try {
    auto a = raw(ctx, "cloudflare", "GET", "/accounts?per_page=5", c, std::nullopt);
    if (a.status != 200) return "";
    auto list = kit::FromJSON<CloudflareAccounts>(a.body);
    if (!list.success || list.result.empty()) return "";
    std::string out;
    for (size_t i = 0; i < list.result.size() && i < 5; i++) out += (i ? ", " : "") + list.result[i].name;
    return out;
  } catch (const std::exception&) {
    return "";
  }
}

std::string Manager::verify(const kit::Context& ctx, const std::string& service, const connection& c) {
  if (service == "github") {
    auto a = raw(ctx, service, "GET", "/user", c, std::nullopt);
    if (a.status != 200) throw kit::Error(fmt::format("GitHub did not take the token (HTTP {})", a.status));
    return decodeOr<GitHubUser>(a.body).login;
  }
  if (service == "gitlab") {
    auto a = raw(ctx, service, "GET", "/user", c, std::nullopt);
    if (a.status != 200) throw kit::Error(fmt::format("GitLab at {} did not take the token (HTTP {})", c.url, a.status));
    return decodeOr<GitLabUser>(a.body).username;
  }
  auto a = raw(ctx, service, "GET", "/user/tokens/verify", c, std::nullopt);
  auto v = decodeOr<CloudflareVerify>(a.body);
  auto names = cloudflareAccount(ctx, c);
  if (a.status == 200 && v.success && v.result.status == "active") return names.empty() ? "API token" : names;
  if (!names.empty()) return names;
  throw kit::Error(fmt::format("Cloudflare did not take the token (HTTP {})", a.status));
}

Status Manager::Connect(const kit::Context& ctx, const std::string& service, const std::string& token,
                        const std::string& gitlabURL) {
  checkService(service);
  std::string t(kit::TrimSpace(token));
  checkToken(t);
  connection c;
  c.token = t;
  c.via = "token";
  c.connectedAt = std::chrono::system_clock::now();
  if (service == "gitlab") c.url = gitlabAddress(gitlabURL);
  c.account = verify(ctx, service, c);
  return keep(ctx, service, std::move(c));
}

Answer relayAnswer(int status, std::string body, const std::string& token) {
  Answer out;
  out.status = status;
  if (body.size() > answerLimit) {
    body.resize(answerLimit);
    out.truncated = true;
  }
  if (!token.empty()) {
    std::string masked;
    masked.reserve(body.size());
    for (size_t at = 0;;) {
      auto hit = body.find(token, at);
      if (hit == std::string::npos) {
        masked.append(body, at);
        break;
      }
      masked.append(body, at, hit - at).append("[token]");
      at = hit + token.size();
    }
    body = std::move(masked);
    // A cut may leave the token's first bytes at the end.
    if (out.truncated)
      for (size_t k = std::min(token.size() - 1, body.size()); k > 0; k--)
        if (std::string_view(body).ends_with(std::string_view(token).substr(0, k))) {
          body.resize(body.size() - k);
          break;
        }
  }
  if (body.empty()) return out;
  if (!out.truncated && kit::ValidJSON(body)) out.body = std::move(body);
  else out.text = std::move(body);
  return out;
}

Answer Manager::Call(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                     const std::string& service, const std::string& account, const std::string& method,
                     const std::string& path, const std::string& body) {
  checkService(service);
  std::vector<connection> list;
  {
    std::lock_guard g(mu_);
    list = load()[service];
  }
  if (list.empty()) throw kit::Error(service + " is not connected; the operator connects it in Settings > Connectors");
  granted(crew, bot, service);
  auto chosen = pick(service, list, account);
  std::string m = kit::ToUpperASCII(std::string(kit::TrimSpace(method)));
  if (m.empty()) m = "GET";
  if (m != "GET" && m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE")
    throw kit::Error("method is GET, POST, PUT, PATCH, or DELETE, not " + kit::Quote(m));
  checkPath(path);
  std::optional<std::string> payload;
  if (auto b = kit::TrimSpace(body); !b.empty()) {
    if (b.size() > (1 << 20)) throw kit::Error("the body is over 1 MB");
    if (!kit::ValidJSON(b)) throw kit::Error("the body is not JSON");
    payload = std::string(b);
  }
  auto rec = fresh(ctx, service, chosen.id);
  if (!rec) throw kit::Error("that " + service + " account was disconnected");
  auto a = raw(ctx, service, m, path, *rec, payload);
  if (a.status == 401 && !rec->refreshToken.empty()) {
    rec = renew(ctx, service, rec->id, rec->refreshToken);
    a = raw(ctx, service, m, path, *rec, payload);
  }
  return relayAnswer(a.status, std::move(a.body), rec->token);
}

}  // namespace qorv::integration

#include "qorv-base/internal/connector/manager.h"

#include <algorithm>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"

namespace qorv::connector {

namespace {

constexpr size_t tokenAnswerLimit = 1 << 20;
constexpr size_t apiAnswerLimit = 2 << 20;

std::string cutSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string orDefault(std::string s, const char* fallback) { return s.empty() ? fallback : s; }

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<std::string> without(const std::vector<std::string>& list, const std::string& name) {
  std::vector<std::string> out;
  for (auto& n : list)
    if (n != name) out.push_back(n);
  return out;
}

bool isConnected(const tokenFile& t, const std::string& name) {
  return contains(t.connectors, name) && !t.refreshToken.empty();
}

struct tokenAnswer {
  std::string access_token, refresh_token, scope;
  int64_t expires_in = 0;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("access_token", &tokenAnswer::access_token), kit::Field("refresh_token", &tokenAnswer::refresh_token),
                 kit::Field("expires_in", &tokenAnswer::expires_in), kit::Field("scope", &tokenAnswer::scope)};
};

// A section of the client file: present only when it holds an object.
struct clientSection {
  std::string client_id, client_secret;
  static constexpr auto jsonFields = std::tuple{kit::Field("client_id", &clientSection::client_id),
                                                kit::Field("client_secret", &clientSection::client_secret)};
};
struct clientJSON {
  std::optional<clientSection> installed, web;
  std::string clientId, client_id, clientSecret, client_secret;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("installed", &clientJSON::installed), kit::Field("web", &clientJSON::web),
      kit::Field("clientId", &clientJSON::clientId), kit::Field("client_id", &clientJSON::client_id),
      kit::Field("clientSecret", &clientJSON::clientSecret), kit::Field("client_secret", &clientJSON::client_secret)};
};

std::chrono::system_clock::time_point expiryOf(const tokenFile& t) { return kit::ParseTime(t.expiry); }

}  // namespace

std::vector<std::string> unionOf(std::vector<std::string> list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  return list;
}

void validName(const std::string& name) {
  if (name != "gmail" && name != "gdrive") throw kit::Error("connector " + kit::Quote(name) + " is not gmail or gdrive");
}

std::string shortText(std::string_view answer) {
  std::string s(kit::TrimSpace(answer));
  if (s.size() > 300) s.resize(300);
  return s.empty() ? "empty response" : s;
}

std::string headerValue(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(kit::TrimSpace(out));
}

Client parseClient(std::string_view data) {
  // Keys in lower case (client_id) match the flat camel-case ones without regard to case, so
  // the two spellings are read exactly.
  clientJSON f = kit::FromJSON<clientJSON>(data, kit::DecodeOptions{false, false, false});
  if (f.installed && f.web) throw kit::Error("client file has both installed and web");
  if (f.installed) {
    if (f.installed->client_id.empty()) throw kit::Error("installed client has no client_id");
    return {f.installed->client_id, f.installed->client_secret, "desktop"};
  }
  if (f.web) {
    if (f.web->client_id.empty()) throw kit::Error("web client has no client_id");
    return {f.web->client_id, f.web->client_secret, "web"};
  }
  Client c{f.clientId.empty() ? f.client_id : f.clientId, f.clientSecret.empty() ? f.client_secret : f.clientSecret, ""};
  if (c.id.empty()) throw kit::Error("client file needs clientId, or an installed or web section");
  return c;
}

Manager::Manager(Options o)
    : dir(std::move(o.dir)),
      redirect(cutSlashes(std::move(o.redirect))),
      publicURL(cutSlashes(std::move(o.publicURL))),
      returnURL(cutSlashes(std::move(o.returnURL))),
      clientType(std::move(o.clientType)),
      clientFile(std::move(o.clientFile)),
      authURL(orDefault(std::move(o.authURL), "https://accounts.google.com/o/oauth2/v2/auth")),
      tokenURL(orDefault(std::move(o.tokenURL), "https://oauth2.googleapis.com/token")),
      gmailBase(cutSlashes(orDefault(std::move(o.gmailBase), "https://gmail.googleapis.com/gmail/v1"))),
      driveBase(cutSlashes(orDefault(std::move(o.driveBase), "https://www.googleapis.com/drive/v3"))),
      grants(std::move(o.grants)),
      notify(o.notify ? std::move(o.notify) : [](const std::string&) {}),
      outbox(std::move(o.outbox)) {}

Manager::~Manager() {
  std::map<std::string, pendingAuth> left;
  {
    std::lock_guard lock(mu);
    left.swap(pending);
  }
  for (auto& [_, p] : left)
    if (p.close) p.close();
  tasks.Wait();
}

std::shared_ptr<Manager> Open(Options o) { return std::make_shared<Manager>(std::move(o)); }

std::string Manager::tokenPath() const { return kit::JoinPath(dir, "google-token.json"); }

tokenFile Manager::loadToken() {
  auto data = kit::ReadFile(tokenPath());
  try {
    auto t = kit::FromJSON<tokenFile>(data);
    expiryOf(t);
    return t;
  } catch (const std::exception& e) {
    throw kit::Wrap("read google token", e);
  }
}

tokenFile Manager::loadOrEmpty() {
  try {
    return loadToken();
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::NotFound && !e.cause()) return {};
    throw;
  }
}

void Manager::saveToken(const tokenFile& t) {
  kit::WriteFileAtomic(tokenPath(), kit::ToJSONIndent(t) + "\n",
                       kit::AtomicWrite{.mode = 0600, .dirMode = 0700, .tempPrefix = ".secret-"});
}

std::vector<Status> Manager::List() {
  tokenFile t;
  try {
    t = loadToken();
  } catch (const std::exception&) {
    t = {};
  }
  return {{"gmail", isConnected(t, "gmail")}, {"gdrive", isConnected(t, "gdrive")}};
}

void Manager::Remove(const std::string& name) {
  validName(name);
  auto t = loadOrEmpty();
  t.connectors = without(t.connectors, name);
  if (!t.connectors.empty() && !t.refreshToken.empty()) {
    saveToken(t);
  } else {
    kit::RemoveIfExists(tokenPath());
  }
  notify("connectors");
}

void Manager::Grant(const std::string& crew, const std::string& bot, const std::string& name, bool on) {
  validName(name);
  if (!grants) throw kit::Error("connector grants are not available");
  grants->GrantConnector(crew, bot, name, on);
}

void Manager::allow(const std::string& crew, const std::string& bot, const std::string& name) {
  bool connected = false;
  for (auto& s : List())
    if (s.name == name) connected = s.connected;
  if (!connected) throw kit::Error("connector " + name + " is not connected");
  if (!grants) throw kit::Error("connector grants are not available");
  if (!grants->HasGrant(crew, bot, name)) throw kit::Error("agent " + kit::Quote(bot) + " is not granted " + name);
}

Client Manager::readClient() {
  if (auto id = kit::os::Getenv("QORV_BASE_GOOGLE_CLIENT_ID"); !id.empty()) return {id, kit::os::Getenv("QORV_BASE_GOOGLE_CLIENT_SECRET"), ""};
  std::string data;
  try {
    data = kit::ReadFile(clientFile);
  } catch (const std::exception&) {
    throw kit::Error("google OAuth client is not configured: put a client JSON file at " + clientFile);
  }
  try {
    return parseClient(data);
  } catch (const std::exception& e) {
    throw kit::Wrap(clientFile, e);
  }
}

tokenFile Manager::postToken(const kit::Context& ctx, const kit::http::QueryPairs& form, const std::string& previousRefresh) {
  auto [rctx, cancel] = kit::WithTimeout(ctx, requestLimit);
  kit::http::Answer a;
  try {
    a = http.Post(rctx, tokenURL, "application/x-www-form-urlencoded", kit::http::EncodeQuery(form));
  } catch (const std::exception& e) {
    throw kit::Wrap("google token", e);
  }
  auto body = a.ReadAll(tokenAnswerLimit);
  if (a.status >= 300) throw kit::Error("google token: " + shortText(body));
  tokenAnswer ans;
  try {
    ans = kit::FromJSON<tokenAnswer>(body);
  } catch (const std::exception& e) {
    throw kit::Wrap("google token", e);
  }
  if (ans.access_token.empty()) throw kit::Error("google token response had no access_token");
  tokenFile t;
  t.accessToken = ans.access_token;
  t.refreshToken = ans.refresh_token.empty() ? previousRefresh : ans.refresh_token;
  t.expiry = kit::FormatLocalTime(std::chrono::system_clock::now() + std::chrono::seconds(ans.expires_in), true);
  t.scope = ans.scope;
  return t;
}

tokenFile Manager::exchange(const kit::Context& ctx, const Client& c, const std::string& code, const std::string& redirectURI,
                            const std::string& verifier) {
  kit::http::QueryPairs form{{"code", code}, {"client_id", c.id}};
  if (!c.secret.empty()) form.emplace_back("client_secret", c.secret);
  form.insert(form.end(), {{"redirect_uri", redirectURI}, {"grant_type", "authorization_code"}, {"code_verifier", verifier}});
  return postToken(ctx, form, "");
}

tokenFile Manager::refresh(const kit::Context& ctx, const Client& c, const std::string& refreshToken) {
  kit::http::QueryPairs form{{"refresh_token", refreshToken}, {"client_id", c.id}};
  if (!c.secret.empty()) form.emplace_back("client_secret", c.secret);
  form.emplace_back("grant_type", "refresh_token");
  return postToken(ctx, form, refreshToken);
}

std::string Manager::accessToken(const kit::Context& ctx) {
  tokenFile t;
  try {
    t = loadToken();
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::NotFound && !e.cause()) throw kit::Error("google is not connected");
    throw;
  }
  if (!t.accessToken.empty() && expiryOf(t) > std::chrono::system_clock::now() + std::chrono::seconds(60))
    return t.accessToken;
  if (t.refreshToken.empty()) throw kit::Error("google access expired; connect again");
  auto fresh = refresh(ctx, readClient(), t.refreshToken);
  fresh.connectors = t.connectors;
  if (fresh.scope.empty()) fresh.scope = t.scope;
  saveToken(fresh);
  return fresh.accessToken;
}

kit::http::Answer Manager::authorized(const kit::Context& rctx, const std::string& method, const std::string& url,
                                     const std::string& token, const std::string& contentType,
                                     std::optional<std::string> body) {
  kit::http::ClientRequest req;
  req.method = method;
  req.url = url;
  req.headers.Set("Authorization", "Bearer " + token);
  if (body) {
    req.headers.Set("Content-Type", contentType);
    req.body = std::move(body);
  }
  try {
    return http.Do(rctx, req);
  } catch (const std::exception& e) {
    throw kit::Wrap("google", e);
  }
}

void Manager::google(const kit::Context& ctx, const std::string& method, const std::string& url,
                     const std::optional<std::string>& body, std::string* raw) {
  auto token = accessToken(ctx);
  auto [rctx, cancel] = kit::WithTimeout(ctx, requestLimit);
  auto a = authorized(rctx, method, url, token, "application/json", body);
  auto data = a.ReadAll(apiAnswerLimit);
  if (a.status >= 300) throw kit::Error("google " + std::to_string(a.status) + ": " + shortText(data));
  if (raw && !data.empty()) *raw = std::move(data);
}

}  // namespace qorv::connector

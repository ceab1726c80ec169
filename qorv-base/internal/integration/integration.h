#pragma once
// The API integrations (GitHub, GitLab, Cloudflare): the operator's connected accounts, kept in
// one owner-only file, and the relay through which a granted bot calls a service's REST API
// without ever seeing a token.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/http/url.h"
#include "packages/kit/json.h"
#include "packages/kit/task.h"

namespace qorv::integration {

using Time = std::chrono::system_clock::time_point;

inline constexpr std::array<std::string_view, 3> services = {"github", "gitlab", "cloudflare"};
inline constexpr std::string_view defaultGitHubAPI = "https://api.github.com";
inline constexpr std::string_view defaultGitHubWeb = "https://github.com";
inline constexpr std::string_view defaultGitLab = "https://gitlab.com";
inline constexpr std::string_view defaultCloudflareAPI = "https://api.cloudflare.com/client/v4";
inline constexpr std::string_view tokensFile = "api-tokens.json";
// The relay's answer bound; one byte more is read so that a cut can be told.
inline constexpr size_t answerLimit = 131072;

// One connected account as the tokens file keeps it; it never leaves the base.
struct connection {
  std::string id;
  std::string token;
  std::string refreshToken;
  std::optional<Time> expiresAt;
  std::string url;
  std::string account;
  std::string via;
  Time connectedAt = kit::ZeroTime();
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &connection::id), kit::Field("token", &connection::token),
      kit::Field("refreshToken", &connection::refreshToken, kit::OmitEmpty),
      kit::Field("expiresAt", &connection::expiresAt, kit::OmitEmpty), kit::Field("url", &connection::url, kit::OmitEmpty),
      kit::Field("account", &connection::account), kit::Field("via", &connection::via),
      kit::Field("connectedAt", &connection::connectedAt)};
};

struct Account {
  std::string id;
  std::string account;
  std::string url;
  std::string via;
  Time connectedAt = kit::ZeroTime();
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &Account::id), kit::Field("account", &Account::account),
                 kit::Field("url", &Account::url, kit::OmitEmpty), kit::Field("via", &Account::via),
                 kit::Field("connectedAt", &Account::connectedAt)};
};

struct Status {
  std::string name;
  bool connected = false;
  std::vector<Account> accounts;
  std::string account;
  std::string url;
  std::string via;
  std::optional<Time> connectedAt;
  bool deviceFlow = false;
  bool signIn = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Status::name), kit::Field("connected", &Status::connected),
      kit::Field("accounts", &Status::accounts), kit::Field("account", &Status::account, kit::OmitEmpty),
      kit::Field("url", &Status::url, kit::OmitEmpty), kit::Field("via", &Status::via, kit::OmitEmpty),
      kit::Field("connectedAt", &Status::connectedAt, kit::OmitEmpty),
      kit::Field("deviceFlow", &Status::deviceFlow, kit::OmitEmpty), kit::Field("signIn", &Status::signIn, kit::OmitEmpty)};
};

// What a bot gets back from a relayed call.
struct Answer {
  int64_t status = 0;
  std::string body;  // valid JSON, kept as its text
  std::string text;
  bool truncated = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("status", &Answer::status), kit::Field("body", &Answer::body, kit::OmitEmpty, kit::AsJSON),
      kit::Field("text", &Answer::text, kit::OmitEmpty), kit::Field("truncated", &Answer::truncated, kit::OmitEmpty)};
};

// The grant check for bots (the crew service's).
class Grants {
 public:
  virtual ~Grants() = default;
  virtual bool HasGrant(const std::string& crew, const std::string& bot, const std::string& service) = 0;
};

// How to reach the hub: its address and the base's key; ok false without a hub account.
struct HubAccessResult {
  std::string url;
  std::string token;
  bool ok = false;
};
using HubAccess = std::function<HubAccessResult()>;

struct Options {
  std::string dir;
  std::string clientID;
  std::string githubAPI;
  std::string githubWeb;
  std::string gitlab;
  std::string cloudflareAPI;
  std::shared_ptr<kit::http::Client> http;
  HubAccess hub;
  std::shared_ptr<Grants> grants;
  std::function<void(const std::string&)> notify;
};

using AccountMap = std::map<std::string, std::vector<connection>>;

// The GitHub device sign-in as the page sees it.
struct DeviceLogin {
  std::string state;
  std::string url;
  std::string code;
  Time expiresAt = kit::ZeroTime();
  std::string error;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("state", &DeviceLogin::state), kit::Field("url", &DeviceLogin::url, kit::OmitEmpty),
      kit::Field("code", &DeviceLogin::code, kit::OmitEmpty), kit::Field("expiresAt", &DeviceLogin::expiresAt),
      kit::Field("error", &DeviceLogin::error, kit::OmitEmpty)};
};

class Manager {
 public:
  static std::shared_ptr<Manager> Open(Options o);

  std::vector<Status> List(const kit::Context& ctx);
  void Remove(const std::string& service, const std::string& id);
  std::vector<Account> Accounts(const std::string& crew, const std::string& bot, const std::string& service);
  Status Connect(const kit::Context& ctx, const std::string& service, const std::string& token,
                 const std::string& gitlabURL);
  Answer Call(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& service,
              const std::string& account, const std::string& method, const std::string& path, const std::string& body);

  DeviceLogin StartGitHubDevice(const kit::Context& ctx);
  std::optional<DeviceLogin> GitHubDevice();
  void CancelGitHubDevice();
  // A sign-in brokered by the hub; without a hub it says how else to connect.
  std::string BeginSignIn(const kit::Context& ctx, const std::string& service, const std::string& origin,
                          const std::string& page, bool another);
  struct Finished {
    std::string page;
    std::string service;
    Status status;
  };
  // Picks the token up from the hub; page and service are set also when it throws after the
  // sign-in was found (see FinishError).
  Finished FinishSignIn(const kit::Context& ctx, const std::string& state, const std::string& code);
  struct Dropped {
    std::string page;
    std::string service;
  };
  Dropped DropSignIn(const std::string& state);

  // Part of the record the other operations share.
  Status keep(const kit::Context& ctx, const std::string& service, connection c);
  std::string verify(const kit::Context& ctx, const std::string& service, const connection& c);
  struct RawAnswer {
    int status = 0;
    std::string body;
  };
  RawAnswer raw(const kit::Context& ctx, const std::string& service, const std::string& method,
                const std::string& path, const connection& c, const std::optional<std::string>& body);
  // The accounts in the file; broken when it exists but neither layout decodes it.
  AccountMap load(bool* broken = nullptr);
  const Options& options() const { return o_; }

 private:
  explicit Manager(Options o) : o_(std::move(o)) {}
  void save(const AccountMap& m);
  // load, for a change: a file that exists but does not decode is refused, not replaced.
  AccountMap loadForChange();
  void granted(const std::string& crew, const std::string& bot, const std::string& service);
  std::string cloudflareAccount(const kit::Context& ctx, const connection& c);
  std::optional<connection> fresh(const kit::Context& ctx, const std::string& service, const std::string& id);
  connection renew(const kit::Context& ctx, const std::string& service, const std::string& id,
                   const std::string& refreshToken);
  std::optional<connection> account(const std::string& service, const std::string& id);
  std::set<std::string> offered();
  template <class T>
  T hubCall(const kit::Context& ctx, const HubAccessResult& hub, const std::string& method, const std::string& path,
            const std::optional<std::string>& body);
  std::vector<Status> statuses(const AccountMap& m);
  std::string path() const;

  struct deviceRun {
    DeviceLogin view;
    std::function<void()> cancel;
  };
  void waitGitHubDevice(kit::Context ctx, std::shared_ptr<deviceRun> run, std::string deviceCode,
                        std::chrono::seconds interval);
  void endDevice(const std::shared_ptr<deviceRun>& run, const std::string& state, const std::string& error);
  template <class T>
  T githubForm(const kit::Context& ctx, const std::string& path, const kit::http::QueryPairs& form);

  struct pendingSignIn {
    std::string service;
    std::string verifier;
    std::string page;
    Time created;
  };

  Options o_;
  std::mutex renewMu_;  // taken before mu_
  std::mutex mu_;
  std::shared_ptr<deviceRun> device_;
  std::map<std::string, pendingSignIn> signIns_;
  std::optional<std::set<std::string>> offeredSet_;
  Time offeredAt_ = kit::ZeroTime();
  // Last: the pollers end before what they use.
  std::unique_ptr<kit::TaskGroup> tasks_ = std::make_unique<kit::TaskGroup>();
};

// Checks a (trimmed) token's form.
void checkToken(std::string_view token);
// The normalised address of a GitLab ("https://host[:port][/path]").
std::string gitlabAddress(std::string_view text);
// Checks a relayed call's path.
void checkPath(std::string_view path);
// The account a relayed call uses.
connection pick(const std::string& service, const std::vector<connection>& accounts, std::string_view text);
std::string label(const connection& c);
// Cuts the answer to the relay's bound and masks every copy of the token (also a partial copy
// left at the cut).
Answer relayAnswer(int status, std::string body, const std::string& token);
// A failed finish of a sign-in that was found: where to send the operator back to.
struct FinishError : kit::Error {
  FinishError(const std::string& message, std::string page, std::string service)
      : kit::Error(message), page(std::move(page)), service(std::move(service)) {}
  std::string page;
  std::string service;
};
// The PKCE S256 challenge of a verifier.
std::string challenge(std::string_view verifier);
// n random bytes as 2n lower-case hex digits.
std::string randomHex(size_t n);
// "%q is not github, gitlab, or cloudflare" unless the name is one of them.
void checkService(const std::string& service);

}  // namespace qorv::integration

#pragma once
// The sign-in gate: who may use the page and the API from the page listener or the hub tunnel.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "packages/kit/context.h"
#include "qorv-base/internal/auth/nets.h"

namespace qorv::auth {

using TimePoint = std::chrono::system_clock::time_point;

// What the gate keeps of a web session in the store.
struct StoredSession {
  std::string ID;  // SHA-256 of the cookie value; the cookie itself is never stored
  std::string Username;
  std::string CSRF;
  std::string Secret;  // the binding secret of the credentials it was made under
  TimePoint Expires;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual void SaveSession(const StoredSession& s) = 0;
  virtual void DeleteSession(const std::string& id) = 0;
  // The unexpired sessions; the expired ones are removed.
  virtual std::vector<StoredSession> Sessions(TimePoint now) = 0;
};

// A formatted log line without its newline.
using LogFunc = std::function<void(const std::string&)>;

// The hub section of config.json as far as the gate reads it.
struct HubAccount {
  std::string url;
  std::string username;
  std::string key;
};

// What the gate reads of config.json.
struct Settings {
  std::string username;
  std::string passwordHash;
  std::vector<std::string> trustedProxies;
  std::optional<HubAccount> hub;
};

enum class LoginResult { ok, invalid, limited, unavailable };
std::string_view ToString(LoginResult r);

struct LoginAnswer {
  std::string token;
  std::string csrf;
  std::chrono::nanoseconds retryAfter{0};
  LoginResult result = LoginResult::invalid;
};

// How the hub judged a sign-in: accepted, refused as wrong credentials, or failed (the text).
struct HubVerdict {
  enum Kind { accepted, wrongCredentials, failed } kind = failed;
  std::string error;
};
// Checks a user name and password with the hub; the seam that the hub client plugs into.
using HubVerifier = std::function<HubVerdict(const kit::Context&, const HubAccount&, const std::string& login,
                                              const std::string& password)>;

class Gate {
 public:
  // Throws kit::Error for a trusted proxy entry that is neither an address nor a network and
  // for a password hash that is not bcrypt.
  explicit Gate(const Settings& settings);

  // Attaches the store and loads its sessions; throws when the store cannot be read.
  void UseStore(std::shared_ptr<SessionStore> store, LogFunc log);

  LoginAnswer Login(const std::string& username, const std::string& password, const std::string& clientAddress);
  // The user name and CSRF token of a live session.
  std::optional<std::pair<std::string, std::string>> Lookup(const std::string& token);
  void Logout(const std::string& token);
  std::string TunnelCSRF(const std::string& hubSessionTag) const;

  std::string ClientIP(const std::string& remoteAddress, const std::string& forwardedFor) const;
  bool Secure(const std::string& remoteAddress, bool tls, const std::string& forwardedProto) const;
  bool Trusts(const std::string& remoteAddress) const;

  bool Enabled() const { return enabled; }
  bool HubLogin() const { return enabled && hub.has_value(); }
  std::string HubUsername() const { return HubLogin() ? username : std::string(); }

  // Replaceable for tests.
  std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
  HubVerifier verifyWithHub;

 private:
  struct session {
    std::string username;
    std::string csrf;
    TimePoint expires;
  };
  struct failure {
    int count = 0;
    TimePoint next;
  };

  // An attempt let through: its failure is counted before the check runs, so that parallel
  // guesses wait their turn; a success or an unreachable hub takes it back.
  struct attempt {
    std::string client;
    failure before;
    bool had = false;
    std::chrono::nanoseconds delay{0};
  };

  std::string secret() const;
  // The wait when the client must not try now; else the attempt, counted.
  std::variant<std::chrono::nanoseconds, attempt> admit(const std::string& client);
  void succeed(const attempt& a);
  void refund(const attempt& a);
  void endCheck();
  std::optional<std::pair<std::string, std::string>> start(const std::string& user);
  void forgetLocked(const std::string& key);
  void logf(const std::string& line);

  bool enabled = false;
  std::string username;
  std::string hash;
  std::string dummy;
  std::optional<HubAccount> hub;
  NetList trusted;

  mutable std::mutex mu;
  std::map<std::string, session> sessions;
  std::map<std::string, failure> fails;
  int checking = 0;  // password checks running now
  std::shared_ptr<SessionStore> store;
  LogFunc log;
};

std::shared_ptr<Gate> New(const Settings& settings);

// The Set-Cookie value of the sign-in cookie; an empty token gives the clearing cookie.
std::string Cookie(const std::string& token, TimePoint expires, bool secure);

constexpr std::string_view CookieName = "qorv_base_session";
constexpr std::chrono::seconds SessionLifetime{604800};

// Lower-case hex SHA-256 of a text; the session key of a cookie value.
std::string SessionKey(std::string_view token);

}  // namespace qorv::auth

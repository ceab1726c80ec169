#include "qorv-base/internal/auth/gate.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/http/content.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/auth/hub.h"

namespace qorv::auth {

namespace {

// Fixed texts of the program. The binding label must never change: stored sessions are tied
// to it, and a new value would sign everyone out after an update.
constexpr std::string_view bindingLabel = "quorvel-session-v1";   // 18 bytes
constexpr std::string_view tunnelCSRFLabel = "quorvel-csrf";      // 12 bytes
constexpr std::string_view dummyPassword = "quorvel timing dummy password 01";  // 32 bytes
static_assert(bindingLabel.size() == 18 && tunnelCSRFLabel.size() == 12 && dummyPassword.size() == 32);

constexpr int failureTableLimit = 4096;
constexpr std::chrono::seconds maxBackOff{900};
// bcrypt is slow on purpose: a few checks at once keep guessing from taking the machine.
constexpr int maxChecks = 4;
constexpr std::chrono::seconds busyWait{1};

// Every loopback address is the machine itself: one client for the back-off.
std::string backOffKey(const std::string& client) {
  auto ip = ParseIP(client);
  if (!ip) return client;
  static const IP v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  bool v4Loopback = std::all_of(ip->begin(), ip->begin() + 10, [](uint8_t b) { return b == 0; }) && (*ip)[10] == 0xff &&
                    (*ip)[11] == 0xff && (*ip)[12] == 127;
  if (v4Loopback || *ip == v6Loopback) return "loopback";
  return client;
}

std::string sha256Hex(std::string_view data) { return kit::HexEncode(kit::SHA256(data)); }

std::string hmacHex(std::string_view key, std::string_view data) { return kit::HexEncode(kit::HMACSHA256(key, data)); }

std::string randomToken() { return kit::HexEncode(kit::RandomBytes(32)); }

}  // namespace

std::string_view ToString(LoginResult r) {
  switch (r) {
    case LoginResult::ok: return "ok";
    case LoginResult::invalid: return "invalid";
    case LoginResult::limited: return "limited";
    case LoginResult::unavailable: return "unavailable";
  }
  return "invalid";
}

std::string SessionKey(std::string_view token) { return sha256Hex(token); }

Gate::Gate(const Settings& s) {
  trusted = NetList::Parse(s.trustedProxies);
  if (!s.username.empty() && !s.passwordHash.empty()) {
    enabled = true;
    username = s.username;
    hash = s.passwordHash;
    int cost = BcryptCost(hash);
    dummy = HashPasswordAt(dummyPassword, cost);
  } else if (s.hub) {
    enabled = true;
    hub = s.hub;
    username = s.hub->username;
    hash = "hub:" + s.hub->url + ":" + s.hub->key;
    verifyWithHub = VerifyWithHub;
  }
}

std::shared_ptr<Gate> New(const Settings& settings) { return std::make_shared<Gate>(settings); }

std::string Gate::secret() const {
  std::string data(bindingLabel);
  data += hash;
  return sha256Hex(data);
}

void Gate::logf(const std::string& line) {
  if (log) log(line);
}

void Gate::UseStore(std::shared_ptr<SessionStore> st, LogFunc logFn) {
  if (!st) return;
  auto stored = st->Sessions(now());
  std::lock_guard lock(mu);
  store = std::move(st);
  log = logFn ? std::move(logFn) : LogFunc([](const std::string&) {});
  const std::string current = secret();
  for (const auto& s : stored) {
    if (enabled && kit::ConstantTimeEqual(s.Username, username) && kit::ConstantTimeEqual(s.Secret, current)) {
      sessions[s.ID] = session{s.Username, s.CSRF, s.Expires};
      continue;
    }
    try {
      store->DeleteSession(s.ID);
    } catch (const std::exception& e) {
      logf(fmt::format("drop session: {}", e.what()));
    }
  }
}

std::variant<std::chrono::nanoseconds, Gate::attempt> Gate::admit(const std::string& clientAddress) {
  std::lock_guard lock(mu);
  auto client = backOffKey(clientAddress);
  auto t = now();
  auto it = fails.find(client);
  if (it != fails.end() && it->second.next > t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(it->second.next - t);
  }
  if (checking >= maxChecks) return std::chrono::nanoseconds(busyWait);
  checking++;
  if (fails.size() > failureTableLimit) fails.clear();
  attempt a;
  a.client = client;
  if (auto f = fails.find(client); f != fails.end()) {
    a.before = f->second;
    a.had = true;
  }
  auto& f = fails[client];
  int n = f.count;
  std::chrono::nanoseconds delay = std::chrono::seconds(1) * (int64_t(1) << std::min(n, 10));
  if (delay > maxBackOff) delay = maxBackOff;
  f.count = n + 1;
  f.next = t + std::chrono::duration_cast<TimePoint::duration>(delay);
  a.delay = delay;
  return a;
}

void Gate::endCheck() {
  std::lock_guard lock(mu);
  checking--;
}

void Gate::succeed(const attempt& a) {
  std::lock_guard lock(mu);
  fails.erase(a.client);
}

void Gate::refund(const attempt& a) {
  std::lock_guard lock(mu);
  if (a.had) {
    fails[a.client] = a.before;
  } else {
    fails.erase(a.client);
  }
}

std::optional<std::pair<std::string, std::string>> Gate::start(const std::string& user) {
  std::string token, csrf;
  try {
    token = randomToken();
    csrf = randomToken();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto expires = now() + SessionLifetime;
  auto key = SessionKey(token);
  std::lock_guard lock(mu);
  sessions[key] = session{user, csrf, expires};
  if (store) {
    try {
      store->SaveSession(StoredSession{key, user, csrf, secret(), expires});
    } catch (const std::exception& e) {
      logf(fmt::format("keep session: {}", e.what()));
    }
  }
  return std::make_pair(token, csrf);
}

LoginAnswer Gate::Login(const std::string& user, const std::string& password, const std::string& client) {
  LoginAnswer a;
  auto admitted = admit(client);
  if (auto* wait = std::get_if<std::chrono::nanoseconds>(&admitted)) {
    a.result = LoginResult::limited;
    a.retryAfter = *wait;
    return a;
  }
  const auto& try_ = std::get<attempt>(admitted);
  struct release {
    Gate* g;
    ~release() { g->endCheck(); }
  } checked{this};
  bool ok = false;
  std::string sessionUser = user;
  if (hub) {
    HubVerdict v;
    if (verifyWithHub) {
      v = verifyWithHub(kit::Context::Background(), *hub, user, password);
    } else {
      v = {HubVerdict::failed, "the hub is unreachable: no hub client"};
    }
    if (v.kind == HubVerdict::failed) {
      {
        std::lock_guard lock(mu);
        logf(fmt::format("hub login: {}", v.error));
      }
      refund(try_);
      a.result = LoginResult::unavailable;
      return a;
    }
    ok = v.kind == HubVerdict::accepted;
    sessionUser = username;
  } else if (enabled) {
    bool nameOK = kit::ConstantTimeEqual(user, username);
    bool passOK = CompareHashAndPassword(nameOK ? hash : dummy, password);
    ok = nameOK && passOK;
  }
  if (ok) {
    succeed(try_);
    auto made = start(sessionUser);
    if (!made) return a;  // invalid, no wait: the random source failed
    a.result = LoginResult::ok;
    a.token = made->first;
    a.csrf = made->second;
    return a;
  }
  a.result = LoginResult::invalid;
  a.retryAfter = try_.delay;
  return a;
}

std::optional<std::pair<std::string, std::string>> Gate::Lookup(const std::string& token) {
  if (token.empty()) return std::nullopt;
  auto key = SessionKey(token);
  std::lock_guard lock(mu);
  auto it = sessions.find(key);
  if (it == sessions.end()) return std::nullopt;
  if (now() < it->second.expires) return std::make_pair(it->second.username, it->second.csrf);
  forgetLocked(key);
  return std::nullopt;
}

void Gate::Logout(const std::string& token) {
  if (token.empty()) return;
  auto key = SessionKey(token);
  std::lock_guard lock(mu);
  forgetLocked(key);
}

void Gate::forgetLocked(const std::string& key) {
  sessions.erase(key);
  if (!store) return;
  try {
    store->DeleteSession(key);
  } catch (const std::exception& e) {
    logf(fmt::format("forget session: {}", e.what()));
  }
}

std::string Gate::TunnelCSRF(const std::string& tag) const {
  std::string data(tunnelCSRFLabel);
  data += tag;
  return hmacHex(secret(), data);
}

bool Gate::Trusts(const std::string& remote) const {
  auto ip = ParseIP(HostOnly(remote));
  return ip && trusted.contains(*ip);
}

std::string Gate::ClientIP(const std::string& remote, const std::string& forwardedFor) const {
  if (Trusts(remote) && !kit::TrimSpace(forwardedFor).empty()) {
    auto comma = forwardedFor.rfind(',');
    auto last = kit::TrimSpace(comma == std::string::npos ? std::string_view(forwardedFor)
                                                          : std::string_view(forwardedFor).substr(comma + 1));
    if (!last.empty()) return std::string(last);
  }
  return HostOnly(remote);
}

bool Gate::Secure(const std::string& remote, bool tls, const std::string& forwardedProto) const {
  if (tls) return true;
  return Trusts(remote) && kit::http::EqualFold(kit::TrimSpace(forwardedProto), "https");
}

std::string Cookie(const std::string& token, TimePoint expires, bool secure) {
  std::string c = fmt::format("{}={}; Path=/", CookieName, token);
  if (token.empty()) {
    c += "; Expires=" + kit::http::FormatHTTPDate(0) + "; Max-Age=0";
  } else {
    c += "; Expires=" + kit::http::FormatHTTPDate(std::chrono::system_clock::to_time_t(expires));
  }
  c += "; HttpOnly";
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

}  // namespace qorv::auth

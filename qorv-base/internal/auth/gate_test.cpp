#include "qorv-base/internal/auth/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "packages/kit/error.h"
#include "qorv-base/internal/auth/bcrypt.h"

namespace qorv::auth {
namespace {

using namespace std::chrono_literals;

// One hash for the whole file: bcrypt is slow on purpose.
const std::string& hashOf(const std::string& pw) {
  static std::map<std::string, std::string> memo;
  auto& h = memo[pw];
  if (h.empty()) h = HashPasswordAt(pw, 4);
  return h;
}

Settings login(const std::string& user, const std::string& hash, std::optional<HubAccount> hub = std::nullopt) {
  Settings s;
  s.username = user;
  s.passwordHash = hash;
  s.hub = std::move(hub);
  return s;
}
Settings hubOnly(HubAccount hub) {
  Settings s;
  s.hub = std::move(hub);
  return s;
}
Settings proxies(std::vector<std::string> nets) {
  Settings s;
  s.trustedProxies = std::move(nets);
  return s;
}

struct FakeStore : SessionStore {
  std::map<std::string, StoredSession> rows;
  std::vector<std::string> deleted;
  bool failWrites = false;
  void SaveSession(const StoredSession& s) override {
    if (failWrites) throw kit::Error("disk full");
    rows[s.ID] = s;
  }
  void DeleteSession(const std::string& id) override {
    if (failWrites) throw kit::Error("disk full");
    deleted.push_back(id);
    rows.erase(id);
  }
  std::vector<StoredSession> Sessions(TimePoint now) override {
    std::vector<StoredSession> out;
    for (auto it = rows.begin(); it != rows.end();) {
      if (it->second.Expires > now) {
        out.push_back(it->second);
        ++it;
      } else {
        it = rows.erase(it);
      }
    }
    return out;
  }
};

struct Clock {
  TimePoint t = TimePoint{} + 1000000h;
  std::function<TimePoint()> fn() {
    return [this] { return t; };
  }
};

std::shared_ptr<Gate> localGate(Clock& clock, const std::string& pw = "secret") {
  auto g = New(login("ops", hashOf(pw)));
  g->now = clock.fn();
  return g;
}

TEST(Gate, ModesFollowTheSettings) {
  HubAccount hub{"https://hub.example", "hubuser", "devkey"};
  auto off = New(Settings{});
  EXPECT_FALSE(off->Enabled());
  EXPECT_FALSE(off->HubLogin());

  auto local = New(login("ops", hashOf("secret"), hub));
  EXPECT_TRUE(local->Enabled());
  EXPECT_FALSE(local->HubLogin()) << "a local login wins over the hub section";
  EXPECT_EQ(local->HubUsername(), "");

  auto viaHub = New(hubOnly(hub));
  EXPECT_TRUE(viaHub->Enabled());
  EXPECT_TRUE(viaHub->HubLogin());
  EXPECT_EQ(viaHub->HubUsername(), "hubuser");

  EXPECT_THROW(New(login("ops", "plain")), kit::Error);
  try {
    New(proxies({"10.0.0.1", "proxy.lan"}));
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "trusted proxy \"proxy.lan\" is not an IP or CIDR");
  }
}

TEST(Gate, FromSettings) {
  Settings f;
  f.hub = HubAccount{"https://hub.example", "hubuser", "k"};
  EXPECT_TRUE(New(f)->HubLogin());
  f.username = "ops";
  f.passwordHash = hashOf("secret");
  f.trustedProxies = {"10.0.0.1"};
  auto g = New(f);
  EXPECT_FALSE(g->HubLogin());
  EXPECT_TRUE(g->Trusts("10.0.0.1:80"));
  EXPECT_EQ(g->Login("ops", "secret", "x").result, LoginResult::ok);
}

TEST(Gate, LocalSignInMakesASessionUntilLogoutOrExpiry) {
  Clock clock;
  auto g = localGate(clock);
  auto a = g->Login("ops", "secret", "127.0.0.1");
  ASSERT_EQ(a.result, LoginResult::ok);
  EXPECT_EQ(a.token.size(), 64u);
  EXPECT_EQ(a.csrf.size(), 64u);
  EXPECT_EQ(a.retryAfter, 0ns);
  auto who = g->Lookup(a.token);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->first, "ops");
  EXPECT_EQ(who->second, a.csrf);
  EXPECT_FALSE(g->Lookup(""));
  EXPECT_FALSE(g->Lookup(SessionKey(a.token))) << "the stored key is not a token";

  clock.t += SessionLifetime - 1s;
  EXPECT_TRUE(g->Lookup(a.token)) << "use does not extend a session, but it lives 7 days";
  clock.t += 1s;
  EXPECT_FALSE(g->Lookup(a.token));

  auto b = g->Login("ops", "secret", "127.0.0.1");
  g->Logout(b.token);
  EXPECT_FALSE(g->Lookup(b.token));
}

TEST(Gate, WrongCredentialsBackOffPerClient) {
  Clock clock;
  auto g = localGate(clock);
  // 1 s doubling per failure, 1024 s capped at 900 s from the eleventh on.
  std::vector<std::chrono::seconds> want = {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s, 900s, 900s};
  for (size_t i = 0; i < want.size(); i++) {
    auto a = g->Login(i % 2 ? "ops" : "nobody", "wrong", "10.0.0.9");
    ASSERT_EQ(a.result, LoginResult::invalid) << i;
    EXPECT_EQ(a.retryAfter, want[i]) << i;
    EXPECT_TRUE(a.token.empty());
    clock.t += want[i] - 1s;
    auto early = g->Login("ops", "secret", "10.0.0.9");
    EXPECT_EQ(early.result, LoginResult::limited) << "inside the window even the right password waits";
    EXPECT_EQ(early.retryAfter, 1s);
    clock.t += 1s;
  }
  EXPECT_EQ(g->Login("ops", "wrong", "10.0.0.10").retryAfter, 1s) << "another client has its own count";
  EXPECT_EQ(g->Login("ops", "secret", "10.0.0.9").result, LoginResult::ok);
  EXPECT_EQ(g->Login("ops", "wrong", "10.0.0.9").retryAfter, 1s) << "a success clears the count";
}

TEST(Gate, FailureTableIsEmptiedPastItsLimit) {
  Clock clock;
  auto g = localGate(clock);
  // Raise one client's count first, then fill the table past 4096 addresses.
  g->Login("ops", "x", "victim");
  clock.t += 1s;
  EXPECT_EQ(g->Login("ops", "x", "victim").retryAfter, 2s);
  for (int i = 0; i < 4096; i++) g->Login("", "", "c" + std::to_string(i));
  clock.t += 10s;
  EXPECT_EQ(g->Login("ops", "x", "victim").retryAfter, 1s);
}

TEST(Gate, StoredSessionsSurviveOnlyWithTheSameCredentials) {
  Clock clock;
  auto store = std::make_shared<FakeStore>();
  auto first = localGate(clock);
  first->UseStore(store, nullptr);
  auto a = first->Login("ops", "secret", "127.0.0.1");
  ASSERT_EQ(a.result, LoginResult::ok);
  ASSERT_EQ(store->rows.size(), 1u);
  const auto& row = store->rows.begin()->second;
  EXPECT_EQ(row.ID, SessionKey(a.token));
  EXPECT_EQ(row.Username, "ops");
  EXPECT_EQ(row.CSRF, a.csrf);
  EXPECT_EQ(row.Secret.size(), 64u);
  EXPECT_EQ(row.Expires, clock.t + SessionLifetime);

  // A restart with the same login takes the session over.
  auto again = localGate(clock);
  again->UseStore(store, nullptr);
  ASSERT_TRUE(again->Lookup(a.token));
  EXPECT_EQ(again->Lookup(a.token)->second, a.csrf);

  // A new password drops it, although it has not expired.
  auto changed = localGate(clock, "new password");
  changed->UseStore(store, nullptr);
  EXPECT_FALSE(changed->Lookup(a.token));
  EXPECT_TRUE(store->rows.empty());
}

TEST(Gate, UseStoreDropsWhatItCannotTake) {
  Clock clock;
  auto g = localGate(clock);
  auto store = std::make_shared<FakeStore>();
  g->UseStore(store, nullptr);
  auto mine = g->Login("ops", "secret", "127.0.0.1");
  StoredSession other = store->rows.begin()->second;
  other.ID = std::string(64, 'a');
  other.Username = "someone";
  store->rows[other.ID] = other;

  auto restarted = localGate(clock);
  restarted->UseStore(store, nullptr);
  EXPECT_TRUE(restarted->Lookup(mine.token));
  EXPECT_EQ(store->rows.count(other.ID), 0u);

  auto disabled = New(Settings{});
  disabled->UseStore(store, nullptr);
  EXPECT_TRUE(store->rows.empty()) << "without a login every stored session goes";
}

TEST(Gate, StoreFailuresAreLoggedNotFatal) {
  Clock clock;
  auto g = localGate(clock);
  auto store = std::make_shared<FakeStore>();
  std::vector<std::string> lines;
  g->UseStore(store, [&](const std::string& l) { lines.push_back(l); });
  store->failWrites = true;
  auto a = g->Login("ops", "secret", "127.0.0.1");
  ASSERT_EQ(a.result, LoginResult::ok);
  EXPECT_TRUE(g->Lookup(a.token));
  g->Logout(a.token);
  EXPECT_FALSE(g->Lookup(a.token));
  EXPECT_EQ(lines, (std::vector<std::string>{"keep session: disk full", "forget session: disk full"}));
}

TEST(Gate, ExpiredLookupForgetsInTheStore) {
  Clock clock;
  auto g = localGate(clock);
  auto store = std::make_shared<FakeStore>();
  g->UseStore(store, nullptr);
  auto a = g->Login("ops", "secret", "127.0.0.1");
  clock.t += SessionLifetime;
  EXPECT_FALSE(g->Lookup(a.token));
  EXPECT_EQ(store->deleted, std::vector<std::string>{SessionKey(a.token)});
}

TEST(Gate, HubModeAsksTheHub) {
  Clock clock;
  HubAccount hub{"https://hub.example", "hubuser", "devkey"};
  auto g = New(hubOnly(hub));
  g->now = clock.fn();
  std::vector<std::string> lines;
  g->UseStore(std::make_shared<FakeStore>(), [&](const std::string& l) { lines.push_back(l); });
  HubVerdict next;
  g->verifyWithHub = [&](const kit::Context&, const HubAccount& h, const std::string& login, const std::string&) {
    EXPECT_EQ(h.key, "devkey");
    EXPECT_EQ(login, "me@example.com");
    return next;
  };
  next = {HubVerdict::accepted, ""};
  auto a = g->Login("me@example.com", "pw", "1.2.3.4");
  ASSERT_EQ(a.result, LoginResult::ok);
  EXPECT_EQ(g->Lookup(a.token)->first, "hubuser") << "the session is the hub account's";

  next = {HubVerdict::failed, "the hub no longer knows this base's device key; run qorv-base login"};
  auto b = g->Login("me@example.com", "pw", "1.2.3.4");
  EXPECT_EQ(b.result, LoginResult::unavailable);
  EXPECT_EQ(lines.back(), "hub login: the hub no longer knows this base's device key; run qorv-base login");

  next = {HubVerdict::wrongCredentials, "wrong username or password"};
  EXPECT_EQ(g->Login("me@example.com", "pw", "1.2.3.4").retryAfter, 1s) << "unavailable counted nothing";
}

TEST(Gate, TunnelCSRFIsBoundToTheHubRegistration) {
  auto a = New(hubOnly(HubAccount{"https://hub.example", "u", "k1"}));
  auto b = New(hubOnly(HubAccount{"https://hub.example", "u", "k2"}));
  EXPECT_EQ(a->TunnelCSRF("tag").size(), 64u);
  EXPECT_EQ(a->TunnelCSRF("tag"), a->TunnelCSRF("tag"));
  EXPECT_NE(a->TunnelCSRF("tag"), a->TunnelCSRF("other"));
  EXPECT_NE(a->TunnelCSRF("tag"), b->TunnelCSRF("tag"));
  EXPECT_EQ(a->TunnelCSRF("").size(), 64u);
}

TEST(Gate, ProxiesDecideWhichHeadersCount) {
  auto g = New(proxies({"10.0.0.1", "192.168.0.0/16", "::ffff:172.16.0.1", "fd00::/8"}));
  struct Case {
    std::string remote, forwardedFor, forwardedProto;
    std::string client;
    bool secure;
  } cases[] = {
      {"10.0.0.1:5000", "1.1.1.1, 2.2.2.2", "https", "2.2.2.2", true},
      {"10.0.0.2:5000", "1.1.1.1", "https", "10.0.0.2", false},
      {"192.168.44.3:1", " 3.3.3.3 ", " HTTPS ", "3.3.3.3", true},
      {"172.16.0.1:80", "4.4.4.4", "http", "4.4.4.4", false},
      {"[fd00::5]:443", "5.5.5.5,", "https", "fd00::5", true},
      {"[::ffff:10.0.0.1]:9", "6.6.6.6", "", "6.6.6.6", false},
      {"10.0.0.1:5000", "   ", "", "10.0.0.1", false},
      {"127.0.0.1:1", "7.7.7.7", "https", "127.0.0.1", false},
      {"@", "8.8.8.8", "https", "@", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g->ClientIP(c.remote, c.forwardedFor), c.client) << c.remote;
    EXPECT_EQ(g->Secure(c.remote, false, c.forwardedProto), c.secure) << c.remote;
    EXPECT_TRUE(g->Secure(c.remote, true, "")) << c.remote;
  }
  EXPECT_TRUE(g->Trusts("10.0.0.1:1"));
  EXPECT_FALSE(g->Trusts("10.0.0.11:1"));
  EXPECT_TRUE(g->Trusts("172.16.0.1:1")) << "a mapped IPv4 entry trusts the IPv4 address";
}

TEST(Gate, Cookies) {
  auto exp = TimePoint{} + std::chrono::seconds(1136214245);  // 2006-01-02 15:04:05 UTC
  EXPECT_EQ(Cookie("abc", exp, false),
            "qorv_base_session=abc; Path=/; Expires=Mon, 02 Jan 2006 15:04:05 GMT; HttpOnly; SameSite=Lax");
  EXPECT_EQ(Cookie("abc", exp, true),
            "qorv_base_session=abc; Path=/; Expires=Mon, 02 Jan 2006 15:04:05 GMT; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(Cookie("", exp, false),
            "qorv_base_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace qorv::auth

namespace qorv::auth {
namespace {

// Parallel guesses: the check and the count are one step, so only one guess of a window runs.
TEST(Gate, ParallelGuessesAfterAWindowAreCheckedOnce) {
  Clock clock;
  auto g = localGate(clock);
  ASSERT_EQ(g->Login("ops", "wrong", "10.0.0.9").result, LoginResult::invalid);
  clock.t += 1s;  // the window has ended
  std::atomic<int> invalid = 0, limited = 0;
  std::vector<std::thread> guessers;
  for (int i = 0; i < 50; i++) {
    guessers.emplace_back([&] {
      auto r = g->Login("ops", "wrong", "10.0.0.9").result;
      (r == LoginResult::invalid ? invalid : limited)++;
    });
  }
  for (auto& t : guessers) t.join();
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(limited, 49);
}

TEST(Gate, EveryLoopbackAddressIsOneClient) {
  Clock clock;
  auto g = localGate(clock);
  EXPECT_EQ(g->Login("ops", "wrong", "127.0.0.1").retryAfter, 1s);
  for (const char* other : {"127.0.0.2", "127.1.2.3", "::1", "::ffff:127.9.9.9"}) {
    EXPECT_EQ(g->Login("ops", "secret", other).result, LoginResult::limited) << other;
  }
  clock.t += 1s;
  EXPECT_EQ(g->Login("ops", "wrong", "127.44.0.1").retryAfter, 2s) << "the count goes on";
  EXPECT_EQ(g->Login("ops", "wrong", "10.0.0.1").retryAfter, 1s) << "another machine counts apart";
}

// Only a few checks run at once; the others are turned away, not queued behind them.
TEST(Gate, OnlyAFewChecksRunAtOnce) {
  HubAccount hub{"https://hub.example", "hubuser", "devkey"};
  auto g = New(hubOnly(hub));
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool open = false;
  g->verifyWithHub = [&](const kit::Context&, const HubAccount&, const std::string&, const std::string&) {
    std::unique_lock l(mu);
    inside++;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
    return HubVerdict{HubVerdict::wrongCredentials, ""};
  };
  std::vector<std::thread> held;
  for (int i = 0; i < 4; i++) held.emplace_back([&, i] { g->Login("u", "p", "10.0.1." + std::to_string(i)); });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return inside == 4; });
  }
  auto busy = g->Login("u", "p", "10.0.2.1");
  EXPECT_EQ(busy.result, LoginResult::limited);
  EXPECT_EQ(busy.retryAfter, 1s);
  {
    std::lock_guard l(mu);
    open = true;
  }
  cv.notify_all();
  for (auto& t : held) t.join();
  EXPECT_EQ(g->Login("u", "p", "10.0.2.1").result, LoginResult::invalid) << "a free slot checks again";
}

}  // namespace
}  // namespace qorv::auth

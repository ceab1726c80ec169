#include <gtest/gtest.h>

#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/testing_test.h"

namespace qorv::server {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Call;
using testing::serve;

const std::string& opsHash() {
  static const std::string h = auth::HashPasswordAt("pass word", 4);
  return h;
}

struct Page {
  std::shared_ptr<Server> server = New(nullptr, nullptr, nullptr);
  std::shared_ptr<auth::Gate> gate;
  kit::http::Handler h;
  kit::http::Handler socket;

  explicit Page(bool login = true) {
    auth::Settings s;
    if (login) {
      s.username = "ops";
      s.passwordHash = opsHash();
    }
    gate = auth::New(s);
    server->UseGate(gate);
    h = server->pageHandler();
    socket = server->Handler();
  }

  // Signs in through the JSON route: the cookie value and the CSRF token.
  std::pair<std::string, std::string> signIn() {
    auto a = serve(h, {.method = "POST",
                       .target = "/v1/login",
                       .headers = {{"Content-Type", "application/json"}},
                       .body = R"({"username":"ops","password":"pass word"})"});
    EXPECT_EQ(a.status, 200);
    auto c = a.headers.Get("Set-Cookie");
    auto v = c.substr(c.find('=') + 1);
    return {v.substr(0, v.find(';')), std::string(a.json().at("csrfToken").as_string())};
  }
};

std::string cookieOf(const std::string& token) { return "other=1; qorv_base_session=" + token; }

TEST(Gate, WhatPassesWithoutASession) {
  Page p;
  struct Case {
    std::string method, target, accept;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/", "", 200, ""},  // the page's start document is open
      {"GET", "/assets/app.js", "", 404, ""},
      {"GET", "/v1/crews", "", 401, ""},
      {"GET", "/v1/health", "", 401, ""},
      {"GET", "/v1/instance?challenge=00", "", 400, ""},
      {"GET", "/v1/session", "", 200, ""},
      {"HEAD", "/v1/session", "", 401, ""},
      {"GET", "/oauth/other", "text/html", 303, "/login"},
      {"GET", "/oauth/other", "text/event-stream", 401, ""},
      {"POST", "/v1/crews", "", 401, ""},
      {"GET", "/login", "", 200, ""},
      // Paths that look public until they are cleaned or decoded reach no protected handler.
      {"GET", "/assets/../v1/health", "", 301, "/v1/health"},
      {"GET", "/%76%31/health", "", 401, ""},
      {"GET", "/v1%2Fhealth", "", 401, ""},
  };
  for (const auto& c : cases) {
    auto a = serve(p.h, {.method = c.method, .target = c.target, .headers = {{"Accept", c.accept}}});
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.headers.Get("Location"), c.location) << c.target;
    if (c.status == 401) {
      EXPECT_EQ(a.message(), "sign in") << c.target;
    }
  }
}

TEST(Gate, SessionsAndCSRF) {
  Page p;
  auto [token, csrf] = p.signIn();
  auto a = serve(p.h, {.target = "/v1/health", .headers = {{"Cookie", cookieOf(token)}}});
  EXPECT_EQ(a.status, 200);

  auto noToken = serve(p.h, {.method = "POST", .target = "/v1/crews", .headers = {{"Cookie", cookieOf(token)}}});
  EXPECT_EQ(noToken.status, 403);
  EXPECT_EQ(noToken.message(), "missing CSRF token");
  auto wrong = serve(p.h, {.method = "POST",
                           .target = "/v1/crews",
                           .headers = {{"Cookie", cookieOf(token)}, {"X-CSRF-Token", std::string(64, '0')}}});
  EXPECT_EQ(wrong.status, 403);
  auto right = serve(p.h, {.method = "POST",
                           .target = "/v1/crews",
                           .headers = {{"Cookie", cookieOf(token)}, {"X-CSRF-Token", csrf}}});
  EXPECT_EQ(right.status, 503) << "through the gate to the route";

  auto s = serve(p.h, {.target = "/v1/session", .headers = {{"Cookie", cookieOf(token)}}}).json();
  EXPECT_EQ(s.at("login"), true);
  EXPECT_EQ(s.at("authenticated"), true);
  EXPECT_EQ(s.at("username"), "ops");
  EXPECT_EQ(s.at("csrfToken").as_string(), csrf);
  EXPECT_EQ(s.at("viaHub"), false);
  EXPECT_EQ(s.at("hubLogin"), false);

  EXPECT_EQ(serve(p.h, {.target = "/login", .headers = {{"Cookie", cookieOf(token)}}}).status, 303);

  auto out = serve(p.h, {.method = "POST",
                         .target = "/v1/logout",
                         .headers = {{"Cookie", cookieOf(token)}, {"X-CSRF-Token", csrf}, {"Accept", "application/json"}}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\"ok\":true}\n");
  EXPECT_NE(out.headers.Get("Set-Cookie").find("qorv_base_session=; Path=/;"), std::string::npos);
  EXPECT_NE(out.headers.Get("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(serve(p.h, {.target = "/v1/health", .headers = {{"Cookie", cookieOf(token)}}}).status, 401);
  auto gone = serve(p.h, {.target = "/v1/session", .headers = {{"Cookie", cookieOf(token)}}}).json();
  EXPECT_EQ(gone, boost::json::parse(R"({"login":true,"authenticated":false,"hubLogin":false})"));
}

TEST(Gate, FormSignInAndItsErrors) {
  Page p;
  auto form = [&](const std::string& body) {
    return serve(p.h, {.method = "POST",
                       .target = "/v1/login",
                       .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                       .body = body,
                       .remote = "127.0.0.1:4000"});
  };
  auto bad = form("username=ops&password=nope");
  EXPECT_EQ(bad.status, 303);
  EXPECT_EQ(bad.headers.Get("Location"), "/login?error=invalid");
  auto limited = form("username=ops&password=pass+word");
  EXPECT_EQ(limited.status, 303);
  EXPECT_EQ(limited.headers.Get("Location"), "/login?error=limited&retry=1");
  EXPECT_EQ(limited.headers.Get("Retry-After"), "1");

  auto json = serve(p.h, {.method = "POST",
                          .target = "/v1/login",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = R"({"username":"ops","password":"x"})",
                          .remote = "127.0.0.1:4000"});
  EXPECT_EQ(json.status, 429);
  EXPECT_EQ(json.headers.Get("Retry-After"), "1");
  EXPECT_EQ(json.json(), boost::json::parse(R"({"message":"too many attempts","retryAfter":1})"));

  // Another machine is not held back (every loopback address is this one); its right password
  // signs in with a form.
  auto ok = serve(p.h, {.method = "POST",
                        .target = "/v1/login",
                        .body = "password=pass+word&username=ops&username=other",
                        .remote = "10.1.2.3:4000"});
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.headers.Get("Location"), "/");
  EXPECT_NE(ok.headers.Get("Set-Cookie").find("; HttpOnly; SameSite=Lax"), std::string::npos);

  struct Case {
    std::string contentType, body;
    int status;
    std::string message;
  } cases[] = {
      {"application/json", R"({"username":"ops","password":"x","extra":1})", 400, "invalid login"},
      {"application/json", "", 400, "invalid login"},
      {"application/json", R"({"username":"ops","password":")" + std::string(70000, 'x') + "\"}", 400, "invalid login"},
      {"application/json", R"({"username":"ops","password":"x"})", 401, "invalid username or password"},
  };
  int n = 10;
  for (const auto& c : cases) {
    auto a = serve(p.h, {.method = "POST",
                         .target = "/v1/login",
                         .headers = {{"Content-Type", c.contentType}},
                         .body = c.body,
                         .remote = "10.0.0." + std::to_string(n++) + ":1"});
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(a.message(), c.message);
  }
}

TEST(Gate, LoginPageTexts) {
  Page p;
  struct Case {
    std::string query, line;
  } cases[] = {
      {"", ""},
      {"?error=invalid", "That username or password is wrong."},
      {"?error=limited&retry=12", "Too many attempts. Wait 12 seconds and try again."},
      {"?error=limited", "Too many attempts. Wait  seconds and try again."},
      {"?error=limited&retry=%3Cb%3E", "Too many attempts. Wait &lt;b&gt; seconds and try again."},
      {"?error=unavailable", "The hub could not be reached to check the password. Try again."},
      {"?error=other", ""},
  };
  for (const auto& c : cases) {
    auto a = serve(p.h, {.target = "/login" + c.query});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.headers.Get("Referrer-Policy"), "no-referrer");
    EXPECT_NE(a.headers.Get("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    if (c.line.empty()) {
      EXPECT_EQ(a.body.find("class=\"error\""), std::string::npos) << c.query;
    } else {
      EXPECT_NE(a.body.find("<p class=\"error\">" + c.line + "</p>"), std::string::npos) << c.query;
    }
  }
}

TEST(Gate, WithoutALogin) {
  Page p(false);
  auto saved = currentIdentity;
  currentIdentity = [] { return vantrel::Identity{"alice", "/home/alice"}; };
  auto s = serve(p.h, {.target = "/v1/session"});
  currentIdentity = saved;
  EXPECT_EQ(s.json(), boost::json::parse(R"({"login":false,"authenticated":true,"username":"alice","home":"/home/alice"})"));
  EXPECT_NE(s.body.find("\"login\":false"), std::string::npos) << "the installer looks for this text";

  auto login = serve(p.h, {.method = "POST", .target = "/v1/login", .body = "username=a&password=b"});
  EXPECT_EQ(login.status, 404);
  EXPECT_EQ(login.message(), "login is not configured");
  EXPECT_EQ(serve(p.h, {.target = "/login"}).headers.Get("Location"), "/");
  EXPECT_EQ(serve(p.h, {.target = "/v1/health"}).status, 200);

  // Writes from other sites are refused, the page's own and tools without Origin pass.
  auto foreign = serve(p.h, {.method = "POST", .target = "/v1/crews", .headers = {{"Origin", "https://evil.example"}}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.message(), "cross-site request refused");
  auto rebound = serve(p.h, {.method = "DELETE",
                             .target = "/v1/connectors/gmail",
                             .headers = {{"Origin", "http://evil.example:3970"}},
                             .host = "evil.example:3970"});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(serve(p.h, {.method = "POST", .target = "/v1/crews", .headers = {{"Origin", "http://127.0.0.1:3970"}}}).status,
            503);
  EXPECT_EQ(serve(p.h, {.method = "POST", .target = "/v1/crews"}).status, 503);
  // The local socket has no such guard: the command line sends what it likes.
  EXPECT_EQ(serve(p.socket, {.method = "POST",
                             .target = "/v1/crews",
                             .headers = {{"Origin", "https://evil.example"}},
                             .network = "unix"})
                .status,
            503);
}

TEST(Gate, ThroughTheHubTunnel) {
  auto s = New(nullptr, nullptr, nullptr);
  auth::Settings settings;
  settings.hub = auth::HubAccount{"https://hub.example", "hubuser", "devkey"};
  auto gate = auth::New(settings);
  s->UseGate(gate);
  s->UsePublicURL("https://base.example/");
  // The tunnel's chain as it builds it: its mark first, then the page's wrappers.
  auto page = s->pageHandler();
  std::string origin;
  kit::http::Handler tunnel = [&](kit::http::Request& r, kit::http::Response& w) {
    markHubRequest(r, HubRequest{"hubuser", r.headers.Get("X-Qorv-Session"), "https"});
    origin = s->origin(r);
    page(r, w);
  };
  auto session = serve(tunnel, {.target = "/v1/session", .headers = {{"X-Qorv-Session", "tag1"}}, .host = "me.hub.example"});
  EXPECT_EQ(session.json().at("username"), "hubuser");
  EXPECT_EQ(session.json().at("viaHub"), true);
  EXPECT_EQ(session.json().at("hubLogin"), true);
  EXPECT_EQ(session.json().at("csrfToken").as_string(), gate->TunnelCSRF("tag1"));
  EXPECT_EQ(origin, "https://me.hub.example") << "the hub's scheme and host, not publicURL";
  EXPECT_EQ(serve(tunnel, {.target = "/v1/health", .headers = {{"X-Qorv-Session", ""}}}).status, 200);

  auto noToken = serve(tunnel, {.method = "POST", .target = "/v1/logout", .headers = {{"X-Qorv-Session", "tag1"}}});
  EXPECT_EQ(noToken.status, 403);
  auto out = serve(tunnel, {.method = "POST",
                            .target = "/v1/logout",
                            .headers = {{"X-Qorv-Session", "tag1"},
                                        {"X-CSRF-Token", gate->TunnelCSRF("tag1")},
                                        {"Accept", "application/json"}}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.json(), boost::json::parse(R"({"ok":true,"redirect":"/__qorv/logout"})"));
  EXPECT_FALSE(out.headers.Has("Set-Cookie")) << "the base keeps no session for hub visitors";
  auto form = serve(tunnel, {.method = "POST",
                             .target = "/v1/logout",
                             .headers = {{"X-Qorv-Session", "t"}, {"X-CSRF-Token", gate->TunnelCSRF("t")}}});
  EXPECT_EQ(form.status, 303);
  EXPECT_EQ(form.headers.Get("Location"), "/__qorv/logout");

  auto hubLoginPage = serve(s->pageHandler(), {.target = "/login"});
  EXPECT_NE(hubLoginPage.body.find("Use your Quorvel account."), std::string::npos);
}

TEST(Gate, WebMarkAndOrigin) {
  auto s = New(nullptr, nullptr, nullptr);
  auth::Settings settings;
  settings.trustedProxies = {"10.0.0.1"};
  s->UseGate(auth::New(settings));
  bool sawWeb = false;
  std::string origin, back;
  kit::http::Handler probe = [&](kit::http::Request& r, kit::http::Response&) {
    sawWeb = fromWeb(r);
    origin = s->origin(r);
    back = s->returnTo(r);
  };
  auto page = [&](Call c) {
    kit::http::Handler h = [&](kit::http::Request& r, kit::http::Response& w) {
      markWebRequest(r);
      probe(r, w);
    };
    serve(h, c);
  };
  page({.headers = {{"X-Forwarded-Host", " pub.example, other"}, {"X-Forwarded-Proto", "https"}},
        .remote = "10.0.0.1:5"});
  EXPECT_TRUE(sawWeb);
  EXPECT_EQ(origin, "https://pub.example");
  EXPECT_EQ(back, "https://pub.example");
  page({.headers = {{"X-Forwarded-Host", "pub.example"}, {"X-Forwarded-Proto", "https"}}, .remote = "10.0.0.2:5"});
  EXPECT_EQ(origin, "http://127.0.0.1:3970");
  serve(probe, {.remote = "/run/qorv.sock", .network = "unix"});
  EXPECT_FALSE(sawWeb);
  EXPECT_EQ(back, "");
  s->UsePublicURL("https://base.example/");
  page({});
  EXPECT_EQ(origin, "https://base.example");
}

// Without a login, reads too are answered only to requests that name the listener itself: a
// foreign name rebound to 127.0.0.1 learns nothing.
TEST(Gate, WithoutALoginOnlyTheListenersOwnHostIsAnswered) {
  Page p(false);
  auto page = p.server->pageHandler("3970");
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:3970", 200}, {"localhost:3970", 200}, {"LOCALHOST:3970", 200}, {"[::1]:3970", 200},
      {"127.0.0.2:3970", 200}, {"attacker.com:3970", 403}, {"attacker.com", 403}, {"127.0.0.1:3971", 403},
      {"127.0.0.1", 403},      {"", 403},                  {"[::1]", 403},         {"127.0.0.1:3970:1", 403},
  };
  for (auto& c : cases) {
    auto a = serve(page, {.target = "/v1/session", .host = c.host});
    EXPECT_EQ(a.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(a.message(), "unknown host") << c.host;
      EXPECT_EQ(a.body.find("home"), std::string::npos);
    }
  }
  EXPECT_EQ(serve(p.server->pageHandler("80"), {.target = "/v1/session", .host = "localhost"}).status, 200);
}

// A hostile page posting to the login route is refused before the back-off counts the guess.
TEST(Gate, CrossSiteLoginIsRefusedBeforeItCounts) {
  Page p;
  for (int i = 0; i < 3; i++) {
    for (auto& h : std::vector<std::pair<std::string, std::string>>{{"Origin", "https://evil.example"},
                                                                    {"Referer", "https://evil.example/x"}}) {
      auto a = serve(p.h, {.method = "POST", .target = "/v1/login", .headers = {h}, .body = "username=ops&password=no"});
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.message(), "cross-site request refused");
    }
  }
  auto own = serve(p.h, {.method = "POST",
                         .target = "/v1/login",
                         .headers = {{"Origin", "http://127.0.0.1:3970"}, {"Content-Type", "application/json"}},
                         .body = R"({"username":"ops","password":"pass word"})"});
  EXPECT_EQ(own.status, 200) << own.body;
}

}  // namespace
}  // namespace qorv::server

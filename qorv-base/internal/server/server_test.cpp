#include "qorv-base/internal/server/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "packages/kit/error.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/testing_test.h"

namespace qorv::server {
namespace {

using testing::Call;
using testing::serve;

struct FakePinger : Pinger {
  std::string error;
  void Ping(const kit::Context&) override {
    if (!error.empty()) throw kit::Error(error);
  }
};

TEST(RouteTable, EveryAnswerSaysNosniffIncludingTheTablesOwn) {
  auto s = New(nullptr, nullptr, nullptr);
  auto h = s->Handler();
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {
      {"GET", "/v1/health", 200},
      {"GET", "/v1/nothing", 404},
      {"GET", "/oauth/nothing", 404},
      {"POST", "/nothing/here", 405},
      {"PUT", "/v1/health", 405},
      {"GET", "/v1/crews", 503},
      {"HEAD", "/v1/crews", 503},
  };
  for (const auto& c : cases) {
    auto a = serve(h, {.method = c.method, .target = c.target});
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.headers.Get("X-Content-Type-Options"), "nosniff") << c.method << " " << c.target;
  }
  auto a = serve(h, {.method = "POST", .target = "/nothing/here"});
  EXPECT_NE(a.headers.Get("Allow").find("GET"), std::string::npos);
  EXPECT_NE(a.headers.Get("Allow").find("HEAD"), std::string::npos);
  auto nf = serve(h, {.target = "/v1/nothing"});
  EXPECT_EQ(nf.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(nf.body, "{\"message\":\"not found\"}\n");
}

TEST(RouteTable, MissingManagersAnswer503) {
  auto h = New(nullptr, nullptr, nullptr)->Handler();
  struct Case {
    std::string method, target, message;
  } cases[] = {
      {"GET", "/v1/connectors", "connectors are not configured"},
      {"POST", "/v1/connectors/gmail", "connectors are not configured"},
      {"DELETE", "/v1/connectors/gdrive", "connectors are not configured"},
      {"POST", "/v1/crews/main/agents/core/connectors/gmail", "connectors are not configured"},
      {"DELETE", "/v1/crews/main/agents/core/connectors/gmail", "connectors are not configured"},
      {"POST", "/v1/crews/main/messages", "the crew engine is not available"},
      {"GET", "/v1/events", "the crew engine is not available"},
  };
  for (const auto& c : cases) {
    auto a = serve(h, {.method = c.method, .target = c.target});
    EXPECT_EQ(a.status, 503) << c.target;
    EXPECT_EQ(a.message(), c.message) << c.target;
  }
}

TEST(RouteTable, HealthReportsTheRunner) {
  auto p = std::make_shared<FakePinger>();
  auto withRunner = New(nullptr, p, nullptr)->Handler();
  EXPECT_EQ(serve(withRunner, {.target = "/v1/health"}).body, "{\"qorvBase\":\"ok\",\"vantrel\":\"ok\"}\n");
  p->error = "vantrel daemon is not responding: connection refused";
  // The last answer stands for a millisecond.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto a = serve(withRunner, {.target = "/v1/health"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json().at("vantrel").as_string(), p->error);
  auto none = New(nullptr, nullptr, nullptr)->Handler();
  EXPECT_EQ(serve(none, {.target = "/v1/health"}).json().at("vantrel").as_string(), "unknown");
}

TEST(RouteTable, PageProof) {
  auto s = New(nullptr, nullptr, nullptr);
  s->UsePageKey(std::string(64, 'k'));
  auto h = s->Handler();
  struct Case {
    size_t bytes;
    bool ok;
  } cases[] = {{15, false}, {16, true}, {64, true}, {65, false}, {0, false}};
  for (const auto& c : cases) {
    auto a = serve(h, {.target = "/v1/instance?challenge=" + std::string(c.bytes * 2, 'a')});
    if (c.ok) {
      EXPECT_EQ(a.status, 200) << c.bytes;
      EXPECT_EQ(a.json().at("proof").as_string().size(), 64u);
    } else {
      EXPECT_EQ(a.status, 400) << c.bytes;
      EXPECT_EQ(a.message(), "no proof for that challenge");
    }
  }
  auto first = serve(h, {.target = "/v1/instance?challenge=" + std::string(32, 'a')});
  auto twice = serve(h, {.target = "/v1/instance?challenge=" + std::string(32, 'a') + "&challenge=zz"});
  EXPECT_EQ(first.body, twice.body) << "only the first challenge counts";
  EXPECT_EQ(serve(h, {.target = "/v1/instance?challenge=" + std::string(32, 'g')}).status, 400);
  s->UsePageKey("");
  EXPECT_EQ(serve(s->Handler(), {.target = "/v1/instance?challenge=" + std::string(32, 'a')}).status, 400);
}

TEST(RouteTable, EachCallGivesItsOwnTable) {
  auto s = New(nullptr, nullptr, nullptr);
  auto a = s->Handler();
  kit::http::Handler b = s->Handler();
  kit::http::Handler wrapped = [b](kit::http::Request& r, kit::http::Response& w) {
    w.Header().Set("X-Wrapped", "1");
    b(r, w);
  };
  EXPECT_EQ(serve(wrapped, {.target = "/v1/health"}).headers.Get("X-Wrapped"), "1");
  auto plain = serve(a, {.target = "/v1/health"});
  EXPECT_FALSE(plain.headers.Has("X-Wrapped"));
  EXPECT_EQ(plain.body, serve(wrapped, {.target = "/v1/health"}).body);
}

struct NewCrew {
  std::string name;
  std::string cwd;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &NewCrew::name), kit::Field("cwd", &NewCrew::cwd)};
};

TEST(Json, AnswersAreCompactWithOneNewline) {
  kit::http::ResponseRecorder rec;
  writeJSON(rec.w, 201, std::map<std::string, std::string>{{"z", "<b>&"}, {"a", "1"}});
  rec.w.Finish();
  EXPECT_EQ(rec.status, 201);
  EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(rec.body, "{\"a\":\"1\",\"z\":\"\\u003cb\\u003e\\u0026\"}\n");
}

TEST(Json, StrictBodies) {
  struct Case {
    std::string body;
    bool allowEmpty;
    bool ok;
    std::string name;
  } cases[] = {
      {R"({"name":"a","cwd":"/x"})", false, true, "a"},
      {R"({"NAME":"b"})", false, true, "b"},
      {R"({"name":"a","extra":1})", false, false, ""},
      {R"({"name":1})", false, false, ""},
      {R"({"name":"c"} trailing text is not read)", false, true, "c"},
      {R"({"name":"d")", false, false, ""},
      {"[]", false, false, ""},
      {"", false, false, ""},
      {"  \n", false, false, ""},
      {"", true, true, ""},
      {"null", false, true, ""},
  };
  for (const auto& c : cases) {
    NewCrew in;
    bool ok = true;
    try {
      decodeBody(c.body, in, c.allowEmpty);
    } catch (const kit::Error& e) {
      ok = false;
      EXPECT_STREQ(e.what(), "invalid JSON");
    }
    EXPECT_EQ(ok, c.ok) << c.body;
    if (ok) {
      EXPECT_EQ(in.name, c.name) << c.body;
    }
  }
}

TEST(Json, BodyLimitIsExact) {
  // A whole object of exactly the limit is read; one byte longer is cut and refused.
  const size_t limit = 1000;
  auto bodyOf = [](size_t size) {
    std::string head = "{\"name\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  for (auto [size, ok] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
    kit::http::Handler h = [&](kit::http::Request& r, kit::http::Response& w) {
      NewCrew in;
      if (!decodeLimited(w, r, in, limit)) return;
      writeJSON(w, 200, std::map<std::string, size_t>{{"length", in.name.size()}});
    };
    auto a = serve(h, {.method = "POST", .target = "/", .body = bodyOf(size)});
    EXPECT_EQ(a.status, ok ? 200 : 400) << size;
    if (!ok) {
      EXPECT_EQ(a.body, "{\"message\":\"invalid JSON\"}\n");
    }
  }
}

TEST(Json, ErrorsPickTheirStatus) {
  kit::http::ResponseRecorder rec;
  writeError(rec.w, kit::Error("crew \"x\" already exists"));
  rec.w.Finish();
  EXPECT_EQ(rec.status, 409);
  EXPECT_EQ(rec.body, "{\"message\":\"crew \\\"x\\\" already exists\"}\n");
}

}  // namespace
}  // namespace qorv::server

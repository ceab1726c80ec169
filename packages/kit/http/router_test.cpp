#include "packages/kit/http/router.h"

#include <gtest/gtest.h>

#include "packages/kit/error.h"

namespace kit::http {
namespace {

Router withPatterns(const std::vector<std::string>& patterns) {
  Router r;
  for (const auto& p : patterns) {
    r.Handle(p, [p](Request&, Response& w) { w.Write(p); });
  }
  return r;
}

TEST(Router, PicksTheMostSpecificPattern) {
  Router r = withPatterns({
      "GET /",
      "GET /v1/crews",
      "POST /v1/crews",
      "GET /v1/crews/{crew}",
      "DELETE /v1/crews/{crew}",
      "GET /v1/crews/{crew}/agents/{agent}/desktop",
      "GET /v1/crews/{crew}/agents/{agent}/desktop/{$}",
      "GET /v1/crews/{crew}/agents/{agent}/desktop/novnc/{file...}",
      "POST /v1/integrations/{name}/sign-in",
      "POST /v1/integrations/github/device",
      "GET /v1/integrations/github/device",
  });
  struct Case {
    std::string method, path, query;
    std::string pattern;  // "" when no handler runs
    std::vector<std::pair<std::string, std::string>> values;
    int status = 0;
    std::string allowOrLocation;
  };
  std::vector<Case> cases = {
      {"GET", "/v1/crews", "", "GET /v1/crews", {}, 0, ""},
      {"HEAD", "/v1/crews", "", "GET /v1/crews", {}, 0, ""},
      {"POST", "/v1/crews", "", "POST /v1/crews", {}, 0, ""},
      {"PUT", "/v1/crews", "", "", {}, 405, "GET, HEAD, POST"},
      {"PATCH", "/nowhere", "", "", {}, 405, "GET, HEAD"},
      {"GET", "/nowhere", "", "GET /", {}, 0, ""},
      {"GET", "/v1/crews/main", "", "GET /v1/crews/{crew}", {{"crew", "main"}}, 0, ""},
      {"DELETE", "/v1/crews/main", "", "DELETE /v1/crews/{crew}", {{"crew", "main"}}, 0, ""},
      {"GET", "/v1/crews/a%2Fb%20c", "", "GET /v1/crews/{crew}", {{"crew", "a/b c"}}, 0, ""},
      {"GET", "/v1/crews/a/b/c", "", "GET /", {}, 0, ""},
      {"GET", "/v1/crews/m/agents/core/desktop", "", "GET /v1/crews/{crew}/agents/{agent}/desktop",
       {{"crew", "m"}, {"agent", "core"}}, 0, ""},
      {"GET", "/v1/crews/m/agents/core/desktop/", "", "GET /v1/crews/{crew}/agents/{agent}/desktop/{$}",
       {{"crew", "m"}, {"agent", "core"}}, 0, ""},
      {"GET", "/v1/crews/m/agents/core/desktop/novnc/core/rfb.js", "",
       "GET /v1/crews/{crew}/agents/{agent}/desktop/novnc/{file...}",
       {{"crew", "m"}, {"agent", "core"}, {"file", "core/rfb.js"}}, 0, ""},
      {"GET", "/v1/crews/m/agents/core/desktop/novnc/", "", "GET /v1/crews/{crew}/agents/{agent}/desktop/novnc/{file...}",
       {{"crew", "m"}, {"agent", "core"}, {"file", ""}}, 0, ""},
      {"GET", "/v1/crews/m/agents/core/desktop/other", "", "GET /", {}, 0, ""},
      {"POST", "/v1/integrations/github/device", "", "POST /v1/integrations/github/device", {}, 0, ""},
      {"POST", "/v1/integrations/gitlab/sign-in", "", "POST /v1/integrations/{name}/sign-in", {{"name", "gitlab"}}, 0, ""},
      {"DELETE", "/v1/integrations/github/device", "", "", {}, 405, "GET, HEAD, POST"},
      {"GET", "/v1//crews", "", "", {}, 301, "/v1/crews"},
      {"GET", "/v1/crews/../health", "x=1", "", {}, 301, "/v1/health?x=1"},
      {"GET", "/v1/./crews/", "", "", {}, 301, "/v1/crews/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = r.Find(c.method, c.path, c.query);
    EXPECT_EQ(m.pattern, c.pattern);
    EXPECT_EQ(m.handler != nullptr, !c.pattern.empty());
    EXPECT_EQ(m.values, c.values);
    EXPECT_EQ(m.status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(m.allow, c.allowOrLocation);
    }
    if (c.status == 301) {
      EXPECT_EQ(m.location, c.allowOrLocation);
    }
  }
}

TEST(Router, PatternsWithoutMethodAndSubtrees) {
  Router r = withPatterns({"/static/", "POST /static/upload", "GET /exact"});
  struct Case {
    std::string method, path, pattern;
    int status;
    std::string extra;
  };
  std::vector<Case> cases = {
      {"GET", "/static/app.js", "/static/", 0, ""},
      {"PUT", "/static/upload", "/static/", 0, ""},
      {"POST", "/static/upload", "POST /static/upload", 0, ""},
      {"GET", "/static", "", 301, "/static/"},
      {"GET", "/exact/", "", 404, ""},
      {"POST", "/exact", "", 405, "GET, HEAD"},
      {"GET", "/other", "", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = r.Find(c.method, c.path);
    EXPECT_EQ(m.pattern, c.pattern);
    EXPECT_EQ(m.status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(m.allow, c.extra);
    }
    if (c.status == 301) {
      EXPECT_EQ(m.location, c.extra);
    }
  }
}

TEST(Router, RefusesConflictingAndMalformedPatterns) {
  struct Case {
    std::vector<std::string> patterns;  // the last one is refused
  };
  std::vector<Case> cases = {
      {{"GET /a/{x}", "GET /a/{y}"}},
      {{"GET /a/{x}/b", "GET /a/b/{y}"}},
      {{"GET /", "/v1/any"}},
      {{"GET /a/", "GET /a/{rest...}"}},
      {{"POST /a", "POST /a"}},
      {{"GET"}},
      {{"GET a/b"}},
      {{"GET /{x}/{x}"}},
      {{"GET /{x...}/b"}},
      {{"GET /a{x}"}},
      {{"GET /{$}/b"}},
      {{"GET /{1x}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns.back());
    Router r;
    for (size_t i = 0; i + 1 < c.patterns.size(); i++) r.Handle(c.patterns[i], [](Request&, Response&) {});
    EXPECT_THROW(r.Handle(c.patterns.back(), [](Request&, Response&) {}), kit::Error);
  }
  // Patterns that only look alike are fine together.
  Router ok;
  for (auto p : {"GET /a/{x}", "GET /a/b", "HEAD /a/b", "POST /a/{x}", "GET /a/{x}/{y...}", "GET /a/{$}", "/b/"}) {
    EXPECT_NO_THROW(ok.Handle(p, [](Request&, Response&) {})) << p;
  }
}

TEST(Router, AnswersNotFoundAndMethodNotAllowedLikeGo) {
  Router r = withPatterns({"GET /v1/crews"});
  struct Case {
    std::string method, path;
    int status;
    std::string body, allow;
  };
  std::vector<Case> cases = {
      {"GET", "/v1/crews", 200, "GET /v1/crews", ""},
      {"GET", "/v1/nothing", 404, "404 page not found\n", ""},
      {"DELETE", "/v1/crews", 405, "Method Not Allowed\n", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ResponseRecorder rec;
    Request q;
    q.method = c.method;
    q.path = c.path;
    r(q, rec.w);
    rec.w.Finish();
    EXPECT_EQ(rec.status, c.status);
    EXPECT_EQ(rec.body, c.body);
    EXPECT_EQ(rec.headers.Get("Allow"), c.allow);
    if (c.status != 200) {
      EXPECT_EQ(rec.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(CleanPath, ResolvesDotsAndSlashes) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},          {"/", "/"},         {"a/b", "/a/b"},      {"//a//b//", "/a/b/"},
      {"/a/./b/", "/a/b/"}, {"/a/../../b", "/b"}, {"/a/b/..", "/a"},   {"/..", "/"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace kit::http

#include <gtest/gtest.h>

#include <regex>

#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/testing_test.h"

namespace qorv::server {
namespace {

using testing::serve;

const ui::File tree[] = {
    {"README.md", "a note"},
    {"dist/assets/index-abc123.js", "console.log(1)"},
    {"dist/favicon-32.png", "\x89PNG\r\n\x1a\n...."},
    {"dist/index.html", "<!doctype html><title>qorv-base</title>"},
};

kit::http::Handler withTree(std::span<const ui::File> files) {
  auto s = New(nullptr, nullptr, nullptr);
  s->pages = files;
  return s->Handler();
}

constexpr const char* policy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; frame-ancestors 'none'";

TEST(PageFiles, AddressesGetTheStartDocumentFilesThemselvesAndMissingFilesText) {
  auto h = withTree(tree);
  struct Case {
    std::string target;
    int status;
    std::string body, cache;
  } cases[] = {
      {"/", 200, "<!doctype html><title>qorv-base</title>", "no-cache"},
      {"/settings/general", 200, "<!doctype html><title>qorv-base</title>", "no-cache"},
      {"/work/main/core", 200, "<!doctype html><title>qorv-base</title>", "no-cache"},
      {"/assets", 200, "<!doctype html><title>qorv-base</title>", "no-cache"},
      {"/assets/", 200, "<!doctype html><title>qorv-base</title>", "no-cache"},
      {"/assets/index-abc123.js", 200, "console.log(1)", "public, max-age=31536000, immutable"},
      {"/favicon-32.png", 200, "\x89PNG\r\n\x1a\n....", "no-cache"},
      {"/assets/index-gone.js", 404, "404 page not found\n", ""},
      {"/assets/nothing", 404, "404 page not found\n", ""},
      {"/nothing.png", 404, "404 page not found\n", ""},
      {"/README.md", 404, "404 page not found\n", ""},
      {"/index.html", 200, "<!doctype html><title>qorv-base</title>", "no-cache"},
  };
  for (const auto& c : cases) {
    auto a = serve(h, {.target = c.target});
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    if (!c.cache.empty()) {
      EXPECT_EQ(a.headers.Get("Cache-Control"), c.cache) << c.target;
    }
    EXPECT_EQ(a.headers.Get("X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_FALSE(a.headers.Has("Last-Modified")) << c.target;
    bool start = c.body.starts_with("<!doctype");
    EXPECT_EQ(a.headers.Get("Content-Security-Policy"), start ? policy : "") << c.target;
    EXPECT_EQ(a.headers.Get("Referrer-Policy"), start ? "same-origin" : "") << c.target;
  }
  EXPECT_EQ(serve(h, {.target = "/"}).headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(serve(h, {.target = "/assets/index-abc123.js"}).headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(serve(h, {.target = "/favicon-32.png"}).headers.Get("Content-Type"), "image/png");
}

TEST(PageFiles, APIAddressesNeverGetThePageAndOtherMethodsAre405) {
  auto h = withTree(tree);
  for (auto t : {"/v1/nothing", "/oauth/nothing", "/v1/assets/index-abc123.js"}) {
    auto a = serve(h, {.target = t});
    EXPECT_EQ(a.status, 404) << t;
    EXPECT_EQ(a.body, "{\"message\":\"not found\"}\n") << t;
  }
  EXPECT_EQ(serve(h, {.method = "POST", .target = "/settings/general"}).status, 405);
  auto head = serve(h, {.method = "HEAD", .target = "/assets/index-abc123.js"});
  EXPECT_EQ(head.status, 200);
}

TEST(PageFiles, ByteRangesOfAFile) {
  auto h = withTree(tree);
  auto a = serve(h, {.target = "/assets/index-abc123.js", .headers = {{"Range", "bytes=0-6"}}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "console");
  EXPECT_EQ(a.headers.Get("Content-Range"), "bytes 0-6/14");
  auto tail = serve(h, {.target = "/assets/index-abc123.js", .headers = {{"Range", "bytes=-3"}}});
  EXPECT_EQ(tail.body, "(1)");
  auto off = serve(h, {.target = "/assets/index-abc123.js", .headers = {{"Range", "bytes=99-"}}});
  EXPECT_EQ(off.status, 416);
  EXPECT_EQ(off.headers.Get("Content-Range"), "bytes */14");
}

TEST(PageFiles, WithoutABuiltPageTheAnswerSaysHowToBuildIt) {
  const ui::File bare[] = {{"README.md", "a note"}};
  auto h = withTree(bare);
  for (auto t : {"/", "/work"}) {
    auto a = serve(h, {.target = t});
    EXPECT_EQ(a.status, 503) << t;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, "The qorv-base page is not built. Run `make web` (npm in web/), then rebuild qorv-base.\n");
  }
}

// The build embeds the page under the names the start document and the browsers ask for.
TEST(PageFiles, TheEmbeddedBuildHasThePagesFiles) {
  std::vector<std::string> names;
  for (const auto& f : ui::Files()) names.emplace_back(f.name);
  if (names.size() == 1) GTEST_SKIP() << "built without the page";
  auto has = [&](const std::string& pattern) {
    std::regex re(pattern);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return std::regex_match(n, re); });
  };
  for (auto p : {"dist/index\\.html", "dist/manifest\\.webmanifest", "dist/favicon-16\\.png", "dist/favicon-32\\.png",
                 "dist/favicon-64\\.png", "dist/apple-touch-icon\\.png", "dist/icon-192\\.png", "dist/icon-512\\.png",
                 "dist/maskable-512\\.png", "dist/icon-mac-1024\\.png", "dist/logo\\.png",
                 "dist/assets/index-[A-Za-z0-9_-]+\\.js", "dist/assets/index-[A-Za-z0-9_-]+\\.css",
                 "dist/assets/ShellPage-[A-Za-z0-9_-]+\\.js", "dist/assets/ShellPage-[A-Za-z0-9_-]+\\.css",
                 "dist/assets/fontawesome-webfont-[A-Za-z0-9_-]+\\.woff2", "dist/assets/fontawesome-webfont-[A-Za-z0-9_-]+\\.woff",
                 "dist/assets/fontawesome-webfont-[A-Za-z0-9_-]+\\.ttf", "dist/assets/fontawesome-webfont-[A-Za-z0-9_-]+\\.svg",
                 "dist/assets/fontawesome-webfont-[A-Za-z0-9_-]+\\.eot", "README\\.md"})
    EXPECT_TRUE(has(p)) << p;
  auto index = std::find_if(ui::Files().begin(), ui::Files().end(), [](const ui::File& f) { return f.name == "dist/index.html"; });
  ASSERT_NE(index, ui::Files().end());
  EXPECT_NE(index->data.find("<title>qorv-base</title>"), std::string_view::npos);
  EXPECT_NE(index->data.find("/assets/index-"), std::string_view::npos);
}

}  // namespace
}  // namespace qorv::server

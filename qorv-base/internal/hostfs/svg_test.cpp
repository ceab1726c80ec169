#include "qorv-base/internal/hostfs/svg.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "packages/kit/testing.h"

namespace qorv::hostfs {
namespace {

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& png) {
  auto be = [&](size_t i) {
    return (static_cast<unsigned char>(png[i]) << 24) | (static_cast<unsigned char>(png[i + 1]) << 16) |
           (static_cast<unsigned char>(png[i + 2]) << 8) | static_cast<unsigned char>(png[i + 3]);
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  return {be(16), be(20)};
}

TEST(SVG, SizesFollowTheViewBox) {
  struct Case {
    std::string doc;
    int w, h;
  } cases[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4096 1024"><rect width="10" height="10"/></svg>)", 2048, 512},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle r="4" cx="5" cy="5"/></svg>)", 10, 10},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"></svg>)", 512, 512},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 10"></svg>)", 512, 512},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4097 1"></svg>)", 2048, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pngSize(rasterizeSVG(c.doc)), std::make_pair(c.w, c.h)) << c.doc;
}

TEST(SVG, DocumentsThatAreNotDrawings) {
  struct Case {
    std::string doc;
    bool svg;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE svg [<!ENTITY x \"y\">]><svg/>", true},
      {"<s:SVG xmlns:s=\"http://www.w3.org/2000/svg\">", true},
      {"<html><svg></svg></html>", false},
      {"just text", false},
      {"<!-- never closed", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSVGDocument(c.doc), c.svg) << c.doc;
  EXPECT_EQ(kit::testing::ErrorOf([] { rasterizeSVG("<html/>"); }), "not an SVG document");
  EXPECT_EQ(kit::testing::ErrorOf([] { rasterizeSVG("<svg><g></svg"); }), "could not parse this SVG");
}

// A child that crashes or stalls costs only itself: the preview fails, the caller goes on.
TEST(SVG, AChildThatCrashesOrStallsFailsThePreview) {
  kit::testing::TempDir t("sv");
  std::string path = t.path() + "/d.svg";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", f);
  std::fclose(f);
  auto saved = svgChild;
  struct Restore {
    std::function<kit::proc::Options()>& slot;
    std::function<kit::proc::Options()> saved;
    ~Restore() { slot = saved; }
  } restore{svgChild, saved};
  auto shell = [](std::string script) {
    return [script] {
      kit::proc::Options o;
      o.program = "/bin/sh";
      o.args = {"-c", script};
      return o;
    };
  };
  svgChild = shell("cat >/dev/null; kill -SEGV $$");
  EXPECT_EQ(kit::testing::ErrorOf([&] { renderSVG(kit::Context::Background(), path); }), "could not render this SVG");
  svgChild = shell("cat >/dev/null; printf 'Enot an SVG document'");
  EXPECT_EQ(kit::testing::ErrorOf([&] { renderSVG(kit::Context::Background(), path); }), "not an SVG document");
  // Should the deadline not end it, this outlasts the test's own time limit.
  svgChild = shell("cat >/dev/null; sleep 600");
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::milliseconds(200));
  EXPECT_EQ(kit::testing::ErrorOf([&] { renderSVG(ctx, path); }), "could not render this SVG");
}

}  // namespace
}  // namespace qorv::hostfs

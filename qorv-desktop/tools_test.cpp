#include "qorv-desktop/tools.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <boost/json.hpp>

#include "packages/kit/crypto.h"
#include "packages/kit/testing.h"
#include "qorv-desktop/testing_test.h"

namespace qorv::desktop {
namespace {

using testing::FakeScreen;

std::string textOf(const std::string& result) {
  auto v = boost::json::parse(result);
  return std::string(v.at("content").at(0).at("text").as_string());
}
bool isError(const std::string& result) {
  auto v = boost::json::parse(result);
  return v.as_object().contains("isError") && v.at("isError").as_bool();
}

TEST(Tools, PictureSizeAndPointMapping) {
  struct {
    int w, h, pw, ph;
  } sizes[] = {{1920, 1080, 1280, 720}, {3840, 2160, 1280, 720}, {1920, 1200, 1152, 720},
               {1280, 1024, 900, 720},  {800, 600, 800, 600},    {1, 1, 1, 1}};
  for (auto s : sizes) {
    EXPECT_EQ(PictureSize(s.w, s.h), std::make_pair(s.pw, s.ph)) << s.w << "x" << s.h;
  }
  EXPECT_EQ(ToScreen(640, 360, 1920, 1080), std::make_pair(960, 540));
  EXPECT_EQ(ToScreen(1279, 719, 1920, 1080), std::make_pair(1919, 1079));
  EXPECT_EQ(ToScreen(0, 0, 1920, 1080), std::make_pair(0, 0));
  EXPECT_EQ(ToScreen(799, 599, 800, 600), std::make_pair(799, 599));
  EXPECT_EQ(kit::testing::ErrorOf([] { ToScreen(1280, 0, 1920, 1080); }), "(1280, 0) is outside the 1280\xC3\x97" "720 screenshot");
  EXPECT_EQ(kit::testing::ErrorOf([] { ToScreen(-1, 5, 800, 600); }), "(-1, 5) is outside the 800\xC3\x97" "600 screenshot");
}

TEST(Tools, ArgumentChecks) {
  struct {
    const char* name;
    const char* args;
    const char* want;
  } cases[] = {
      {"screenshot", "{}", ""},
      {"screenshot", R"({"x":1})", "invalid tool arguments"},
      {"click", R"({"x":1,"y":2})", ""},
      {"click", R"({"x":1})", "invalid tool arguments"},
      {"click", R"({"x":1,"y":2,"z":3})", "invalid tool arguments"},
      {"type_text", R"({"text":"hi"})", ""},
      {"type_text", R"({"text":5})", "text is a string"},
      {"type_text", R"({"text":null})", "text is a string"},
      {"type_text", R"({})", "invalid tool arguments"},
      {"press_key", R"({"key":"Return"})", ""},
      {"press_key", R"({"key":"return"})", "unsupported key"},
      {"press_key", R"({"key":13})", "unsupported key"},
      {"press_key", R"({"key":"ctrl+a","x":1})", "invalid tool arguments"},
      {"drag", "{}", "unknown tool"},
  };
  for (auto& c : cases) EXPECT_EQ(CheckArguments(c.name, c.args), c.want) << c.name << " " << c.args;
}

TEST(Tools, ClickTakesWholeNumbersAndMapsThePoint) {
  FakeScreen screen(1920, 1080);
  Tools tools(screen);
  EXPECT_EQ(textOf(tools.Call("click", R"({"x":640,"y":360})")), "OK");
  EXPECT_EQ(textOf(tools.Call("click", R"({"x":10.0,"y":0})")), "OK");
  EXPECT_EQ(textOf(tools.Call("click", R"({"x":2e1,"y":-0})")), "OK");
  for (auto bad : {R"({"x":10.5,"y":0})", R"({"x":"10","y":0})", R"({"x":true,"y":0})", R"({"x":null,"y":0})",
                   R"({"x":1e400,"y":0})", R"({"x":1.5e-3,"y":0})"}) {
    auto r = tools.Call("click", bad);
    EXPECT_TRUE(isError(r)) << bad;
    EXPECT_EQ(textOf(r), "x and y are whole numbers");
  }
  EXPECT_EQ(textOf(tools.Call("click", R"({"x":1280,"y":0})")), "(1280, 0) is outside the 1280\xC3\x97" "720 screenshot");
  // Beyond int64 a whole number is clamped, so it is refused as off the screen rather than wrapped.
  for (auto huge : {R"({"x":18446744073709551616,"y":0})", R"({"x":-1e30,"y":0})"})
    EXPECT_TRUE(textOf(tools.Call("click", huge)).ends_with("720 screenshot")) << huge;
  EXPECT_EQ(screen.log, (std::vector<std::string>{"click 960,540", "click 15,0", "click 30,0"}));
}

TEST(Tools, TypedHistoryRefusesJavascriptAcrossCalls) {
  FakeScreen screen(800, 600);
  Tools tools(screen);
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"java"})")), "OK");
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"script:alert-1"})")), "javascript: addresses are not typed");
  // White space and case do not hide it.
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"JavaScript :x"})")), "javascript: addresses are not typed");
  EXPECT_EQ(textOf(tools.Call("type_text", "{\"text\":\"java\\u3000script:x\"}")), "javascript: addresses are not typed");
  // A click (once the point is mapped) and a key empty the history.
  EXPECT_EQ(textOf(tools.Call("click", R"({"x":1,"y":1})")), "OK");
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"script:ok"})")), "OK");
  tools.Call("type_text", R"({"text":"java"})");
  EXPECT_EQ(textOf(tools.Call("press_key", R"({"key":"Tab"})")), "OK");
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"script:ok"})")), "OK");
  // Only the last 64 code points are kept: "java" typed 70 characters ago no longer counts.
  tools.Call("press_key", R"({"key":"Tab"})");
  tools.Call("type_text", R"({"text":"java"})");
  tools.Call("type_text", "{\"text\":\"" + std::string(64, 'x') + "\"}");
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"script:"})")), "OK");
  // A failed type leaves the history as it was.
  tools.Call("press_key", R"({"key":"Tab"})");
  tools.Call("type_text", R"({"text":"java"})");
  screen.failWith = "boom";
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"x"})")), "boom");
  screen.failWith.clear();
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"script:"})")), "javascript: addresses are not typed");
  // A refused key still empties it.
  screen.failWith = "refused";
  EXPECT_EQ(textOf(tools.Call("press_key", R"({"key":"Tab"})")), "refused");
  screen.failWith.clear();
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":"script:"})")), "OK");
  EXPECT_EQ(textOf(tools.Call("type_text", R"({"text":""})")), "OK");
}

TEST(Tools, ScreenshotIsAScaledPNG) {
  struct {
    int w, h, pw, ph;
  } sizes[] = {{1920, 1080, 1280, 720}, {800, 600, 800, 600}};
  for (auto s : sizes) {
    FakeScreen screen(s.w, s.h);
    Tools tools(screen);
    auto v = boost::json::parse(tools.Call("screenshot", "{}"));
    auto& c = v.at("content").at(0);
    EXPECT_EQ(c.at("type").as_string(), "image");
    EXPECT_EQ(c.at("mimeType").as_string(), "image/png");
    auto png = kit::Base64Decode(std::string(c.at("data").as_string()));
    int w, h, n;
    auto* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, s.pw);
    EXPECT_EQ(h, s.ph);
    // Far from the seam the colours come through unblended.
    EXPECT_EQ(px[(h / 2 * w + 5) * 4 + 0], 255);
    EXPECT_EQ(px[(h / 2 * w + w - 5) * 4 + 2], 255);
    EXPECT_EQ(px[(h / 2 * w + w - 5) * 4 + 0], 0);
    stbi_image_free(px);
  }
}

TEST(Tools, KeyStrokes) {
  using S = std::vector<Stroke>;
  EXPECT_EQ(KeyStrokes("ab\r\nc\td"), (S{{0, u"ab"}, {0x0D, {}}, {0, u"c"}, {0x09, {}}, {0, u"d"}}));
  EXPECT_EQ(KeyStrokes("\n\r"), (S{{0x0D, {}}, {0x0D, {}}}));
  EXPECT_EQ(KeyStrokes(""), S{});
  EXPECT_EQ(KeyStrokes("\xED\x95\x9C\xF0\x9F\x98\x80"), (S{{0, u"\xD55C\xD83D\xDE00"}}));
  EXPECT_EQ(KeyStrokes("a\xFF" "b"), (S{{0, u"a\xFFFD" "b"}}));
  EXPECT_EQ(KeyStrokes("\x01x"), (S{{0, u"\x01x"}}));
}

}  // namespace
}  // namespace qorv::desktop

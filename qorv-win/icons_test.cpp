#include "qorv-win/icons.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <vector>

#include "packages/kit/testing.h"
#include "qorv-win/files.h"

namespace qorvwin {
namespace {

std::string png(int w, int h, int channels, unsigned char fill) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * channels, fill);
  std::string out;
  stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                         &out, w, h, channels, px.data(), w * channels);
  return out;
}

void size(const std::string& p, int& w, int& h) {
  int n;
  ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(p.data()), static_cast<int>(p.size()), &w, &h, &n));
}

TEST(Icons, ScaledPNG) {
  auto icon = readFile(std::string(QORV_WIN_SOURCE) + "/payload/icon.png");
  auto small = scaledPNG(icon, 256);
  int w, h;
  size(small, w, h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  // The centre of the icon is its yellow dot, averaged from whole boxes of it.
  int n;
  auto* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(small.data()), static_cast<int>(small.size()), &w, &h, &n, 3);
  ASSERT_TRUE(px);
  const unsigned char* c = px + (128 * 256 + 128) * 3;
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[1], 196);
  EXPECT_EQ(c[2], 84);
  stbi_image_free(px);

  auto wide = png(40, 20, 4, 7);
  EXPECT_EQ(scaledPNG(wide, 48), wide);
  auto stretched = scaledPNG(wide, 10);
  size(stretched, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 10);
}

TEST(Icons, IcoFromPNG) {
  for (int side : {256, 48, 300}) {
    auto p = png(side, side, 3, 200);
    auto ico = icoFromPNG(p);
    ASSERT_EQ(ico.size(), p.size() + 22);
    unsigned char want = side >= 256 ? 0 : static_cast<unsigned char>(side);
    EXPECT_EQ(static_cast<unsigned char>(ico[6]), want);
    EXPECT_EQ(static_cast<unsigned char>(ico[7]), want);
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_EQ(ico.substr(8, 6), std::string("\0\0\1\0\x20\0", 6));
    uint32_t len = static_cast<unsigned char>(ico[14]) | static_cast<unsigned char>(ico[15]) << 8 |
                   static_cast<unsigned char>(ico[16]) << 16 | static_cast<unsigned char>(ico[17]) << 24;
    EXPECT_EQ(len, p.size());
    EXPECT_EQ(ico.substr(18, 4), std::string("\x16\0\0\0", 4));
    EXPECT_EQ(ico.substr(22), p);
  }
  for (auto f : {+[](std::string_view s) { return scaledPNG(s, 16); }, +[](std::string_view s) { return icoFromPNG(s); }}) {
    EXPECT_EQ(kit::testing::ErrorOf([&] { f("GIF89a not a png"); }), "png: invalid format: not a PNG file");
  }
}

}  // namespace
}  // namespace qorvwin

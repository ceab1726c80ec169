#include "qorv-win/icons.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "packages/kit/error.h"

namespace qorvwin {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

uint32_t be32(std::string_view s, size_t at) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + k])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The width and height from the PNG's header chunk.
void header(std::string_view png, uint32_t& w, uint32_t& h) {
  if (!png.starts_with(kSignature)) throw kit::Error("png: invalid format: not a PNG file", kit::ErrorKind::Invalid);
  if (png.size() < 33 || png.substr(12, 4) != "IHDR" || be32(png, 8) != 13)
    throw kit::Error("png: invalid format: missing IHDR", kit::ErrorKind::Invalid);
  w = be32(png, 16);
  h = be32(png, 20);
}

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

void collect(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

}  // namespace

std::string scaledPNG(std::string_view png, int size) {
  uint32_t hw, hh;
  header(png, hw, hh);
  int w, h, n;
  std::unique_ptr<uint16_t, void (*)(void*)> px(
      stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h, &n, 4),
      stbi_image_free);
  if (!px) throw kit::Error(std::string("png: ") + stbi_failure_reason(), kit::ErrorKind::Invalid);
  if (size >= w && size >= h) return std::string(png);
  const uint16_t* src = px.get();
  std::vector<unsigned char> out(static_cast<size_t>(size) * size * 4);
  bool opaque = true;
  for (int y = 0; y < size; y++) {
    int y0 = static_cast<int>(int64_t(y) * h / size);
    int y1 = std::max(static_cast<int>(int64_t(y + 1) * h / size), y0 + 1);
    for (int x = 0; x < size; x++) {
      int x0 = static_cast<int>(int64_t(x) * w / size);
      int x1 = std::max(static_cast<int>(int64_t(x + 1) * w / size), x0 + 1);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; sy++) {
        for (int sx = x0; sx < x1; sx++) {
          const uint16_t* p = src + (static_cast<size_t>(sy) * w + sx) * 4;
          uint32_t a = p[3];
          // Premultiplied 16-bit channels, as a colour model of straight alpha gives them.
          for (int c = 0; c < 3; c++) sum[c] += uint32_t(p[c]) * a / 0xFFFF;
          sum[3] += a;
        }
      }
      uint64_t count = uint64_t(y1 - y0) * (x1 - x0);
      uint32_t v[4];
      for (int c = 0; c < 4; c++) v[c] = static_cast<uint32_t>(sum[c] / count) >> 8;
      unsigned char* d = &out[(static_cast<size_t>(y) * size + x) * 4];
      // The encoder takes straight alpha.
      uint32_t a = v[3];
      for (int c = 0; c < 3; c++) d[c] = static_cast<unsigned char>(a == 0 ? 0 : a == 255 ? v[c] : std::min<uint32_t>(255, v[c] * 255 / a));
      d[3] = static_cast<unsigned char>(a);
      if (a != 255) opaque = false;
    }
  }
  std::string encoded;
  int ok;
  if (opaque) {
    std::vector<unsigned char> rgb(static_cast<size_t>(size) * size * 3);
    for (size_t i = 0, j = 0; i < out.size(); i += 4, j += 3) {
      rgb[j] = out[i];
      rgb[j + 1] = out[i + 1];
      rgb[j + 2] = out[i + 2];
    }
    ok = stbi_write_png_to_func(collect, &encoded, size, size, 3, rgb.data(), size * 3);
  } else {
    ok = stbi_write_png_to_func(collect, &encoded, size, size, 4, out.data(), size * 4);
  }
  if (!ok) throw kit::Error("png: the scaled icon could not be encoded");
  return encoded;
}

std::string icoFromPNG(std::string_view png) {
  uint32_t w, h;
  header(png, w, h);
  if (w < 1 || h < 1) throw kit::Error("empty image");
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out += static_cast<char>(w >= 256 ? 0 : w);
  out += static_cast<char>(h >= 256 ? 0 : h);
  out += '\0';
  out += '\0';
  put16(out, 1);
  put16(out, 32);
  put32(out, static_cast<uint32_t>(png.size()));
  put32(out, 22);
  out += png;
  return out;
}

}  // namespace qorvwin

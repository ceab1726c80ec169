#include "qorv-desktop/tools.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "qorv-desktop/texts.h"

namespace qorv::desktop {

namespace {

using kit::Field;
using kit::OmitEmpty;
using kit::RawJSON;

struct property {
  std::string type;
  std::vector<std::string> enum_;
  static constexpr auto jsonFields =
      std::tuple{Field("type", &property::type, OmitEmpty), Field("enum", &property::enum_, OmitEmpty)};
};

struct schema {
  std::string type = "object";
  std::map<std::string, property> properties;
  std::vector<std::string> required;
  bool additionalProperties = false;
  static constexpr auto jsonFields =
      std::tuple{Field("type", &schema::type), Field("properties", &schema::properties),
                 Field("required", &schema::required), Field("additionalProperties", &schema::additionalProperties)};
};

struct tool {
  std::string name;
  std::string description;
  schema inputSchema;
  static constexpr auto jsonFields = std::tuple{Field("name", &tool::name), Field("description", &tool::description),
                                                Field("inputSchema", &tool::inputSchema)};
};

struct content {
  static content text_(std::string t) {
    content c;
    c.type = "text";
    c.text = std::move(t);
    return c;
  }
  std::string type;
  std::string text;
  std::string data;
  std::string mimeType;
  static constexpr auto jsonFields =
      std::tuple{Field("type", &content::type), Field("text", &content::text, OmitEmpty),
                 Field("data", &content::data, OmitEmpty), Field("mimeType", &content::mimeType, OmitEmpty)};
};

struct result {
  std::vector<content> content_;
  bool isError = false;
  static constexpr auto jsonFields =
      std::tuple{Field("content", &result::content_), Field("isError", &result::isError, OmitEmpty)};
};

// The arguments of each tool, decoded strictly: a missing member stays empty, an extra one is
// refused, and the values stay raw so their kinds can be checked.
struct noArgs {
  static constexpr auto jsonFields = std::tuple{};
};
struct clickArgs {
  RawJSON x, y;
  static constexpr auto jsonFields = std::tuple{Field("x", &clickArgs::x), Field("y", &clickArgs::y)};
};
struct typeArgs {
  RawJSON text;
  static constexpr auto jsonFields = std::tuple{Field("text", &typeArgs::text)};
};
struct keyArgs {
  RawJSON key;
  static constexpr auto jsonFields = std::tuple{Field("key", &keyArgs::key)};
};

const std::vector<std::string> kKeys = {"Return", "Escape", "Tab", "BackSpace", "ctrl+l", "ctrl+a"};
constexpr size_t kHistory = 64;

const kit::DecodeOptions kStrict{.disallowUnknown = true, .caseInsensitive = false};

template <class T>
bool decodeArgs(const std::string& arguments, T& out) {
  try {
    kit::FromJSONInto(arguments, out, kStrict);
    return true;
  } catch (const kit::Error&) {
    return false;
  }
}

bool isString(const RawJSON& v) { return !v.text.empty() && v.text.front() == '"'; }

std::string stringValue(const RawJSON& v) { return kit::FromJSON<std::string>(v.text); }

// A JSON number with a whole value (10 and 10.0, not 10.5 or "10"); integers beyond int64 are
// clamped to its ends.
bool wholeNumber(const RawJSON& v, int64_t& out) {
  if (v.text.empty() || (v.text.front() != '-' && (v.text.front() < '0' || v.text.front() > '9'))) return false;
  try {
    out = kit::FromJSON<int64_t>(v.text);
    return true;
  } catch (const kit::Error&) {
  }
  double d;
  try {
    d = kit::FromJSON<double>(v.text);
  } catch (const kit::Error&) {
    return false;
  }
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  out = d >= 9.2e18 ? std::numeric_limits<int64_t>::max() : d <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                                                                           : static_cast<int64_t>(d);
  return true;
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto r = kit::DecodeRune(s, i);
    out += r.r;
    i += static_cast<size_t>(r.width);
  }
  return out;
}

void appendUTF16(std::u16string& out, char32_t r) {
  if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
  if (r < 0x10000) {
    out += static_cast<char16_t>(r);
  } else {
    r -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (r >> 10));
    out += static_cast<char16_t>(0xDC00 + (r & 0x3FF));
  }
}

double scaleFor(int w, int h) { return std::min({1.0, 1280.0 / w, 720.0 / h}); }

void collectPNG(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

}  // namespace

std::string ToolList() {
  std::vector<tool> list;
  list.push_back({"screenshot", texts::kScreenshotDescription, {}});
  tool click{"click", texts::kClickDescription, {}};
  property integer;
  integer.type = "integer";
  click.inputSchema.properties = {{"x", integer}, {"y", integer}};
  click.inputSchema.required = {"x", "y"};
  list.push_back(click);
  tool type{"type_text", texts::kTypeTextDescription, {}};
  property string;
  string.type = "string";
  type.inputSchema.properties = {{"text", string}};
  type.inputSchema.required = {"text"};
  list.push_back(type);
  tool key{"press_key", texts::kPressKeyDescription, {}};
  property names;
  names.enum_ = kKeys;
  key.inputSchema.properties = {{"key", names}};
  key.inputSchema.required = {"key"};
  list.push_back(key);
  return kit::ToJSON(list);
}

std::string TextResult(std::string_view text) {
  return kit::ToJSON(result{{content::text_(std::string(text))}});
}

std::string DoneResult() { return TextResult("OK"); }

std::string FailureResult(std::string_view message) {
  return kit::ToJSON(result{{content::text_(std::string(message))}, true});
}

std::string PictureResult(std::string_view png) {
  content c;
  c.type = "image";
  c.data = kit::Base64Encode(png);
  c.mimeType = "image/png";
  return kit::ToJSON(result{{c}});
}

std::string CheckArguments(const std::string& name, const std::string& arguments) {
  if (name == "screenshot") {
    noArgs a;
    return decodeArgs(arguments, a) ? "" : "invalid tool arguments";
  }
  if (name == "click") {
    clickArgs a;
    return decodeArgs(arguments, a) && !a.x.text.empty() && !a.y.text.empty() ? "" : "invalid tool arguments";
  }
  if (name == "type_text") {
    typeArgs a;
    if (!decodeArgs(arguments, a) || a.text.text.empty()) return "invalid tool arguments";
    return isString(a.text) ? "" : "text is a string";
  }
  if (name == "press_key") {
    keyArgs a;
    if (!decodeArgs(arguments, a) || a.key.text.empty()) return "invalid tool arguments";
    if (!isString(a.key)) return "unsupported key";
    auto k = stringValue(a.key);
    return std::find(kKeys.begin(), kKeys.end(), k) != kKeys.end() ? "" : "unsupported key";
  }
  return "unknown tool";
}

std::pair<int, int> PictureSize(int w, int h) {
  double f = scaleFor(w, h);
  int tw = std::max(1, static_cast<int>(w * f + 0.5));
  int th = std::max(1, static_cast<int>(h * f + 0.5));
  return {tw, th};
}

std::pair<int, int> ToScreen(int64_t x, int64_t y, int w, int h) {
  auto [sw, sh] = PictureSize(w, h);
  if (x < 0 || x >= sw || y < 0 || y >= sh)
    throw kit::Error(fmt::format("({}, {}) is outside the {}\xC3\x97{} screenshot", x, y, sw, sh));
  double f = scaleFor(w, h);
  int sx = std::min(static_cast<int>((static_cast<double>(x) + 0.5) / f), w - 1);
  int sy = std::min(static_cast<int>((static_cast<double>(y) + 0.5) / f), h - 1);
  return {sx, sy};
}

Image Scale(const Image& img, int dw, int dh) {
  Image out{dw, dh, std::vector<uint8_t>(static_cast<size_t>(dw) * dh * 4)};
  const int sw = img.width, sh = img.height;
  const double xscale = static_cast<double>(sw) / dw, yscale = static_cast<double>(sh) / dh;
  // Each destination pixel samples the source at its centre from the four nearest pixels.
  auto axis = [](int d, double scale, int last, int& s0, int& s1, double& frac) {
    double s = (d + 0.5) * scale - 0.5;
    s0 = static_cast<int>(s);
    frac = s - s0;
    s1 = s0 + 1;
    if (s < 0) {
      s0 = s1 = 0;
      frac = 0;
    } else if (s1 > last) {
      s0 = s1 = last;
      frac = 1;
    }
  };
  std::vector<int> x0(dw), x1(dw);
  std::vector<double> xf(dw);
  for (int dx = 0; dx < dw; dx++) axis(dx, xscale, sw - 1, x0[dx], x1[dx], xf[dx]);
  for (int dy = 0; dy < dh; dy++) {
    int y0, y1;
    double yf;
    axis(dy, yscale, sh - 1, y0, y1, yf);
    const uint8_t* r0 = &img.rgba[static_cast<size_t>(y0) * sw * 4];
    const uint8_t* r1 = &img.rgba[static_cast<size_t>(y1) * sw * 4];
    uint8_t* d = &out.rgba[static_cast<size_t>(dy) * dw * 4];
    for (int dx = 0; dx < dw; dx++) {
      const uint8_t *a = r0 + x0[dx] * 4, *b = r0 + x1[dx] * 4, *c = r1 + x0[dx] * 4, *e = r1 + x1[dx] * 4;
      double fx = xf[dx];
      for (int k = 0; k < 4; k++) {
        double top = (1 - fx) * a[k] + fx * b[k];
        double bottom = (1 - fx) * c[k] + fx * e[k];
        d[dx * 4 + k] = static_cast<uint8_t>(std::clamp((1 - yf) * top + yf * bottom + 0.5, 0.0, 255.0));
      }
    }
  }
  return out;
}

std::string EncodePNG(const Image& img) {
  std::string png;
  // stb's level is a process-wide setting; every picture here uses the fastest.
  stbi_write_png_compression_level = 1;
  if (!stbi_write_png_to_func(collectPNG, &png, img.width, img.height, 4, img.rgba.data(), img.width * 4))
    throw kit::Error("png: the picture could not be encoded");
  return png;
}

std::vector<Stroke> KeyStrokes(std::string_view text) {
  std::vector<Stroke> out;
  std::u16string run;
  auto endRun = [&] {
    if (!run.empty()) out.push_back({0, std::move(run)});
    run.clear();
  };
  for (size_t i = 0; i < text.size();) {
    auto r = kit::DecodeRune(text, i);
    i += static_cast<size_t>(r.width);
    if (r.r == U'\t') {
      endRun();
      out.push_back({0x09, {}});
    } else if (r.r == U'\n') {
      endRun();
      out.push_back({0x0D, {}});
    } else if (r.r == U'\r') {
      endRun();
      out.push_back({0x0D, {}});
      if (i < text.size() && text[i] == '\n') i++;
    } else {
      appendUTF16(run, r.r);
    }
  }
  endRun();
  return out;
}

std::string Tools::Screenshot() {
  Image img = screen_.Capture();
  auto [tw, th] = PictureSize(img.width, img.height);
  if (tw == img.width && th == img.height) return EncodePNG(img);
  return EncodePNG(Scale(img, tw, th));
}

std::string Tools::Call(const std::string& name, const std::string& arguments) {
  std::lock_guard lock(mu_);
  try {
    return call(name, arguments);
  } catch (const kit::Error& e) {
    return FailureResult(e.what());
  } catch (const std::exception& e) {
    return FailureResult(e.what());
  }
}

std::string Tools::call(const std::string& name, const std::string& arguments) {
  if (auto bad = CheckArguments(name, arguments); !bad.empty()) return FailureResult(bad);
  if (name == "screenshot") return PictureResult(Screenshot());
  if (name == "click") {
    clickArgs a;
    decodeArgs(arguments, a);
    int64_t x, y;
    if (!wholeNumber(a.x, x) || !wholeNumber(a.y, y)) return FailureResult("x and y are whole numbers");
    auto [w, h] = screen_.Size();
    auto [sx, sy] = ToScreen(x, y, w, h);
    typed_.clear();
    screen_.Click(sx, sy);
    return DoneResult();
  }
  if (name == "type_text") {
    typeArgs a;
    decodeArgs(arguments, a);
    std::string text = stringValue(a.text);
    std::u32string added = codePoints(text);
    std::string joined;
    for (char32_t r : typed_ + added)
      if (!kit::IsSpace(r)) kit::AppendUTF8(joined, r);
    if (kit::ToLower(joined).find("javascript:") != std::string::npos)
      return FailureResult("javascript: addresses are not typed");
    screen_.TypeText(text);
    typed_ += added;
    if (typed_.size() > kHistory) typed_.erase(0, typed_.size() - kHistory);
    return DoneResult();
  }
  keyArgs a;
  decodeArgs(arguments, a);
  typed_.clear();
  screen_.Key(stringValue(a.key));
  return DoneResult();
}

}  // namespace qorv::desktop

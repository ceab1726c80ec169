#include "qorv-base/internal/crew/base_files.h"

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/strings.h"

namespace qorv::crew {

namespace {

constexpr size_t maxFiles = 10;
constexpr int64_t maxFile = 25 << 20;
constexpr int64_t maxTotal = 50 << 20;
constexpr size_t maxName = 120;
constexpr size_t maxExtension = 20;

// The length of the UTF-8 sequence at s[i], 0 when it is not valid UTF-8.
size_t runeLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// The longest prefix of at most n bytes that ends at a whole character.
std::string_view cut(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

bool reservedOnWindows(std::string_view name) {
  auto stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up = kit::ToUpperASCII(stem);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

}  // namespace

void CheckBaseFiles(const std::vector<BaseFile>& files) {
  if (files.size() > maxFiles) throw kit::Error(fmt::format("send at most {} files at once", maxFiles));
  int64_t total = 0;
  for (const auto& f : files) {
    if (static_cast<int64_t>(f.data.size()) > maxFile) throw kit::Error(fmt::format("{} is over {} MB", f.name, maxFile >> 20));
    total += static_cast<int64_t>(f.data.size());
  }
  if (total > maxTotal) throw kit::Error(fmt::format("the files come to over {} MB together", maxTotal >> 20));
}

std::string BaseName(const std::string& base) { return "base:" + base; }

namespace {

// Marks that reorder the text around them, so that "\u202etxt.exe" shows as "exe.txt".
bool bidiControl(std::string_view s, size_t i) {
  auto r = kit::DecodeRune(s, i).r;
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string safeFileName(const std::string& sent) {
  std::string s = sent;
  for (auto& c : s) {
    if (c == '\\') c = '/';
  }
  s = s.substr(s.rfind('/') == std::string::npos ? 0 : s.rfind('/') + 1);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = runeLength(s, i);
    auto b = static_cast<unsigned char>(s[i]);
    bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;  // U+0080..U+009F
    if (n == 0 || b < 0x20 || b == 0x7F || c1 || bidiControl(s, i) ||
        std::string_view(":<>\"|?*").find(s[i]) != std::string_view::npos) {
      out += '_';
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  std::string_view v = kit::TrimSpace(out);
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  while (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.remove_suffix(1);
  std::string name(v);
  if (name.size() > maxName) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (!ext.empty() && ext.size() <= maxExtension) name = std::string(cut(name, maxName - ext.size())) + ext;
    else name = std::string(cut(name, maxName));
  }
  if (reservedOnWindows(name)) name = "_" + name;
  return name.empty() ? "file" : name;
}

std::string byteSize(int64_t n) {
  if (n >= 1 << 20) return fmt::format("{:.1f} MB", static_cast<double>(n) / (1 << 20));
  if (n < 1024) return fmt::format("{} bytes", n);
  return fmt::format("{:.0f} KB", static_cast<double>(n) / 1024);
}

std::string inboxStamp(std::chrono::system_clock::time_point t) { return kit::FormatLayout(t, "20060102-150405"); }

std::string saveInbox(const std::string& folder, const std::vector<BaseFile>& files) {
  std::string dir;
  try {
    auto parent = folder.substr(0, folder.rfind('/'));
    kit::MkdirAll(parent, 0700);
    // Making the folder is how it is chosen, so two receivers never share one.
    for (int i = 1;; i++) {
      dir = i == 1 ? folder : folder + "-" + std::to_string(i);
      if (kit::os::Mkdir(dir, 0700) == 0) break;
      if (errno != EEXIST) throw kit::SysError("mkdir", dir, errno);
    }
  } catch (const std::exception& e) {
    throw kit::Wrap("could not keep the files", e);
  }
  std::string listing;
  std::set<std::string> used;
  for (const auto& f : files) {
    std::string name = safeFileName(f.name);
    if (used.count(kit::ToLowerASCII(name))) {
      auto dot = name.rfind('.');
      std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
      std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
      for (int n = 2;; n++) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (!used.count(kit::ToLowerASCII(candidate))) {
          name = candidate;
          break;
        }
      }
    }
    used.insert(kit::ToLowerASCII(name));
    std::string path = dir + "/" + name;
    try {
      kit::WriteFileExclusive(path, f.data, 0600);
    } catch (const std::exception& e) {
      throw kit::Wrap("could not keep " + name, e);
    }
    listing += fmt::format("\n- {} ({})", path, byteSize(static_cast<int64_t>(f.data.size())));
  }
  return listing;
}

}  // namespace qorv::crew

#include "qorv-base/internal/auth/nets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"

namespace qorv::auth {


std::optional<IP> ParseIP(std::string_view text) {
  std::string s(text);
  IP ip{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip[10] = 0xff;
    ip[11] = 0xff;
    for (int i = 0; i < 4; i++) ip[12 + i] = v4[i];
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

NetList NetList::Parse(const std::vector<std::string>& entries) {
  NetList list;
  for (const auto& entry : entries) {
    if (auto ip = ParseIP(entry)) {
      list.nets.push_back({*ip, 128});
      continue;
    }
    auto slash = entry.find('/');
    std::optional<IP> ip;
    int bits = -1;
    if (slash != std::string::npos) {
      std::string_view addr(entry.data(), slash);
      std::string_view len(entry.data() + slash + 1, entry.size() - slash - 1);
      ip = ParseIP(addr);
      bool digits = !len.empty() && len.size() <= 3 && len.find_first_not_of("0123456789") == std::string_view::npos;
      if (ip && digits) {
        std::from_chars(len.data(), len.data() + len.size(), bits);
        bool v4 = addr.find(':') == std::string_view::npos;
        int max = v4 ? 32 : 128;
        if (bits > max) bits = -1;
        else if (v4) bits += 96;
      }
    }
    if (!ip || bits < 0) throw kit::Error(fmt::format("trusted proxy {} is not an IP or CIDR", kit::Quote(entry)));
    // Keep only the network part, as a parsed CIDR does.
    IP masked{};
    for (int i = 0; i < 16; i++) {
      int keep = std::clamp(bits - i * 8, 0, 8);
      masked[i] = (*ip)[i] & static_cast<uint8_t>(0xff00 >> keep);
    }
    list.nets.push_back({masked, bits});
  }
  return list;
}

bool NetList::contains(const IP& ip) const {
  for (const auto& n : nets) {
    bool in = true;
    for (int i = 0; i < 16 && in; i++) {
      int keep = std::clamp(n.bits - i * 8, 0, 8);
      uint8_t mask = static_cast<uint8_t>(0xff00 >> keep);
      in = (ip[i] & mask) == n.ip[i];
    }
    if (in) return true;
  }
  return false;
}

std::string HostOnly(std::string_view a) {
  // The forms of "host:port": "h:p", "[h]:p"; anything else has no port.
  if (!a.empty() && a[0] == '[') {
    auto close = a.find(']');
    if (close != std::string_view::npos && close + 1 < a.size() && a[close + 1] == ':' &&
        a.find(':', close + 2) == std::string_view::npos)
      return std::string(a.substr(1, close - 1));
    return std::string(a);
  }
  auto colon = a.find(':');
  if (colon == std::string_view::npos || a.find(':', colon + 1) != std::string_view::npos) return std::string(a);
  return std::string(a.substr(0, colon));
}

}  // namespace qorv::auth

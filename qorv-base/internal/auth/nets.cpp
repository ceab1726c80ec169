#include "qorv-base/internal/auth/nets.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"

namespace qorv::auth {

namespace {

// Four decimal parts of one to three digits, none with a leading zero, as Linux's inet_pton
// and Go's ParseIP take them (Windows' own parser takes "127.1", hex and octal parts too).
bool parseQuad(std::string_view s, uint8_t out[4]) {
  for (int i = 0; i < 4; i++) {
    size_t end = i < 3 ? s.find('.') : s.size();
    if (end == std::string_view::npos || end == 0 || end > 3 || (end > 1 && s[0] == '0')) return false;
    unsigned v = 0;
    auto r = std::from_chars(s.data(), s.data() + end, v);
    if (r.ec != std::errc() || r.ptr != s.data() + end || v > 255) return false;
    out[i] = uint8_t(v);
    s.remove_prefix(std::min(s.size(), end + 1));
  }
  return true;
}

}  // namespace

std::optional<IP> ParseIP(std::string_view text) {
  IP ip{};
  if (text.find(':') == std::string_view::npos) {
    if (!parseQuad(text, &ip[12])) return std::nullopt;
    ip[10] = 0xff;
    ip[11] = 0xff;
    return ip;
  }
  // Only the plain form: no brackets, port or zone, which Windows' parser would also take; an
  // IPv4 tail as strict as a whole IPv4 address.
  if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
  if (auto tail = text.substr(text.rfind(':') + 1); tail.find('.') != std::string_view::npos) {
    uint8_t quad[4];
    if (!parseQuad(tail, quad)) return std::nullopt;
  }
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v6(std::string(text), ec);
  if (ec) return std::nullopt;
  auto bytes = a.to_bytes();
  std::copy(bytes.begin(), bytes.end(), ip.begin());
  return ip;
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

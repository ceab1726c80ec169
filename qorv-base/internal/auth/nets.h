#pragma once
// Trusted proxy networks and the address texts the gate reads from a request.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::auth {

// An IP address in 16-byte form; IPv4 addresses are held IPv4-mapped.
using IP = std::array<uint8_t, 16>;

// Parses an IPv4 or IPv6 address text (no port, no zone).
std::optional<IP> ParseIP(std::string_view text);

struct Net {
  IP ip;
  int bits;  // prefix length in the 16-byte form
};

class NetList {
 public:
  // Each entry is an IP address (one-address network) or a CIDR network; throws kit::Error
  // "trusted proxy %q is not an IP or CIDR" for anything else.
  static NetList Parse(const std::vector<std::string>& entries);
  bool contains(const IP& ip) const;
  bool empty() const { return nets.empty(); }

  std::vector<Net> nets;
};

// The host part of "host:port" (brackets removed), or the whole text when it has no port.
std::string HostOnly(std::string_view address);

}  // namespace qorv::auth

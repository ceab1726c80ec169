#include "qorv-base/internal/auth/nets.h"

#include <gtest/gtest.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace qorv::auth {
namespace {

TEST(Nets, MembershipOfAddressesAndNetworks) {
  auto list = NetList::Parse({"10.1.2.3", "192.168.0.0/16", "2001:db8::/32", "::1", "10.9.9.9/8"});
  struct Case {
    std::string ip;
    bool in;
  } cases[] = {
      {"10.1.2.3", true},      {"10.1.2.4", true} /* 10.9.9.9/8 is all of 10/8 */,
      {"192.168.255.1", true}, {"192.169.0.1", false},
      {"2001:db8:1::7", true}, {"2001:db9::1", false},
      {"::1", true},           {"::2", false},
      {"::ffff:192.168.1.1", true},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(list.contains(*ip), c.in) << c.ip;
  }
  auto one = NetList::Parse({"10.1.2.3"});
  EXPECT_FALSE(one.contains(*ParseIP("10.1.2.4"))) << "a single address trusts only itself";
}

TEST(Nets, BadEntries) {
  for (std::string bad : {"", "host", "10.0.0.0/33", "::/129", "10.0.0.1/", "10.0.0.1/x", "1.2.3.4:80"}) {
    EXPECT_THROW(NetList::Parse({bad}), kit::Error) << bad;
  }
}

// Windows' own parser takes forms that Linux refuses; both systems must read addresses alike.
TEST(Nets, OnlyPlainAddressTexts) {
  struct Case {
    std::string text;
    std::string bytes;  // hex of the 16-byte form, "" when refused
  } cases[] = {
      {"0.0.0.0", "00000000000000000000ffff00000000"},
      {"255.255.255.255", "00000000000000000000ffffffffffff"},
      {"10.0.200.9", "00000000000000000000ffff0a00c809"},
      {"::", "00000000000000000000000000000000"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"::FFFF:1.2.3.4", "00000000000000000000ffff01020304"},
      {"2001:db8::1", "20010db8000000000000000000000001"},
      {"127.1", ""}, {"0x7f.0.0.1", ""}, {"010.0.0.1", ""}, {"1.2.3.256", ""}, {"1.2.3.4.5", ""},
      {"1.2.3.", ""}, {"1..2.3", ""}, {" 1.2.3.4", ""}, {"1.2.3.4 ", ""}, {"1.2.3.4:80", ""},
      {"[::1]", ""}, {"[::1]:80", ""}, {"fe80::1%eth0", ""}, {"fe80::1%1", ""}, {"::ffff:01.2.3.4", ""},
      {"1:2:3:4:5:6:7:8:9", ""}, {"1::2::3", ""}, {"12345::", ""}, {"", ""}, {"localhost", ""},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.text);
    std::string got;
    if (ip) got = kit::HexEncode(std::string(ip->begin(), ip->end()));
    EXPECT_EQ(got, c.bytes) << c.text;
  }
}

TEST(Nets, HostOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"1.2.3.4:80", "1.2.3.4"}, {"[::1]:80", "::1"}, {"::1", "::1"}, {"host", "host"},
      {"localhost:1", "localhost"}, {"[::1]", "[::1]"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostOnly(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qorv::auth

#include "qorv-base/internal/auth/nets.h"

#include <gtest/gtest.h>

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

// The subnet texts of the team listener's allowed list, and which addresses they hold.
#include <gtest/gtest.h>

#include "app/platform/subnets.hpp"

namespace qelvan {
namespace {

// parse_subnet accepts only dotted-quad IPv4 with an optional prefix from 0 to 32; a bare address
// means /32, and text() prints the network with its host bits cleared.
TEST(Subnets, ReadingCidrText) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"192.168.1.0/24", "192.168.1.0/24"},
      {"192.168.1.77/24", "192.168.1.0/24"},  // host bits cleared
      {"10.0.0.1", "10.0.0.1/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"172.16.5.4/12", "172.16.0.0/12"},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/-1", nullptr},
      {"256.1.1.1/8", nullptr},
      {"1.2.3/24", nullptr},
      {"1.2.3.4.5", nullptr},
      {"010.0.0.0/8", nullptr},  // leading zeros read as octal elsewhere: refused
      {" 10.0.0.0/8", nullptr},
      {"office", nullptr},
      {"", nullptr},
      {"fe80::/10", nullptr},
  };
  for (const Case& c : cases) {
    auto subnet = parse_subnet(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(subnet) << c.text;
    } else {
      ASSERT_TRUE(subnet) << c.text;
      EXPECT_EQ(subnet->text(), c.canonical) << c.text;
    }
  }
}

// in_any is true when the address falls in any listed subnet; IPv4-mapped IPv6 text is matched by
// its IPv4 part, and empty or unparseable text is never inside.
TEST(Subnets, WhichAddressesTheyHold) {
  std::vector<Subnet> allowed = {*parse_subnet("192.168.1.0/24"), *parse_subnet("10.9.8.7")};
  struct Case {
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"192.168.1.1", true},     {"192.168.1.255", true},         {"192.168.2.1", false},
      {"10.9.8.7", true},        {"10.9.8.6", false},             {"::ffff:192.168.1.9", true},
      {"::ffff:192.168.2.9", false}, {"127.0.0.1", false},        {"", false},
      {"not an address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_any(allowed, c.address), c.inside) << c.address;
  EXPECT_TRUE(in_any({*parse_subnet("0.0.0.0/0")}, "8.8.8.8"));
  // An empty list holds no address.
  EXPECT_FALSE(in_any({}, "192.168.1.1"));
}

}  // namespace
}  // namespace qelvan

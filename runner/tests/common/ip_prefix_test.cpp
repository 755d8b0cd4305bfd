/*
 * Checks the parsing of IP prefixes and the test whether an address lies inside one. Text goes
 * through parse_ip_prefix, which yields a family, a length and a network with the host bits
 * cleared, and contains() then compares addresses from parse_ip_address with it. IPv4 addresses
 * written in the mapped form ::ffff:a.b.c.d are treated as IPv4 throughout.
 */
#include "common/ip_prefix.h"

#include <gtest/gtest.h>

#include "support/ok.h"

namespace orvane::runner {
namespace {

// A text that does not parse is reported as a failure, and a default address is returned so that
// the remaining cases still run.
IpAddress addr(const char* text) {
  auto a = parse_ip_address(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress{});
}

TEST(IpPrefix, ReadsPrefixesAndClearsHostBits) {
  struct Case {
    const char* text;
    IpFamily family;
    const char* network;
    unsigned length;
  } cases[] = {
      {"  127.0.0.0/8 \t", IpFamily::V4, "127.0.0.0", 8},
      {"::1/128", IpFamily::V6, "::1", 128},
      {"::1", IpFamily::V6, "::1", 128},
      {"fd7a:115c:a1e0::/48", IpFamily::V6, "fd7a:115c:a1e0::", 48},
      {"10.1.2.3/8", IpFamily::V4, "10.0.0.0", 8},
      {"10.1.2.3", IpFamily::V4, "10.1.2.3", 32},
      {"10.1.2.3/+8", IpFamily::V4, "10.0.0.0", 8},
      {"10.1.2.3/008", IpFamily::V4, "10.0.0.0", 8},
      {"0.0.0.0/0", IpFamily::V4, "0.0.0.0", 0},
      {"2001:db8::ff/0", IpFamily::V6, "::", 0},
      {"::ffff:10.0.0.1", IpFamily::V4, "10.0.0.1", 32},
      {"2001:db8:0:0:1:0:0:1/127", IpFamily::V6, "2001:db8::1:0:0:0", 127},
  };
  for (const auto& c : cases) {
    auto p = parse_ip_prefix(c.text);
    ASSERT_OK(p) << c.text << ": " << p.error().text;
    EXPECT_EQ(p->family, c.family) << c.text;
    EXPECT_EQ(p->length, c.length) << c.text;
    // Compared as bits, so the spelling of the expected network does not matter.
    IpAddress n = addr(c.network);
    EXPECT_TRUE(p->network == n.bits) << c.text;
  }
}

// A mapped address counts as IPv4 here too, so /104 and /128 exceed its limit of 32. The error
// quotes the text after trimming, and a bad address is told apart from a bad length.
TEST(IpPrefix, RefusesBadAddressesAndLengths) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"10.0.0.0/33", "bad prefix length: 10.0.0.0/33"},
      {"::/129", "bad prefix length: ::/129"},
      {" 10.0.0.0/ ", "bad prefix length: 10.0.0.0/"},
      {"10.0.0.0/x", "bad prefix length: 10.0.0.0/x"},
      {"10.0.0.0/+", "bad prefix length: 10.0.0.0/+"},
      {"10.0.0.0/-1", "bad prefix length: 10.0.0.0/-1"},
      {"10.0.0.0/256", "bad prefix length: 10.0.0.0/256"},
      {"10.0.0.0/99999999999999999999", "bad prefix length: 10.0.0.0/99999999999999999999"},
      {"::ffff:10.0.0.1/104", "bad prefix length: ::ffff:10.0.0.1/104"},
      {"::ffff:10.0.0.1/128", "bad prefix length: ::ffff:10.0.0.1/128"},
      {"localhost/8", "not an IP prefix: localhost/8"},
      {"10.0.0/8", "not an IP prefix: 10.0.0/8"},
      {"", "not an IP prefix: "},
      {"fe80::1%eth0", "not an IP prefix: fe80::1%eth0"},
  };
  for (const auto& c : cases) {
    auto p = parse_ip_prefix(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().text, c.error);
  }
}

TEST(IpPrefix, ContainsAddressesOfItsFamilyOnly) {
  struct Case {
    const char* prefix;
    const char* address;
    bool inside;
  } cases[] = {
      {"127.0.0.0/8", "127.255.0.1", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},
      {"0.0.0.0/0", "::ffff:203.0.113.9", true},
      {"::/0", "10.0.0.1", false},
      {"::/0", "2001:db8::1", true},
      {"::ffff:10.0.0.1", "10.0.0.1", true},
      {"::ffff:10.0.0.1", "10.0.0.2", false},
      {"10.0.0.1", "::ffff:10.0.0.1", true},
      {"fd7a:115c:a1e0::/48", "fd7a:115c:a1e0:ffff::1", true},
      {"fd7a:115c:a1e0::/48", "fd7a:115c:a1e1::1", false},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.0", false},
  };
  for (const auto& c : cases) {
    auto p = parse_ip_prefix(c.prefix);
    ASSERT_OK(p) << c.prefix;
    EXPECT_EQ(p->contains(addr(c.address)), c.inside) << c.prefix << " ∋ " << c.address;
  }
}

}  // namespace
}  // namespace orvane::runner

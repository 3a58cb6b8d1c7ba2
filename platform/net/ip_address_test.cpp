/*
 * Checks address parsing, printing, classification and prefix matching through tables of text
 * cases. Each loop names its case with SCOPED_TRACE, so a failure shows the input that caused it.
 * Inputs are parsed from text first, which makes the parser a precondition of the classification
 * and prefix tests. Many rows come in pairs on either side of a range's edge, so that a mask one
 * bit too wide or too narrow fails a row.
 */
#include "platform/net/ip_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::net {
namespace {

using ::vorn::testing::ErrorIs;

// Printing gives the canonical form rather than the input: "2001:DB8:0::1" comes back in lower
// case with the zero group folded into "::". A mapped address stays IPv6 and keeps its dotted
// tail.
TEST(IpAddress, ParsesAndPrintsBothFamilies) {
  struct Case {
    std::string_view text;
    bool v4;
    std::string_view printed;
  };
  const Case cases[] = {
      {"192.0.2.1", true, "192.0.2.1"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"::1", false, "::1"},
      {"2001:DB8:0::1", false, "2001:db8::1"},
      {"::ffff:10.0.0.1", false, "::ffff:10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<IpAddress> address = IpAddress::Parse(c.text);
    // Stops the test on a failed parse, before the result is dereferenced below.
    ASSERT_TRUE(address);
    EXPECT_EQ(address->is_v4(), c.v4);
    EXPECT_EQ(address->ToString(), c.printed);
  }
}

TEST(IpAddress, RefusesWhatIsNotAnAddress) {
  // The last text is given its length explicitly: 7 characters plus the NUL make 8. Built from the
  // literal alone, the view would end before the NUL and hold a valid address.
  const std::string_view texts[] = {"",      "1.2.3",        "256.0.0.1", "1.2.3.4:80",
                                    "[::1]", "fe80::1%eth0", "localhost",
                                    std::string_view("1.2.3.4\0", 8)};
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IpAddress::Parse(text));
  }
  EXPECT_THAT(IpAddress::Parse("1.2.3"), ErrorIs("invalid IP address \"1.2.3\""));
}

TEST(IpAddress, UnmapsOnlyTheMappedForm) {
  EXPECT_EQ(IpAddress::Parse("::ffff:127.0.0.1")->UnmapV4(), IpAddress::V4(127, 0, 0, 1));
  EXPECT_EQ(IpAddress::Parse("::127.0.0.1")->UnmapV4(), std::nullopt);
  EXPECT_EQ(IpAddress::Parse("64:ff9b::7f00:1")->UnmapV4(), std::nullopt);
  EXPECT_EQ(IpAddress::V4(127, 0, 0, 1).UnmapV4(), std::nullopt);
}

// The classes as Go 1.19's net.IP predicates give them (IsUnspecified, IsLoopback,
// IsLinkLocalUnicast, IsLinkLocalMulticast, IsMulticast, Equal(IPv4bcast), IsPrivate,
// IsGlobalUnicast) for each address.
TEST(IpAddress, ClassesAsGoJudgesThem) {
  struct Case {
    std::string_view text;
    std::string_view classes;  // u: unspecified, l: loopback, a: link-local unicast,
                               // m: link-local multicast, M: multicast, b: IPv4 broadcast,
                               // p: private, g: global unicast
  };
  const Case cases[] = {
      {"0.0.0.0", "u"},           {"::", "u"},
      {"::ffff:0.0.0.0", "u"},    {"0.0.0.1", "g"},
      {"127.0.0.1", "l"},         {"127.255.0.1", "l"},
      {"::1", "l"},               {"::ffff:127.0.0.1", "l"},
      {"::127.0.0.1", "g"},       {"169.254.1.1", "a"},
      {"169.253.1.1", "g"},       {"::ffff:169.254.0.1", "a"},
      {"fe80::1", "a"},           {"febf::1", "a"},
      {"fec0::1", "g"},           {"224.0.0.251", "mM"},
      {"::ffff:224.0.0.1", "mM"}, {"224.0.1.1", "M"},
      {"239.1.1.1", "M"},         {"ff02::1", "mM"},
      {"ff12::1", "mM"},          {"ff05::2", "M"},
      {"255.255.255.255", "b"},   {"::ffff:255.255.255.255", "b"},
      {"255.255.255.254", "g"},   {"10.0.0.1", "pg"},
      {"192.168.1.1", "pg"},      {"2001:db8::1", "g"},
      {"172.16.0.1", "pg"},       {"172.31.255.255", "pg"},
      {"172.32.0.1", "g"},        {"192.169.0.1", "g"},
      {"::ffff:10.1.2.3", "pg"},  {"fc00::1", "pg"},
      {"fdff::1", "pg"},          {"fe00::1", "g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<IpAddress> address = IpAddress::Parse(c.text);
    ASSERT_TRUE(address);
    // Letters are appended in the order of the tests below, and the strings are compared whole. A
    // table entry must therefore use the same order ("mM", "pg"), and an unexpected extra class
    // fails the row as much as a missing one.
    std::string classes;
    if (address->IsUnspecified()) classes += 'u';
    if (address->IsLoopback()) classes += 'l';
    if (address->IsLinkLocalUnicast()) classes += 'a';
    if (address->IsLinkLocalMulticast()) classes += 'm';
    if (address->IsMulticast()) classes += 'M';
    if (address->IsIPv4Broadcast()) classes += 'b';
    if (address->IsPrivate()) classes += 'p';
    if (address->IsGlobalUnicast()) classes += 'g';
    EXPECT_EQ(classes, c.classes);
  }
}

TEST(IpPrefix, ContainsTheAddressesOfItsBitsAndFamily) {
  struct Case {
    std::string_view prefix;
    std::string_view address;
    bool contained;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"100.64.0.0/10", "100.127.0.1", true},
      {"100.64.0.0/10", "100.128.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},
      {"192.0.2.7/32", "192.0.2.7", true},
      {"192.0.2.7/32", "192.0.2.8", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"::1/128", "::1", true},
      {"::/0", "::ffff:10.0.0.1", true},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + std::string(c.address));
    const Expected<IpPrefix> prefix = IpPrefix::Parse(c.prefix);
    ASSERT_TRUE(prefix);
    // The address is dereferenced without a check, so each one in the table must be valid text.
    EXPECT_EQ(prefix->Contains(*IpAddress::Parse(c.address)), c.contained);
  }
}

TEST(IpPrefix, RefusesBadForms) {
  // In turn: no slash, a length above 32, one above 128, no digits, a sign, a base prefix, a base
  // that is no address, and a second slash.
  for (std::string_view text : {"10.0.0.0", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/+8",
                                "10.0.0.0/0x8", "x/8", "10.0.0.0/8/8"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IpPrefix::Parse(text));
  }
  EXPECT_THAT(IpPrefix::Parse("::/129"), ErrorIs("invalid IP prefix \"::/129\""));
}

}  // namespace
}  // namespace vorn::net

#include "platform/ssh/known_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.h"
#include "testing/expected_matchers.h"

namespace vorn::ssh {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// A key whose blob names `type` and carries `tag` as its body.
PublicKey Key(const std::string& type, const std::string& tag) {
  std::string blob;
  for (int shift = 24; shift >= 0; shift -= 8) blob += static_cast<char>((type.size() >> shift) & 0xff);
  blob += type + tag;
  return PublicKey{type, blob};
}
std::string Line(const std::string& hosts, const PublicKey& key) {
  return hosts + " " + key.type + " " + crypto::Base64(key.blob) + " comment\n";
}

const PublicKey kEd = Key("ssh-ed25519", "one");
const PublicKey kEd2 = Key("ssh-ed25519", "two");
const PublicKey kRsa = Key("ssh-rsa", "three");
const PublicKey kEcdsa = Key("ecdsa-sha2-nistp256", "four");

TEST(KnownHostsTest, NamesAndPortsFollowOpenSshRules) {
  EXPECT_EQ(KnownHostName("example.org", 22), "example.org");
  EXPECT_EQ(KnownHostName("127.0.0.1", 2222), "[127.0.0.1]:2222");

  const std::string text =
      "# a comment\n\n" + Line("example.org,other.org", kEd) + Line("[127.0.0.1]:2222", kRsa) +
      Line("*.example.net,!bad.example.net", kEcdsa) + Line("10.0.0.?", kEd2) +
      // Hashed names: HMAC-SHA1 under the salt 00 01 .. 13.
      Line("|1|AAECAwQFBgcICQoLDA0ODxAREhM=|zKYaAqmSav3Qxr2sffNqWFIcbe4=", kEd2) +
      Line("|1|AAECAwQFBgcICQoLDA0ODxAREhM=|bFDVYqbsfLlUB0fPAZemUYx8Gnc=", kRsa) +
      "@cert-authority * " + kEd2.type + " " + crypto::Base64(kEd2.blob) + "\n";
  const Expected<KnownHosts> db = KnownHosts::Parse(text, "kh");
  ASSERT_TRUE(db.has_value()) << db.error().message();

  const struct {
    std::vector<std::string> names;
    std::vector<PublicKey> want;
  } kCases[] = {
      {{"example.org"}, {kEd, kRsa}},  // its plain line, then its hashed line
      {{"OTHER.org"}, {kEd}},          // names compare without case
      {{"[127.0.0.1]:2222"}, {kRsa, kEd2}},
      {{"127.0.0.1"}, {}},  // port 22 is another name
      {{"[example.org]:2200"}, {}},
      {{"www.example.net"}, {kEcdsa}},
      {{"bad.example.net"}, {}},  // negated
      {{"10.0.0.7"}, {kEd2}},
      {{"10.0.0.17"}, {}},
      // By its name or by its address: both names are looked up.
      {{"[nowhere]:2222", "[127.0.0.1]:2222"}, {kRsa, kEd2}},
      // A negation matching either name rules the line out.
      {{"www.example.net", "bad.example.net"}, {}},
      {{"unknown.org"}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.names[0]);
    const Expected<std::vector<PublicKey>> keys = db->Lookup(c.names);
    ASSERT_TRUE(keys.has_value()) << keys.error().message();
    EXPECT_THAT(*keys, ElementsAreArray(c.want));
  }
}

TEST(KnownHostsTest, RevokedKeysAreNeverRecordedForAnyHost) {
  const Expected<KnownHosts> db = KnownHosts::Parse(
      Line("example.org", kEd) + Line("example.org", kEd2) + "@revoked other.org " + kEd.type +
          " " + crypto::Base64(kEd.blob) + "\n",
      "kh");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_TRUE(db->IsRevoked(kEd));
  EXPECT_FALSE(db->IsRevoked(kEd2));
  const Expected<std::vector<PublicKey>> keys = db->Lookup({"example.org"});
  ASSERT_TRUE(keys.has_value());
  EXPECT_THAT(*keys, ElementsAre(kEd2));
}

TEST(KnownHostsTest, MalformedLinesAreRefusedWithTheirNumber) {
  for (const std::string& bad : std::vector<std::string>{"example.org ssh-ed25519\n",
                                 "example.org ssh-ed25519 !!notbase64\n",
                                 // The blob names another type than the line.
                                 "example.org ssh-rsa " + crypto::Base64(kEd.blob) + "\n",
                                 "@unknown example.org ssh-ed25519 " + crypto::Base64(kEd.blob) + "\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(KnownHosts::Parse("# first\n" + bad, "t/known_hosts"),
                ErrorContains("t/known_hosts:2: invalid known_hosts entry"));
  }
}

// Hands out a text at most `chunk` bytes per read, as a slow file or pipe may.
class ChunkReader final : public ByteReader {
 public:
  ChunkReader(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, text_.size()});
    std::copy_n(text_.data(), n, buffer.data());
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
};

TEST(KnownHostsTest, ReadTakesLinesAsTheyComeAndHoldsTheBound) {
  // Some 20,000 hosts, about 2 MiB: more than a read buffer and more than 1 MiB.
  std::string text = "# hosts\r\n";
  for (int i = 0; i < 20000; ++i) text += Line("host" + std::to_string(i) + ".example.org", kEd);
  text += Line("last.example.org", kEd2).substr(0, Line("last.example.org", kEd2).size() - 1);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  for (const std::size_t chunk : {std::size_t{7}, std::size_t{100'000}}) {
    SCOPED_TRACE(chunk);
    ChunkReader in(text, chunk);
    const Expected<KnownHosts> db = KnownHosts::Read(in, "kh");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_THAT(db->Lookup({"host0.example.org"}), HasValue(ElementsAre(kEd)));
    EXPECT_THAT(db->Lookup({"host19999.example.org"}), HasValue(ElementsAre(kEd)));
    // The last line has no line feed.
    EXPECT_THAT(db->Lookup({"last.example.org"}), HasValue(ElementsAre(kEd2)));
  }

  // A bad line is named by its number wherever the reads cut the text.
  const std::string bad = text + "\nexample.org ssh-ed25519\n";
  ChunkReader bad_in(bad, 4096);
  EXPECT_THAT(KnownHosts::Read(bad_in, "kh"),
              ErrorIs("kh:20003: invalid known_hosts entry"));

  // Input up to the bound is read; one byte more is refused, naming the bound.
  StringReader exact(text);
  EXPECT_THAT(KnownHosts::Read(exact, "kh", text.size()), IsOk());
  const std::string longer = text + "\n";
  StringReader over(longer);
  EXPECT_THAT(KnownHosts::Read(over, "t/kh", text.size()),
              ErrorIs("read t/kh: file too large (over " + std::to_string(text.size()) + " bytes)"));
}

TEST(KnownHostsTest, AlgorithmsFollowTheRecordedKeys) {
  EXPECT_THAT(KnownHostAlgorithms({kRsa}), ElementsAre("rsa-sha2-512", "rsa-sha2-256"));
  EXPECT_THAT(KnownHostAlgorithms({kEd, kRsa, kEd2, kEcdsa, kRsa}),
              ElementsAre("ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256", "ecdsa-sha2-nistp256"));
  EXPECT_THAT(KnownHostAlgorithms({}), ElementsAre());
}

TEST(KnownHostsTest, PatternsMatchWildcardsWithoutCase) {
  const struct {
    const char* pattern;
    const char* text;
    bool want;
  } kCases[] = {
      {"*", "anything", true},       {"*.org", "a.b.org", true},  {"*.org", "org", false},
      {"a?c", "abc", true},          {"a?c", "ac", false},        {"A*Z", "abcz", true},
      {"[h]:22*", "[h]:2222", true}, {"exact", "exactly", false}, {"**x", "x", true},
      // A star stays a wildcard where the text holds a star.
      {"*", "*x", true},             {"a*", "a*b", true},         {"*b", "**b", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchHostPattern(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
  }
}

}  // namespace
}  // namespace vorn::ssh

#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/gosem/hex.h"

namespace vorn::crypto {
namespace {

template <class Digest>
std::string Hex(const Digest& digest) {
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Known answers: FIPS 180-2 for SHA-256, RFC 7693's BLAKE2b with a 32-byte output (as b2sum
// -l 256 prints it).
TEST(Crypto, DigestsGiveTheirKnownAnswers) {
  struct Case {
    std::string_view input;
    std::string_view sha256;
    std::string_view blake2b;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Hex(Sha256(c.input)), c.sha256);
    EXPECT_EQ(Hex(Blake2b(c.input)), c.blake2b);
  }
}

// RFC 4648's test vectors, and bytes that use both of the alphabet's last two letters.
TEST(Crypto, Base64IsStandardAndPadded) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64(c.input), c.want);
  }
}

TEST(Crypto, RandomBytesFillTheWholeBuffer) {
  // Two draws of 64 bytes agree, or stay all zero, with negligible probability.
  std::array<unsigned char, 64> a{}, b{};
  SystemRandom random;
  random.Fill(a);
  RandomBytes(b);
  EXPECT_NE(a, b);
  EXPECT_FALSE(std::all_of(a.begin(), a.end(), [](unsigned char x) { return x == 0; }));
  RandomBytes({});  // an empty buffer is fine
}

}  // namespace
}  // namespace vorn::crypto

/*
 * Checks the crypto functions in three ways: against published vectors, against each other, and
 * against answers from a Go program built while the tests run. Digests, keys and signatures pass
 * through the hex helpers, so vectors stay readable as text and a mismatch prints as digits. Most
 * tests walk a local table of cases, with a trace naming the failing row. Where randomness is
 * involved, a fixed RandomSource makes the result predictable, and the system source is tested
 * only for draws that differ.
 */
#include "platform/crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/hex.h"
#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"

namespace vorn::crypto {
namespace {

// Takes whatever has contiguous bytes behind data() and size(), which covers the SHA-256, BLAKE2b
// and HMAC results alike. The cast is allowed because char may alias any object.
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
    EXPECT_EQ(Sha256Hex(c.input), c.sha256);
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
  // The last row works out as follows: fb ff bf splits into the six-bit groups 62, 63, 62, 63,
  // which are "+", "/", "+", "/".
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


using ::testing::AllOf;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;

// Reads two digits at a time, so "af82" gives the bytes af and 82, and an empty text gives no
// bytes. An odd last digit is dropped silently, and std::stoi throws when a pair does not start
// with a hexadecimal digit, so vectors must be whole pairs.
std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string HexOf(std::string_view bytes) { return gosem::HexEncode(bytes); }

TEST(Crypto, StreamedSha256MatchesOneShotInAnyPieces) {
  // Since 7 is odd, i * 7 cut to one byte runs through all 256 values before repeating; 1000 bytes
  // therefore include NUL and bytes above 0x7f.
  const std::string input = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 7));
    return text;
  }();
  const std::string_view inputs[] = {"", "abc", input};
  for (const std::string_view whole : inputs) {
    // SHA-256 works on 64-byte blocks: 63, 64 and 65 end a piece just before, on and just after a
    // block boundary, and 1000 feeds the longest input in one call.
    for (const std::size_t piece : {1, 3, 63, 64, 65, 1000}) {
      SCOPED_TRACE(std::to_string(whole.size()) + " bytes in pieces of " + std::to_string(piece));
      Sha256Hasher hasher;
      // substr shortens the last piece, so 1000 bytes in pieces of 63 end with one of 55. For the
      // empty input the loop does not run, and Final is asked for the digest of nothing.
      for (std::size_t at = 0; at < whole.size(); at += piece) {
        ASSERT_TRUE(hasher.Write(whole.substr(at, piece)).has_value());
      }
      EXPECT_EQ(Hex(hasher.Final()), Hex(Sha256(whole)));
      // Final starts the hasher again.
      hasher.Update("abc");
      EXPECT_EQ(Hex(hasher.Final()),
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
  }
}

// RFC 4231's test cases 1 to 4.
TEST(Crypto, HmacSha256GivesRfc4231Answers) {
  // Key and data are owning strings because several rows build them at run time; views of those
  // temporaries would dangle once the table is initialised.
  struct Case {
    std::string key;
    std::string data;
    std::string_view mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 10));
    EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.mac);
  }
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Crypto, Ed25519SignsAndVerifiesRfc8032Vectors) {
  struct Case {
    std::string_view seed;
    std::string_view public_key;
    std::string_view message;
    std::string_view signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.public_key);
    Expected<Ed25519KeyPair> pair = Ed25519FromSeed(Unhex(c.seed));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(HexOf(pair->public_key), c.public_key);
    // Pins the private key's layout, seed first and public key after it, which callers that store
    // or exchange keys depend on.
    EXPECT_EQ(HexOf(pair->private_key), std::string(c.seed) + std::string(c.public_key));
    const std::string message = Unhex(c.message);
    Expected<std::string> signature = Ed25519Sign(pair->private_key, message);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(HexOf(*signature), c.signature);
    const std::string key = Unhex(c.public_key);
    EXPECT_TRUE(Ed25519Verify(key, message, *signature));

    // One flipped bit anywhere in the signature, the message or the key is refused.
    for (std::size_t bit : {0UL, 255UL, 511UL}) {
      std::string flipped = *signature;
      // Bit 0 is the lowest of byte 0, bit 255 the highest of byte 31 and bit 511 the highest of
      // byte 63. The signature's two 32-byte halves, R and S, are thus both damaged in turn.
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(Ed25519Verify(key, message, flipped)) << "signature bit " << bit;
    }
    EXPECT_FALSE(Ed25519Verify(key, message + "x", *signature));
    std::string other_key = key;
    // The lowest bit of the last byte belongs to the encoded y coordinate; the sign of x sits in
    // the highest bit. Whether the changed key still decodes to a point or not, the answer must be
    // false.
    other_key[31] = static_cast<char>(other_key[31] ^ 1);
    EXPECT_FALSE(Ed25519Verify(other_key, message, *signature));
    // Wrong lengths are refused, not read past.
    EXPECT_FALSE(Ed25519Verify(key.substr(0, 31), message, *signature));
    EXPECT_FALSE(Ed25519Verify(key, message, signature->substr(0, 63)));
    EXPECT_FALSE(Ed25519Verify(key, message, *signature + "x"));
  }
}

TEST(Crypto, Ed25519RefusesKeysOfTheWrongLength) {
  EXPECT_THAT(Ed25519FromSeed(std::string(31, 'k')),
              AllOf(HasError(ErrorCode::kInvalidArgument),
                    ErrorIs("ed25519: bad seed length: 31")));
  // 32 bytes is the length of a seed, so this also shows that a bare seed is not accepted as a
  // private key.
  EXPECT_THAT(Ed25519Sign(std::string(32, 'k'), "m"),
              AllOf(HasError(ErrorCode::kInvalidArgument),
                    ErrorIs("ed25519: bad private key length: 32")));
}

// A source that hands out one fixed byte, to see that the seed comes from it.
class FixedRandom final : public RandomSource {
 public:
  void Fill(std::span<unsigned char> out) override { std::fill(out.begin(), out.end(), 7); }
};

TEST(Crypto, Ed25519GeneratesFromTheRandomSource) {
  FixedRandom fixed;
  const Ed25519KeyPair pair = Ed25519Generate(fixed);
  // The same 32 bytes FixedRandom writes, so equal public keys show that the drawn bytes are used
  // as the seed unchanged.
  const Expected<Ed25519KeyPair> from_seed = Ed25519FromSeed(std::string(32, '\x07'));
  ASSERT_TRUE(from_seed.has_value());
  EXPECT_EQ(pair.public_key, from_seed->public_key);
  SystemRandom system;
  const Ed25519KeyPair a = Ed25519Generate(system);
  const Ed25519KeyPair b = Ed25519Generate(system);
  EXPECT_NE(a.public_key, b.public_key);
  Expected<std::string> signature = Ed25519Sign(a.private_key, "payload");
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(Ed25519Verify(a.public_key, "payload", *signature));
  // A signature made with one generated key must not pass under the other.
  EXPECT_FALSE(Ed25519Verify(b.public_key, "payload", *signature));
}

// Only the answers are checked here; the running time is not measured.
TEST(Crypto, TextsCompareInConstantTime) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // The last row gives its length explicitly: a view made from the bare literal would stop at the
  // NUL, become "a" and compare equal.
  const Case cases[] = {
      {"", "", true},        {"token", "token", true}, {"token", "tokeN", false},
      {"token", "toke", false}, {"", "x", false},      {std::string_view("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + std::string(c.b));
    EXPECT_EQ(EqualConstantTime(c.a, c.b), c.equal);
  }
}

// The three forms against Go's strict encodings, over testdata/base64_cases.txt.
TEST(Crypto, Base64FormsMatchGo) {
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/base64_oracle/main.go",
      std::string(VORN_BINARY_DIR) + "/oracle", "base64_oracle");
  ASSERT_TRUE(binary.has_value()) << binary.error().message();
  const std::string table = std::string(VORN_SOURCE_DIR) + "/testdata/base64_cases.txt";
  const Expected<std::vector<gosem::oracle::TableCase>> cases = gosem::oracle::ReadTable(table);
  ASSERT_TRUE(cases.has_value());
  const Expected<std::vector<std::string>> answers =
      gosem::oracle::RunOracle(*binary, {table});
  ASSERT_TRUE(answers.has_value()) << answers.error().message();
  // Answers are matched to cases by index, so a shorter list would be read past its end in the
  // loop below.
  ASSERT_EQ(answers->size(), cases->size());
  const Base64Form forms[] = {Base64Form::kStd, Base64Form::kRawStd, Base64Form::kRawUrl};
  for (std::size_t i = 0; i < cases->size(); ++i) {
    const gosem::oracle::TableCase& c = (*cases)[i];
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
    // A row with no second field stands for empty input.
    const std::string input = c.fields.size() > 1 ? c.fields[1] : "";
    std::vector<std::string> ours;
    for (const Base64Form form : forms) {
      // A first field other than "encode" is treated as a decode case.
      if (c.fields[0] == "encode") {
        ours.push_back(Base64Encode(input, form));
        continue;
      }
      const Expected<std::string> decoded = Base64Decode(input, form);
      // Decoded bytes are shown in hex, so a tab or line break among them cannot be confused with
      // the separators of the joined answer.
      ours.push_back(decoded ? "ok " + HexOf(*decoded) : "error " + decoded.error().message());
      if (!decoded) {
        EXPECT_EQ(decoded.error().code(), ErrorCode::kInvalidArgument);
      }
    }
    // One result per form, in the order of `forms`; the oracle's line must list them in the same
    // order.
    const std::string joined = ours[0] + "\t" + ours[1] + "\t" + ours[2];
    EXPECT_EQ(gosem::oracle::Escape(joined), (*answers)[i]);
  }
  // These two bytes encode as "+/8=", which needs both special letters and padding, so a mix-up
  // with either of the other forms would show.
  EXPECT_EQ(Base64("\xfb\xff"), Base64Encode("\xfb\xff", Base64Form::kStd));
}

// Go skips line breaks inside base64; these forms refuse them as any other white space.
TEST(Crypto, Base64RefusesLineBreaks) {
  struct Case {
    std::string_view text;
    Base64Form form;
    std::string_view error;
  };
  // The reported offset is not always that of the white space: in "Zg=\n=" the line break is at 3,
  // but the error names 2, where the incomplete padding starts.
  const Case cases[] = {
      {"Zm9v\n", Base64Form::kStd, "illegal base64 data at input byte 4"},
      {"Zm\r\n9v", Base64Form::kStd, "illegal base64 data at input byte 2"},
      {"Zg=\n=", Base64Form::kStd, "illegal base64 data at input byte 2"},
      {"\nZm9v", Base64Form::kRawUrl, "illegal base64 data at input byte 0"},
      {"Zm9v\r", Base64Form::kRawStd, "illegal base64 data at input byte 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Base64Decode(c.text, c.form),
                AllOf(HasError(ErrorCode::kInvalidArgument), ErrorIs(std::string(c.error))));
  }
}

}  // namespace
}  // namespace vorn::crypto

/*
 * Checks IDs through each way in and out: text, JSON, SQL values, raw bytes and random generation.
 * Most tests run a table whose expected string is either the resulting text form or the error
 * message, so one column covers success and failure. Tests of reading start from an ID that is not
 * nil, which makes both a reset to nil and an unwanted change on failure visible. The bit fields
 * are checked against UUIDs with known contents and at the edges of each variant's range.
 */
#include "app/types/id.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "platform/crypto/crypto.h"
#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A version 4 ID with RFC 4122 variant digit a, so it also matches UUIDPattern.
constexpr std::string_view kText = "f47ac10b-58cc-4372-a567-0e02b2c3d479";

ID Sample() {
  Expected<ID> id = ID::Parse(kText);
  EXPECT_TRUE(id) << id.error().message();
  // If parsing fails, the failure is recorded above and the nil ID is returned, so the caller's
  // comparisons go on without reading a missing value.
  return id ? *id : ID();
}

TEST(ID, ParseReadsTheFourFormsAndNamesWhatIsWrong) {
  struct Case {
    std::string in;
    std::string want;  // the text form, or the error
  } cases[] = {
      {std::string(kText), std::string(kText)},
      {"F47AC10B-58CC-4372-A567-0E02B2C3D479", std::string(kText)},
      {"urn:uuid:f47ac10b-58cc-4372-a567-0e02b2c3d479", std::string(kText)},
      {"URN:UUID:F47AC10B-58cc-4372-a567-0e02b2c3d479", std::string(kText)},
      {"{f47ac10b-58cc-4372-a567-0e02b2c3d479}", std::string(kText)},
      {"(f47ac10b-58cc-4372-a567-0e02b2c3d479!", std::string(kText)},  // any end characters
      {"f47ac10b58cc4372a5670e02b2c3d479", std::string(kText)},
      {"", "invalid UUID length: 0"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d47", "invalid UUID length: 35"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d4790", "invalid UUID length: 37"},
      {"urn:uuix:f47ac10b-58cc-4372-a567-0e02b2c3d479", "invalid urn prefix: \"urn:uuix:\""},
      {"urn:uuid\xff" "f47ac10b-58cc-4372-a567-0e02b2c3d479",
       "invalid urn prefix: \"urn:uuid\\xff\""},
      {"f47ac10b_58cc-4372-a567-0e02b2c3d479", "invalid UUID format"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d47g", "invalid UUID format"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d479--", "invalid UUID format"},  // shifted by one
      {"f47ac10b58cc4372a5670e02b2c3d47x", "invalid UUID format"},
      {"+47ac10b-58cc-4372-a567-0e02b2c3d479", "invalid UUID format"},
  };
  // The trace prints the input escaped, because one of the inputs holds the byte 0xff.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    const Expected<ID> id = ID::Parse(c.in);
    // A text form can't equal an error message, so an input that parses where an error is expected
    // fails here too.
    EXPECT_EQ(id ? id->String() : id.error().message(), c.want);
    if (!id) {
      EXPECT_EQ(id.error().code(), ErrorCode::kInvalidArgument);
    }
  }
}

TEST(ID, NilIsEmptyInvalidNullAndNull) {
  EXPECT_EQ(NilID(), ID());
  EXPECT_TRUE(NilID().Empty());
  EXPECT_TRUE(NilID().IsZero());
  EXPECT_EQ(NilID().String(), "00000000-0000-0000-0000-000000000000");
  // Valid, JSON and SQL are checked together because the nil ID has to mean "none" in all of them.
  EXPECT_EQ(NilID().Valid(), I18NErrors{IncorrectErr()});
  EXPECT_EQ(NilID().MarshalJSON(), "null");
  EXPECT_EQ(NilID().Value(), sql::Value::Null());
  const ID id = Sample();
  EXPECT_FALSE(id.Empty());
  EXPECT_TRUE(id.Valid().empty());
  EXPECT_EQ(id.MarshalJSON(), "\"" + std::string(kText) + "\"");
  EXPECT_EQ(id.Value(), sql::Value::Text(std::string(kText)));
  EXPECT_EQ(id.Values(), std::vector<sql::Value>{id.Value()});
}

TEST(ID, UnmarshalJsonReadsNullOrAStringAsScanReadsText) {
  struct Case {
    std::string json;
    std::string want;  // the text form after reading, or the error
  } cases[] = {
      {"null", "00000000-0000-0000-0000-000000000000"},
      {"\"\"", "00000000-0000-0000-0000-000000000000"},
      {"\"" + std::string(kText) + "\"", std::string(kText)},
      {"\"{" + std::string(kText) + "}\"", std::string(kText)},
      {"12", "json: cannot unmarshal number into Go value of type string"},
      {"[]", "json: cannot unmarshal array into Go value of type string"},
      {"\"x\"", "invalid UUID length: 1"},
      {"\"", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Each case starts from the sample, so "null" and the empty string must overwrite a real ID to
    // pass.
    ID id = Sample();
    const Status status = id.UnmarshalJSON(c.json);
    if (status) {
      EXPECT_EQ(id.String(), c.want);
    } else {
      EXPECT_EQ(status.error().message(), c.want);
      EXPECT_EQ(id, Sample());  // unchanged
    }
  }
  // Reading an empty string succeeds but leaves an ID that Valid rejects: a successful read alone
  // does not show that an ID is present.
  ID from_empty = Sample();
  ASSERT_THAT(from_empty.UnmarshalJSON("\"\""), IsOk());
  EXPECT_EQ(from_empty.Valid(), I18NErrors{IncorrectErr()});
}

TEST(ID, ScanTakesNullUuidTextAndBytes) {
  const ID sample = Sample();
  struct Case {
    const char* name;
    sql::Value value;
    std::string want;  // the text form after scanning, or the error
  } cases[] = {
      {"null", sql::Value::Null(), "00000000-0000-0000-0000-000000000000"},
      {"uuid", sql::Value::FromUuid(sample.bytes()), std::string(kText)},
      {"text", sql::Value::Text(std::string(kText)), std::string(kText)},
      {"bytes", sql::Value::Bytes("urn:uuid:" + std::string(kText)), std::string(kText)},
      {"empty text", sql::Value::Text(""), "00000000-0000-0000-0000-000000000000"},
      {"empty bytes", sql::Value::Bytes(""), "00000000-0000-0000-0000-000000000000"},
      // Sixteen raw bytes are text of the wrong length, not a binary UUID.
      {"raw bytes", sql::Value::Bytes(sample.MarshalBinary()), "invalid UUID length: 16"},
      {"bad text", sql::Value::Text("nope"), "invalid UUID length: 4"},
      {"int64", sql::Value::Int64(1), "invalid type for UUID"},
      {"bool", sql::Value::Bool(true), "invalid type for UUID"},
      {"time", sql::Value::FromTime({}), "invalid type for UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first byte is 1 and the rest are zero. This differs from both the nil ID and the sample,
    // so a scan that wrote nothing can't pass as a success.
    ID id = ID(sql::Uuid{1});
    const Status status = id.Scan(c.value);
    if (status) {
      EXPECT_EQ(id.String(), c.want);
    } else {
      EXPECT_EQ(status.error().message(), c.want);
      EXPECT_EQ(id, ID(sql::Uuid{1}));  // unchanged
    }
  }
  // The target holds a pointer to this ID, so a scan through it must show up in `target` itself.
  ID target;
  std::vector<sql::ScanTarget> pointers = target.Pointers();
  ASSERT_EQ(pointers.size(), 1u);
  ASSERT_THAT(pointers[0](sql::Value::Text(std::string(kText))), IsOk());
  EXPECT_EQ(target, sample);
}

TEST(ID, UnmarshalIdReadsTextAsScanDoes) {
  EXPECT_EQ(*UnmarshalID(""), NilID());
  EXPECT_EQ(*UnmarshalID(kText), Sample());
  // Two characters fit none of the accepted lengths, so the error names the length rather than the
  // digits.
  EXPECT_THAT(UnmarshalID("zz"), ErrorIs("invalid UUID length: 2"));
}

TEST(ID, FieldsHaveTheirRfc4122Meanings) {
  // The version 1 example of RFC 9562: 2022-02-22T19:22:22Z, clock sequence 0x33C8.
  const Expected<ID> v1 = ID::Parse("C232AB00-9414-11EC-B3C8-9F6BDECED846");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->Version(), 1);
  EXPECT_EQ(v1->Variant(), UuidVariant::kRFC4122);
  EXPECT_EQ(v1->Time().ticks, 138648505420000000);
  // 138648505420000000 - 122192928000000000 = 16455577420000000 ticks, which is 1645557742 seconds
  // with no remainder.
  EXPECT_EQ(v1->Time().UnixTime(), (std::pair<std::int64_t, std::int64_t>{1645557742, 0}));
  // Bytes 8 and 9 are 0xb3c8; without the two variant bits they give 0x33c8.
  EXPECT_EQ(v1->ClockSequence(), 0x33C8);
  EXPECT_EQ(v1->NodeID(), (std::array<std::uint8_t, 6>{0x9f, 0x6b, 0xde, 0xce, 0xd8, 0x46}));
  EXPECT_EQ(v1->URN(), "urn:uuid:c232ab00-9414-11ec-b3c8-9f6bdeced846");
  EXPECT_EQ(v1->MarshalText(), "c232ab00-9414-11ec-b3c8-9f6bdeced846");

  // A DCE security UUID: local identifier 1000 in the group domain.
  const Expected<ID> v2 = ID::Parse("000003e8-cbb9-21ea-b201-00155d0b4a5b");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->Version(), 2);
  // Byte 9 is the 01 in the group "b201", next to the variant byte b2.
  EXPECT_EQ(v2->Domain(), 1);
  EXPECT_EQ(UuidDomainName(v2->Domain()), "Group");
  EXPECT_EQ(UuidDomainName(7), "Domain7");
  // The first group, 000003e8, read as a big-endian number: 3 * 256 + 232 = 1000.
  EXPECT_EQ(v2->LocalID(), 1000u);

  EXPECT_EQ(Sample().Version(), 4);
  struct VariantCase {
    std::uint8_t byte8;
    UuidVariant want;
  } variants[] = {{0x00, UuidVariant::kReserved},  {0x7f, UuidVariant::kReserved},
                  {0x80, UuidVariant::kRFC4122},   {0xbf, UuidVariant::kRFC4122},
                  {0xc0, UuidVariant::kMicrosoft}, {0xdf, UuidVariant::kMicrosoft},
                  {0xe0, UuidVariant::kFuture},    {0xff, UuidVariant::kFuture}};
  for (const VariantCase& c : variants) {
    SCOPED_TRACE(static_cast<int>(c.byte8));
    sql::Uuid bytes{};
    bytes[8] = c.byte8;
    EXPECT_EQ(ID(bytes).Variant(), c.want);
  }
  EXPECT_EQ(UuidVariantName(UuidVariant::kRFC4122), "RFC4122");
}

// Zeros show which bits are forced on and 0xff which are forced off; 0x5a shows that the
// neighbouring bits survive, as byte 8 turns from 0x5a into 0x9a.
TEST(ID, NewRandomSetsVersionFourAndTheRfc4122Variant) {
  struct Case {
    std::uint8_t fill;
    std::string_view want;
  };
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    sql::Uuid bytes;
    bytes.fill(c.fill);
    const ID id = ID::NewRandom(bytes);
    EXPECT_EQ(id.String(), c.want);
    EXPECT_EQ(id.Version(), 4);
    EXPECT_EQ(id.Variant(), UuidVariant::kRFC4122);
    // Ties the generator to the pattern: version digit 4 and a variant digit of 8, 9, a or b are
    // both accepted.
    EXPECT_TRUE(MatchesUUIDPattern(id.String()));
  }
}

TEST(ID, NewRandomDrawsSixteenBytesFromTheSource) {
  // Hands out 0, 1, 2, ... across draws.
  class Counting final : public crypto::RandomSource {
   public:
    void Fill(std::span<unsigned char> out) override {
      // The counter carries on between calls, so the values show how many bytes each draw took.
      for (unsigned char& b : out) b = next_++;
    }

   private:
    unsigned char next_ = 0;
  } random;
  EXPECT_EQ(ID::NewRandom(random).String(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
  // Starting at 0x10 proves that the first ID consumed exactly 16 bytes. Byte 6 turns from 0x16
  // into 0x46 and byte 8 from 0x18 into 0x98.
  EXPECT_EQ(ID::NewRandom(random).String(), "10111213-1415-4617-9819-1a1b1c1d1e1f");
}

TEST(ID, BinaryAndTextFormsRoundTrip) {
  const ID sample = Sample();
  ID copy;
  ASSERT_THAT(copy.UnmarshalBinary(sample.MarshalBinary()), IsOk());
  EXPECT_EQ(copy, sample);
  // Run on an ID that is already filled, although only the message is checked here.
  EXPECT_THAT(copy.UnmarshalBinary("short"), ErrorIs("invalid UUID (got 5 bytes)"));
  ID text;
  // The URN is accepted because UnmarshalText takes each form that Parse does.
  ASSERT_THAT(text.UnmarshalText(sample.URN()), IsOk());
  EXPECT_EQ(text, sample);
  EXPECT_THAT(text.UnmarshalText(""), ErrorIs("invalid UUID length: 0"));
  // Empty text is an error here and keeps the old ID, whereas UnmarshalJSON of an empty string
  // resets it to nil.
  EXPECT_EQ(text, sample);
}

// The pattern is stricter than Parse: bare digits, braces and the nil ID all parse but must not
// match. The case with a line feed at the end shows that "$" accepts only the very end of the
// text.
TEST(ID, PatternRecognisesIdentifierLiterals) {
  struct Case {
    std::string text;
    bool matches;
  } cases[] = {
      {std::string(kText), true},
      {"F47AC10B-58CC-4372-A567-0E02B2C3D479", true},
      {"f47ac10b-58cc-8372-b567-0e02b2c3d479", true},   // version 8, variant b
      {"f47ac10b-58cc-0372-a567-0e02b2c3d479", false},  // version 0
      {"f47ac10b-58cc-9372-a567-0e02b2c3d479", false},  // version 9
      {"f47ac10b-58cc-4372-c567-0e02b2c3d479", false},  // variant c
      {"00000000-0000-0000-0000-000000000000", false},
      {"f47ac10b58cc4372a5670e02b2c3d479", false},
      {"{f47ac10b-58cc-4372-a567-0e02b2c3d479}", false},
      {std::string(kText) + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(MatchesUUIDPattern(c.text), c.matches);
    // Uses the exposed pattern directly, so callers who match with it themselves get the same
    // answer as the helper.
    EXPECT_EQ(RE2::PartialMatch(c.text, UUIDPattern()), c.matches);
  }
}

}  // namespace
}  // namespace vorn::types


/*
 * Pins down which kind a C++ value gets, how JSON is read, where nesting stops, what encoding
 * writes or refuses, and how members are found. Expected texts are literals, so a change in number
 * formatting, key order or error wording shows up here. The table tests trace each row by name and
 * use EXPECT, so one failing row does not hide the rows after it.
 */
#include "app/typecontract/dynamic_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/json/reader.h"
#include "testing/expected_matchers.h"

namespace vorn::typecontract {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

// Reads with FromJson's default, so numbers arrive as number text. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value; after a failure the caller goes on
// with null, and the test is already marked as failed.
Dynamic Decode(std::string_view text) {
  const Expected<json::Value> parsed = json::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  if (!parsed) return Dynamic();
  const Expected<Dynamic> value = Dynamic::FromJson(*parsed);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Dynamic();
}

TEST(Dynamic, IntegersKeepTheRepresentationOfTheirType) {
  // The type of each literal selects the constructor, and integers are then sorted by signedness
  // and size. The row for 1L therefore holds where long has 8 bytes, as on 64-bit Linux.
  const struct {
    Dynamic value;
    Dynamic::Kind want;
  } cases[] = {
      {Dynamic(std::int8_t{1}), Dynamic::Kind::kInt8},
      {Dynamic(std::int16_t{1}), Dynamic::Kind::kInt16},
      {Dynamic(1), Dynamic::Kind::kInt32},
      {Dynamic(1L), Dynamic::Kind::kInt64},
      {Dynamic(1LL), Dynamic::Kind::kInt64},
      {Dynamic(std::uint8_t{1}), Dynamic::Kind::kUint8},
      {Dynamic(std::uint16_t{1}), Dynamic::Kind::kUint16},
      {Dynamic(1U), Dynamic::Kind::kUint32},
      {Dynamic(1ULL), Dynamic::Kind::kUint64},
      {Dynamic(1.0F), Dynamic::Kind::kFloat32},
      {Dynamic(1.0), Dynamic::Kind::kFloat64},
      {Dynamic::Number("1"), Dynamic::Kind::kNumberText},
      {Dynamic("1"), Dynamic::Kind::kText},
      {Dynamic(true), Dynamic::Kind::kBool},
      {Dynamic(nullptr), Dynamic::Kind::kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KindName(c.want));
    // kind() is a cast of the variant's index, so these rows also catch an alternative placed out
    // of step with the Kind enumerators.
    EXPECT_EQ(c.value.kind(), c.want);
  }
  // The same number in two representations is two different values.
  EXPECT_NE(Dynamic(std::int16_t{1}), Dynamic(1));
  EXPECT_NE(Dynamic::Number("1"), Dynamic(1.0));
  // Both hold the characters "1", yet they differ: variants of different alternatives are unequal
  // before any content is compared.
  EXPECT_NE(Dynamic::Number("1"), Dynamic("1"));
  EXPECT_EQ(Dynamic(Dynamic::Map{{"a", 1}}), Dynamic(Dynamic::Map{{"a", 1}}));
}

TEST(Dynamic, FromJsonKeepsNumbersAsTheirText) {
  // The input has "b" before "a" and "a" twice, so one document covers both the sorting of keys
  // and the handling of duplicates.
  const Dynamic value = Decode(R"({"b":[1.50,1e3,true,null],"a":"x","a":"y"})");
  const Dynamic want(Dynamic::Map{
      {"a", "y"},  // the last of duplicate keys
      {"b", Dynamic::List{Dynamic::Number("1.50"), Dynamic::Number("1e3"), true, nullptr}},
  });
  EXPECT_EQ(value, want);
  // Encoding does not return the input text: "a" now comes first and appears once, while 1.50 and
  // 1e3 keep their trailing zero and exponent.
  EXPECT_THAT(value.Encode(), HasValue(std::string(R"({"a":"y","b":[1.50,1e3,true,null]})")));
  // Raw text reads as the value it holds.
  const Expected<json::Value> raw =
      json::Value::FromRawText(R"({"b":[1.50,1e3,true,null],"a":"x","a":"y"})");
  ASSERT_TRUE(raw.has_value());
  EXPECT_THAT(Dynamic::FromJson(*raw, Dynamic::JsonNumbers::kText), HasValue(want));
}

TEST(Dynamic, FromJsonRefusesValuesNestedTooDeep) {
  const std::size_t limit = Dynamic::kMaxDepth;
  // For example, nested(3) is "[[[]]]", whose innermost list is at level 2.
  const auto nested = [](std::size_t n) {
    return std::string(n, '[') + std::string(n, ']');
  };
  // limit + 1 brackets hold the innermost list at level `limit`.
  const Expected<json::Value> deepest = json::Parse(nested(limit + 1));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_TRUE(Dynamic::FromJson(*deepest).has_value());
  // One more pair of brackets puts the innermost list at level 1001, the first that is refused.
  const Expected<json::Value> too_deep = json::Parse(nested(limit + 2));
  // The parser has to accept this text, so that the error checked next comes from FromJson and not
  // from json::Parse.
  ASSERT_TRUE(too_deep.has_value());
  EXPECT_THAT(Dynamic::FromJson(*too_deep),
              ErrorIs(std::string("value nesting too deep (over 1000 levels)")));
}

TEST(Dynamic, EncodesAsGoEncodesTheSameValue) {
  // The float rows sit at the edges of plain notation: 1e21 already takes an exponent, and so does
  // 1e-7. The integer rows take the extremes of their types, where a detour through double would
  // lose digits of the 64-bit ones. In the last row the keys sort by byte: the empty key, "B"
  // (0x42), "a" (0x61), then "é", whose first byte is 0xC3.
  const struct {
    std::string name;
    Dynamic value;
    std::string want;
  } cases[] = {
      {"null", Dynamic(), "null"},
      {"flag", Dynamic(false), "false"},
      {"text with html and separators", Dynamic("<a&b>\u2028"), R"("\u003ca\u0026b\u003e\u2028")"},
      {"invalid utf-8", Dynamic(std::string("a\xff")), R"("a\ufffd")"},
      {"int8", Dynamic(std::int8_t{-128}), "-128"},
      {"int16", Dynamic(std::int16_t{-32768}), "-32768"},
      {"uint64", Dynamic(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"int64", Dynamic(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"float64", Dynamic(0.1), "0.1"},
      {"float64 large", Dynamic(1e21), "1e+21"},
      {"float64 small", Dynamic(1e-7), "1e-7"},
      {"float64 whole", Dynamic(1250.0), "1250"},
      {"float32 shortest", Dynamic(0.1F), "0.1"},
      {"float32 widened", Dynamic(static_cast<double>(0.1F)), "0.10000000149011612"},
      {"float32 large", Dynamic(1e21F), "1e+21"},
      {"float32 small", Dynamic(1e-7F), "1e-7"},
      {"number text", Dynamic::Number("-12.50e+3"), "-12.50e+3"},
      {"empty number text", Dynamic::Number(""), "0"},
      {"empty list", Dynamic(Dynamic::List{}), "[]"},
      {"empty map", Dynamic(Dynamic::Map{}), "{}"},
      {"keys in byte order",
       Dynamic(Dynamic::Map{{"\xc3\xa9", 1}, {"a", 2}, {"B", 3}, {"", 4}}),
       R"({"":4,"B":3,"a":2,"é":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.value.Encode(), HasValue(c.want));
  }
}

TEST(Dynamic, EncodingRefusesWhatGoRefuses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The nested row expects the same text as a bare NaN, so the message gives no path to the member
  // at fault. The last row shows that Number accepts "1." unchecked and that the refusal comes
  // only when the value is encoded.
  const struct {
    std::string name;
    Dynamic value;
    std::string want;
  } cases[] = {
      {"NaN", Dynamic(nan), "json: unsupported value: NaN"},
      {"float32 NaN", Dynamic(std::numeric_limits<float>::quiet_NaN()),
       "json: unsupported value: NaN"},
      {"infinity", Dynamic(inf), "json: unsupported value: +Inf"},
      {"float32 negative infinity", Dynamic(-std::numeric_limits<float>::infinity()),
       "json: unsupported value: -Inf"},
      {"NaN deep inside",
       Dynamic(Dynamic::Map{{"a", Dynamic::List{1, Dynamic::Map{{"b", nan}}}}}),
       "json: unsupported value: NaN"},
      {"number text that is no number", Dynamic::Number("1."),
       R"(json: invalid number literal "1.")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.value.Encode(), ErrorIs(c.want));
  }
}

TEST(Dynamic, FindReadsMapMembersOnly) {
  const Dynamic map(Dynamic::Map{{"a", nullptr}, {"b", 2}});
  // ASSERT, because the next line dereferences the result. The member exists and holds null, which
  // must not look like the missing "c".
  ASSERT_NE(map.Find("a"), nullptr);
  EXPECT_TRUE(map.Find("a")->is_null());
  EXPECT_EQ(map.Find("c"), nullptr);
  // A list is not searched by index, so "0" finds nothing although the list has a first item.
  EXPECT_EQ(Dynamic(Dynamic::List{1}).Find("0"), nullptr);
}

}  // namespace
}  // namespace vorn::typecontract

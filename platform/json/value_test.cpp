/*
 * Builds values from C++ data, number literals, raw text and parsed JSON, then checks how they
 * read, compare, copy, move and change. Table-driven tests name the failing row through
 * SCOPED_TRACE, and checks on whole containers compare the text from WriteCompact, so member order
 * and kept duplicates show in the expected string. Such checks run the reader or writer as well,
 * so a failure here can come from either. Each test makes its own values, so they can run in any
 * order.
 */
#include "platform/json/value.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/number.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::json {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

// Parses text that the test expects to be valid. A parse error is recorded as a test failure and
// null is returned, so the caller goes on with a usable Value instead of dereferencing an Expected
// that holds an error.
Value MustParse(std::string_view text) {
  Expected<Value> parsed = Parse(text);
  // The message is evaluated only when the check fails, so error() is not called on a successful
  // parse.
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
  return parsed ? *parsed : Value();
}

// Doubles need FromDouble (they can fail); characters and pointers other than C strings are
// not values.
static_assert(!std::is_constructible_v<Value, double>);
static_assert(!std::is_constructible_v<Value, float>);
// detail::Integer leaves char out, and the floating-point constructors it might convert to are
// deleted.
static_assert(!std::is_constructible_v<Value, char>);
// A pointer converts to bool implicitly; the bool constructor is a template limited to exactly
// bool, which blocks that path.
static_assert(!std::is_constructible_v<Value, const int*>);
// std::int8_t is signed char, a type distinct from char, so it still counts as a number.
static_assert(std::is_constructible_v<Value, std::int8_t>);

TEST(JsonValue, IntegersGetTheirDecimalText) {
  // IfNumber gives a view into the temporary Value, which lives until the comparison has finished.
  // Keeping the view in a variable would leave it dangling.
  EXPECT_EQ(*Value(0).IfNumber(), "0");
  EXPECT_EQ(*Value(-42).IfNumber(), "-42");
  // The lowest int64 has no positive counterpart, so formatting it by negating first would
  // overflow.
  EXPECT_EQ(*Value(std::numeric_limits<std::int64_t>::min()).IfNumber(), "-9223372036854775808");
  // Needs the unsigned branch of the constructor: cast to int64, this value would come out as -1.
  EXPECT_EQ(*Value(std::numeric_limits<std::uint64_t>::max()).IfNumber(), "18446744073709551615");
  EXPECT_EQ(*Value(static_cast<unsigned char>(200)).IfNumber(), "200");
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_TRUE(Value("text").is_string());  // not a bool, though a pointer converts to one
  EXPECT_TRUE(Value(nullptr).is_null());
}

// Runs each literal through both IsNumberLiteral and FromNumberLiteral, so the two must accept the
// same texts.
TEST(JsonValue, NumberLiteralsAreChecked) {
  struct Case {
    std::string_view literal;
    bool valid;
  };
  const Case cases[] = {
      {"0", true},
      {"-0", true},
      {"1.50", true},
      {"1e3", true},
      {"1E+3", true},
      {"-1.5e-7", true},
      {"12345678901234567890123", true},
      {"", false},
      {"-", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"1e+", false},
      {" 1", false},
      {"1 ", false},
      {"NaN", false},
      {"0x10", false},
      {"--1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(IsNumberLiteral(c.literal), c.valid);
    const Expected<Value> number = Value::FromNumberLiteral(c.literal);
    if (c.valid) {
      ASSERT_TRUE(number.has_value());
      // The literal comes back byte for byte: "1E+3" keeps its capital and sign, and the 23-digit
      // number is kept although it fits no 64-bit integer.
      EXPECT_EQ(*number->IfNumber(), c.literal);
    } else {
      EXPECT_THAT(number, HasError(ErrorCode::kInvalidArgument));
    }
  }
  EXPECT_THAT(Value::FromNumberLiteral("1."), ErrorIs("json: invalid number literal \"1.\""));
}

TEST(JsonValue, DoublesFailForNanAndInfinity) {
  EXPECT_THAT(Value::FromDouble(std::numeric_limits<double>::quiet_NaN()),
              ErrorIs("json: unsupported value: NaN"));
  EXPECT_THAT(Value::FromDouble(std::numeric_limits<double>::infinity()),
              ErrorIs("json: unsupported value: +Inf"));
  EXPECT_THAT(Value::FromDouble(-std::numeric_limits<double>::infinity()),
              ErrorIs("json: unsupported value: -Inf"));
  const Expected<Value> half = Value::FromDouble(0.5);
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(*half->IfNumber(), "0.5");
}

TEST(JsonValue, TypedReadsRefuseOtherKinds) {
  EXPECT_THAT(Value("x").AsBool(), ErrorIs("json: cannot read string as bool"));
  EXPECT_THAT(Value(true).AsString(), ErrorIs("json: cannot read bool as string"));
  // The error names the JSON kind that was wanted, "number", and not the C++ type int64.
  EXPECT_THAT(Value().AsInt64(), ErrorIs("json: cannot read null as number"));
  EXPECT_THAT(Value(Array{}).AsDouble(), HasError(ErrorCode::kInvalidArgument));
  // A successful read of false must stay distinct from a failed read.
  EXPECT_THAT(Value(false).AsBool(), HasValue(false));
  EXPECT_THAT(Value("x").AsString(), HasValue("x"));
  EXPECT_FALSE(Value(1).IfString());
  EXPECT_FALSE(Value("1").IfNumber());
  // Empty arrays and objects both hold no block, so the kind alone tells them apart.
  EXPECT_FALSE(Value(Object{}).IfArray());
  EXPECT_FALSE(Value(Array{}).IfObject());
}

TEST(JsonValue, IntegerReadsNeedIntegerLiteralsInRange) {
  struct Case {
    std::string_view literal;
    std::optional<std::int64_t> as_int64;
    std::optional<std::uint64_t> as_uint64;
  };
  // The limits are tried from both sides: 9223372036854775808 is one past the int64 maximum but
  // fits uint64, and 18446744073709551616 is one past the uint64 maximum. "-0" reads as 0 when
  // signed, but the unsigned read refuses it.
  const Case cases[] = {
      {"0", 0, 0},
      {"-0", 0, std::nullopt},
      {"42", 42, 42},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const Value number = *Value::FromNumberLiteral(c.literal);
    const Expected<std::int64_t> i = number.AsInt64();
    const Expected<std::uint64_t> u = number.AsUint64();
    // Turns a failed read into nullopt, so success and failure can be compared with the table in
    // one check.
    EXPECT_EQ(i ? std::optional(*i) : std::nullopt, c.as_int64);
    EXPECT_EQ(u ? std::optional(*u) : std::nullopt, c.as_uint64);
  }
  // The two failures have different messages: a literal with an exponent is not an integer at all,
  // even though 1e3 is a whole number, while a plain integer that is too large is out of range.
  EXPECT_THAT(Value::FromNumberLiteral("1e3")->AsInt64(),
              ErrorIs("json: number 1e3 is not an integer of type int64"));
  EXPECT_THAT(Value::FromNumberLiteral("9223372036854775808")->AsInt64(),
              ErrorIs("json: number 9223372036854775808 out of range for int64"));
}

TEST(JsonValue, FindGivesTheLastDuplicate) {
  const Value object = MustParse(R"({"a":1,"b":2,"a":3})");
  ASSERT_NE(object.Find("a"), nullptr);
  EXPECT_EQ(*object.Find("a"), Value(3));
  EXPECT_EQ(object.Find("c"), nullptr);
  // On a value that is not an object, Find gives nullptr, whereas Add and Set raise Panic.
  EXPECT_EQ(Value(Array{}).Find("a"), nullptr);
}

TEST(JsonValue, FindFoldMatchesKeysAsGoMatchesFields) {
  struct Case {
    std::string_view key;
    std::string_view name;
    bool match;
  };
  // KELVIN SIGN takes three bytes and "k" one, so keys of different byte length can match. Its
  // literal is split in two because a hex escape would otherwise take the following "e" as another
  // digit.
  const Case cases[] = {
      {"name", "Name", true},
      {"NAME", "name", true},
      {"na_me", "naMe", false},
      {"\xe2\x84\xaa"
       "ey",
       "key", true},                  // KELVIN SIGN folds to k
      {"\xc5\xbfize", "Size", true},  // LATIN SMALL LETTER LONG S folds to s
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},
      {"ab", "abc", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Value object(Object{});
    object.Add(std::string(c.key), Value(1));
    EXPECT_EQ(object.FindFold(c.name) != nullptr, c.match);
  }
  // As in Go's decoder, the last member that matches wins, exact or not.
  const Value object = MustParse(R"({"Name":1,"name":2})");
  // The exact match "Name" comes first and still loses to the later "name".
  EXPECT_EQ(*object.FindFold("Name"), Value(2));
}

TEST(JsonValue, AddSetAndPushChangeContainers) {
  Value object(Object{});
  object.Add("b", Value(1));
  object.Add("a", Value(2));
  object.Add("b", Value(3));
  // Replaces only the last "b", turning 3 into "last"; the first "b" keeps 1. The next Set finds
  // no "c" and appends it.
  object.Set("b", Value("last"));
  object.Set("c", Value());
  EXPECT_EQ(WriteCompact(object), R"({"b":1,"a":2,"b":"last","c":null})");
  Value array(Array{});
  array.Push(Value(1));
  array.Push(Value(Array{}));
  EXPECT_EQ(WriteCompact(array), "[1,[]]");
  EXPECT_THROW(array.Add("k", Value()), Panic);
  EXPECT_THROW(object.Push(Value()), Panic);
  EXPECT_THROW(Value("s").Set("k", Value()), Panic);
}

TEST(JsonValue, MapsAndSortingGiveGoMapOrder) {
  // Iteration order of an unordered_map is unspecified, so the sorted output must come from
  // FromMap. By bytes, "B" (0x42) precedes "a" (0x61), and the two-byte letter starting with 0xc3
  // comes last.
  const std::unordered_map<std::string, int> unordered{
      {"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a", 4}};
  EXPECT_EQ(WriteCompact(Value::FromMap(unordered)), "{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3}");

  Value doc = MustParse(R"({"z":[{"y":1,"x":2,"y":3}],"a":{"c":1,"b":2},"a":{"e":1,"d":2}})");
  Value shallow = doc;
  // Sorts the top level only: both "a" members stay, in their original order, and the object
  // inside "z" keeps y, x, y.
  shallow.SortMembers();
  EXPECT_EQ(WriteCompact(shallow),
            R"({"a":{"c":1,"b":2},"a":{"e":1,"d":2},"z":[{"y":1,"x":2,"y":3}]})");
  // Works at every depth and drops earlier duplicates: the second "a" survives with its keys
  // sorted, and "y":3 replaces "y":1.
  doc.SortKeysDeep();
  EXPECT_EQ(WriteCompact(doc), R"({"a":{"d":2,"e":1},"z":[{"x":2,"y":3}]})");
}

TEST(JsonValue, ComparisonIsStructural) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::strong_ordering want;
  };
  // The first five rows step through neighbouring kinds in the order of Kind. In the row with
  // [[1,3]] and [[1,2],0], 3 against 2 decides before the outer lengths matter.
  const Case cases[] = {
      {"null", "false", std::strong_ordering::less},
      {"true", "0", std::strong_ordering::less},
      {"1", "\"1\"", std::strong_ordering::less},
      {"\"a\"", "[]", std::strong_ordering::less},
      {"[]", "{}", std::strong_ordering::less},
      {"false", "true", std::strong_ordering::less},
      {"1.0", "1", std::strong_ordering::greater},               // numbers compare by their text
      {"\"\xc3\xa9\"", "\"z\"", std::strong_ordering::greater},  // strings by bytes
      {"[1,2]", "[1,2]", std::strong_ordering::equal},
      {"[1]", "[1,2]", std::strong_ordering::less},
      {"[[1,3]]", "[[1,2],0]", std::strong_ordering::greater},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", std::strong_ordering::less},  // order matters
      {R"({"a":[{"b":null}]})", R"({"a":[{"b":null}]})", std::strong_ordering::equal},
      {R"({"a":1})", R"({"a":1,"a":1})", std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " <=> " + std::string(c.b));
    const Value a = MustParse(c.a);
    const Value b = MustParse(c.b);
    EXPECT_EQ(a <=> b, c.want);
    // Comparing 0 with an ordering reverses it, so this checks that swapping the operands swaps
    // less and greater.
    EXPECT_EQ(b <=> a, 0 <=> (a <=> b));
    EXPECT_EQ(a == b, c.want == 0);
  }
}

TEST(JsonValue, TextOfAnyLengthSurvivesCopiesAndMoves) {
  // Text of up to 14 bytes is held in the value, longer text on the heap.
  for (const std::size_t size : {0, 1, 13, 14, 15, 16, 100, 5000}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'x');
    // The literal is one byte longer than the string, so it moves to the heap at size 14 while the
    // string does so at 15.
    const std::string literal = "1" + std::string(size, '0');
    Value string(text);
    Value number = *Value::FromNumberLiteral(literal);
    Value string_copy = string;
    Value number_copy = number;
    EXPECT_EQ(*string_copy.IfString(), text);
    EXPECT_EQ(*number_copy.IfNumber(), literal);
    Value moved = std::move(string);
    EXPECT_EQ(*moved.IfString(), text);
    EXPECT_TRUE(string.is_null());  // NOLINT(bugprone-use-after-move): moved-from is null
    // Move assignment onto a value that already holds a number, in a heap block for the longer
    // sizes: both kind and content must be replaced.
    number = std::move(moved);
    EXPECT_EQ(*number.IfString(), text);
    EXPECT_EQ(string_copy, Value(text));
    EXPECT_EQ(WriteCompact(Value(Array{string_copy, number_copy})),
              "[\"" + text + "\"," + literal + "]");
  }
}

// Raw text is kept as written (compacted), survives copies in and out of containers, compares
// by its text and is never taken for the kind of value it holds.
TEST(JsonValue, RawTextIsKeptAndStaysItsOwnKind) {
  const std::string long_text = "[\"" + std::string(40, 'y') + "\\u0041\"]";
  for (const std::string_view text : {std::string_view(" 1.50 "), std::string_view("\"\\/\""),
                                      std::string_view(long_text)}) {
    SCOPED_TRACE(text);
    const Expected<Value> raw = Value::FromRawText(text);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_TRUE(raw->is_raw());
    const std::string compact = *Compact(text);
    EXPECT_EQ(*raw->IfRaw(), compact);
    Value nested(Object{{"a", *raw}});
    const Value copy = nested;
    EXPECT_EQ(copy, nested);
    EXPECT_EQ(WriteCompact(copy), "{\"a\":" + compact + "}");
    // The same content as a parsed value is another value.
    EXPECT_NE(*raw, *Parse(text));
  }
  EXPECT_LT(*Value::FromRawText("1"), *Value::FromRawText("2"));
  // The raw text is a JSON string, yet reading it as one fails because the kind is raw.
  EXPECT_THAT(Value::FromRawText("\"x\"")->AsString(),
              ErrorIs("json: cannot read raw as string"));
  EXPECT_THAT(Value::FromRawText("{\"a\":"), HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(Value::FromRawText("1 2"), HasError(ErrorCode::kInvalidArgument));
}

TEST(JsonValue, EmptyViewWithoutDataMakesTheEmptyString) {
  // A default std::string_view has no data pointer; the sanitizers catch a copy from it.
  const Value empty{std::string_view()};
  EXPECT_EQ(*empty.IfString(), "");
  EXPECT_EQ(empty, Value(""));
}

TEST(JsonValue, EmptyContainersCopyAndChangeIndependently) {
  // A container that was empty and then changed through its mutable accessor owns a vector;
  // a copy made while it is empty must not share it.
  Value array(Array{});
  Value object(Object{});
  ASSERT_NE(array.IfArray(), nullptr);
  ASSERT_NE(object.IfObject(), nullptr);
  Value array_copy = array;
  Value object_copy = object;
  array_copy.Push(Value(1));
  object_copy.Add("k", Value(2));
  EXPECT_EQ(WriteCompact(array), "[]");
  EXPECT_EQ(WriteCompact(object), "{}");
  EXPECT_EQ(WriteCompact(array_copy), "[1]");
  EXPECT_EQ(WriteCompact(object_copy), R"({"k":2})");
  EXPECT_EQ(array, Value(Array{}));
  EXPECT_NE(array_copy, array);

  // Assigning a value from inside itself keeps the part and releases the rest.
  Value doc = MustParse(R"({"a":[1,[2,"a string longer than fourteen bytes"]]})");
  // The source lies in a block that doc owns. Move assignment first moves the old content into a
  // local value, takes the part, and only then lets the rest be freed; releasing first would
  // destroy the source.
  doc = std::move(*doc.Find("a"));
  EXPECT_EQ(WriteCompact(doc), R"([1,[2,"a string longer than fourteen bytes"]])");
  // Copy assignment has the same overlap: the element must be copied before the array around it is
  // released.
  doc = (*doc.IfArray())[1];
  EXPECT_EQ(WriteCompact(doc), R"([2,"a string longer than fourteen bytes"])");
}

TEST(JsonValue, CopiesAreIndependent) {
  Value original = MustParse(R"({"list":[1,{"k":"v"}],"n":null})");
  Value copy = original;
  // Changes a nested array through the pointer from Find; a copy that shared its children would
  // alter the original too.
  copy.Find("list")->Push(Value(2));
  EXPECT_EQ(WriteCompact(original), R"({"list":[1,{"k":"v"}],"n":null})");
  EXPECT_EQ(WriteCompact(copy), R"({"list":[1,{"k":"v"},2],"n":null})");
  copy = original;
  EXPECT_EQ(copy, original);
  Value& alias = copy;
  // Self-assignment through a reference: the content must still be there afterwards.
  copy = alias;
  EXPECT_EQ(copy, original);
}

}  // namespace
}  // namespace vorn::json

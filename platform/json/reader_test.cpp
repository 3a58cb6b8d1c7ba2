/*
 * Feeds literal JSON texts to Parse, ParseFirst and Valid and checks the value, the exact error
 * message or the end offset that comes back. Several tests loop over a table of cases with a
 * SCOPED_TRACE, so a failure names its input, and stop at an ASSERT before they dereference a
 * result. Trees are often checked by writing them with WriteCompact, so the expected text has to
 * be compact JSON and the writer is exercised along with the reader. The memory test reads heap
 * totals from the address sanitizer and is skipped in builds without it.
 */
#include "platform/json/reader.h"

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The call sits in an #if of its own because a
// preprocessor without that macro could not parse it in the same condition as the defined() test.
#define VORN_JSON_TEST_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
// GCC predefines __SANITIZE_ADDRESS__ under -fsanitize=address; this branch is reached only when
// __has_feature is not defined.
#define VORN_JSON_TEST_ASAN 1
#endif
#ifdef VORN_JSON_TEST_ASAN
// From the sanitizer runtime (its header, sanitizer/allocator_interface.h, does not come with
// g++ 12).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::json {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Messages are compared whole, so a change to the wording or to the way offsets are counted fails
// here. Offsets count bytes from zero, and a text that ends early reports its length: two spaces
// and a newline give 3.
TEST(JsonParse, SyntaxErrorsNameTheProblemAndOffset) {
  struct Case {
    std::string_view input;
    std::string_view want;
    // Defaults to kSyntax, so only the rows about trailing data name a kind.
    SyntaxError::Kind kind = SyntaxError::Kind::kSyntax;
  };
  // A leading zero ends a number, so the error depends on what surrounds it: in "01" the 1 is
  // trailing data at offset 1, while in "[01]" it stands where a comma or bracket is due. In the
  // last row the stray byte 0xff is shown as the character U+00FF, which is c3 bf in UTF-8.
  const Case cases[] = {
      {"", "unexpected end of JSON input at offset 0"},
      {"  \n", "unexpected end of JSON input at offset 3"},
      {R"("abc)", "unexpected end of JSON input at offset 4"},
      {R"(["a)", "unexpected end of JSON input at offset 3"},
      {R"("a\)", "unexpected end of JSON input at offset 3"},
      {R"("\x")", R"(invalid character 'x' in string escape code at offset 2)"},
      {R"("\u00g0")", R"(invalid character 'g' in \u hexadecimal character escape at offset 5)"},
      {"\"a\nb\"", R"(invalid character '\n' in string literal at offset 2)"},
      {"\"a\x1f\"", R"(invalid character '\x1f' in string literal at offset 2)"},
      {"01", "trailing data after top-level value at offset 1", SyntaxError::Kind::kTrailingData},
      {"[01]", "invalid character '1' after array element at offset 2"},
      {"-01", "trailing data after top-level value at offset 2", SyntaxError::Kind::kTrailingData},
      {"1.", "unexpected end of JSON input at offset 2"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"-", "unexpected end of JSON input at offset 1"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal at offset 3"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {"nul", "unexpected end of JSON input at offset 3"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l') at offset 3"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
      {"[1] x", "trailing data after top-level value at offset 4",
       SyntaxError::Kind::kTrailingData},
      {"{}{}", "trailing data after top-level value at offset 2", SyntaxError::Kind::kTrailingData},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Value> parsed = Parse(c.input);
    ASSERT_THAT(parsed, ErrorIs(std::string(c.want)));
    EXPECT_EQ(parsed.error().code(), ErrorCode::kInvalidArgument);
    const SyntaxError* detail = parsed.error().As<SyntaxError>();
    // Has to be an ASSERT, as the next line dereferences the pointer.
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->kind(), c.kind);
  }
}

TEST(JsonParse, StringsAreDecodedAsGoDecodesThem) {
  const std::string replacement = "\xef\xbf\xbd";
  struct Case {
    std::string_view input;
    std::string want;
  };
  // Raw literals leave the backslash escapes for the reader to decode; ordinary literals put the
  // bytes themselves into the input. The pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
  // U+1F600. With d800 d800 dc00 the first half is replaced and the second still pairs up, giving
  // U+10000. The expected NUL needs an explicit length, since a std::string built from a plain
  // literal would stop at it.
  const Case cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string("\0", 1)},
      // Unpaired surrogates become U+FFFD; what follows a lone high surrogate is kept.
      {R"("\ud800")", replacement},
      {R"("\udc00")", replacement},
      {R"("\ud800\u0041")", replacement + "A"},
      {R"("\ud800\ud800\udc00")", replacement + "\xf0\x90\x80\x80"},
      {R"("\ud800x")", replacement + "x"},
      // Each byte that does not start a valid sequence becomes one U+FFFD.
      {"\"a\xff!\"", "a" + replacement + "!"},
      {"\"\xe2\x82\"", replacement + replacement},
      {"\"\xed\xa0\x80\"", replacement + replacement + replacement},
      {"\"\xc0\xaf\"", replacement + replacement},
      {"\"\xef\xbf\xbd\"", replacement},
      {"\"\xf4\x8f\xbf\xbf\"", "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Value> parsed = Parse(c.input);
    ASSERT_THAT(parsed, IsOk());
    ASSERT_TRUE(parsed->is_string());
    EXPECT_EQ(*parsed->IfString(), c.want);
  }
}

// The output must equal the input byte for byte, so the cases have no white space. Converting the
// numbers would show: 1.50 would lose its zero, -0 its sign, and 12345678901234567890 is beyond
// both int64 and the exact range of a double. The keys are out of order and repeated to show that
// nothing is sorted or merged.
TEST(JsonParse, NumbersMembersAndDuplicatesSurviveARoundTrip) {
  const std::string_view cases[] = {
      R"({"b":1.50,"a":1e3,"c":12345678901234567890,"d":-0,"e":1E-7})",
      R"({"a":1,"b":2,"a":3})",
      R"([[],{},[{}],""])",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    const Expected<Value> parsed = Parse(text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(WriteCompact(*parsed), text);
  }
}

TEST(JsonParse, DuplicateKeysAreKeptOrRefused) {
  const Expected<Value> kept = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_THAT(kept, IsOk());
  // Three members means that both "a" entries are stored, not just the one Find returns.
  ASSERT_EQ(kept->IfObject()->size(), 3u);
  EXPECT_EQ(*kept->Find("a"), Value(3));

  // The "a" inside "b" belongs to another object and must not count as a repeat; if it did, the
  // error would come at offset 12. Offset 19 is the opening quote of the second outer key.
  const Expected<Value> refused =
      Parse(R"({"a":1,"b":{"a":2},"a":3})", ParseOptions{.duplicate_keys = DuplicateKeys::kRefuse});
  ASSERT_THAT(refused, ErrorIs("duplicate key \"a\" at offset 19"));
  EXPECT_EQ(refused.error().As<SyntaxError>()->kind(), SyntaxError::Kind::kDuplicateKey);
}

TEST(JsonParse, TrailingDataCanBeIgnored) {
  const Expected<Value> parsed =
      Parse("{\"a\":1} trailing", ParseOptions{.trailing_data = TrailingData::kIgnore});
  ASSERT_THAT(parsed, IsOk());
  EXPECT_EQ(WriteCompact(*parsed), R"({"a":1})");

  struct Case {
    std::string_view input;
    std::string_view value;
    // Counted from the start of the text, leading white space included: in " [1] [2]" the first
    // array fills bytes 1 to 3, so the end is 4 and the space after it is not consumed.
    std::size_t end;
  };
  // A number or literal ends at the first byte that cannot continue it, as in a Go decoder.
  const Case cases[] = {
      {"123abc", "123", 3},
      {"truex", "true", 4},
      {" [1] [2]", "[1]", 4},
      {"\"a\"\"b\"", "\"a\"", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<ParsedPrefix> first = ParseFirst(c.input);
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(WriteCompact(first->value), c.value);
    EXPECT_EQ(first->end, c.end);
  }
  // Stopping early applies only to a number that is already complete. After "1." a digit is
  // required, so the x is an error and not the start of ignored text.
  EXPECT_THAT(ParseFirst("1.x"),
              ErrorIs("invalid character 'x' after decimal point in numeric literal at offset 2"));
}

TEST(JsonParse, DeepNestingIsAnErrorNotACrash) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The default limit is inclusive: 10000 levels pass, and the 10001st bracket, at zero-based
  // offset 10000, is the one refused.
  EXPECT_THAT(Parse(nested(10000)), IsOk());
  const Expected<Value> too_deep = Parse(nested(10001));
  ASSERT_THAT(too_deep, ErrorIs("exceeded max depth at offset 10000"));
  EXPECT_EQ(too_deep.error().As<SyntaxError>()->kind(), SyntaxError::Kind::kTooDeep);
  // Only the code is checked, because the second brace stands where a key is due and the text is
  // malformed as well as deep.
  EXPECT_THAT(Parse(std::string(1'000'000, '{')), HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(Parse("[[1]]", ParseOptions{.max_depth = 1}),
              ErrorIs("exceeded max depth at offset 1"));

  // With the limit raised, reading, copying, comparing, writing and releasing a value nested a
  // hundred thousand levels deep must not exhaust the stack.
  const std::string deep = nested(100'000);
  Expected<Value> parsed = Parse(deep, ParseOptions{.max_depth = 100'000});
  ASSERT_THAT(parsed, IsOk());
  EXPECT_EQ(WriteCompact(*parsed), deep);
  Value copy = *parsed;
  EXPECT_EQ(copy, *parsed);
  // Nothing here needs sorting; the point is that the walk down to the innermost array returns.
  copy.SortKeysDeep();

  // Objects nest through member values, which are released the same way.
  constexpr int kDepth = 50'000;
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += '0';
  objects += std::string(kDepth, '}');
  const Expected<Value> parsed_objects = Parse(objects, ParseOptions{.max_depth = kDepth});
  ASSERT_THAT(parsed_objects, IsOk());
  EXPECT_EQ(WriteCompact(*parsed_objects), objects);
}

// The heap a parsed document holds, per byte of its text, for the shapes that cost the most:
// many small values, each needing a slot in its container (16 bytes; a member adds its key's
// 32-byte std::string), and containers holding one value (a heap block of their own). Counted
// by the address sanitizer's allocator, in bytes requested. The comments give what the tree took
// when every value was 40 bytes (72 for a member) and arrays and objects were std::vectors
// grown by doubling (at best: with no unused capacity).
TEST(JsonParse, TreeMemoryIsASmallMultipleOfTheText) {
#ifndef VORN_JSON_TEST_ASAN
  GTEST_SKIP() << "counts the heap through the address sanitizer";
#else
  // Joins copies of item with commas until the text reaches 100,000 bytes, then closes it. At that
  // size the cost of the outermost container hardly affects the ratio.
  const auto repeat = [](std::string_view open, std::string_view item, std::string_view close) {
    std::string text(open);
    while (text.size() < 100'000) {
      // The text is longer than open once an item has been added, so no comma comes before the
      // first.
      if (text.size() > open.size()) text += ',';
      text += item;
    }
    return text += close;
  };
  struct Case {
    std::string_view name;
    std::string text;
    double max_bytes_per_byte;
  };
  // The bounds sit just above the cost of the slots. A zero and its comma are 2 bytes of text for
  // a 16-byte slot, or 8 per byte against a limit of 8.5; a member is 6 bytes for 16 + 32 = 48,
  // again 8. The members row repeats one key, which relies on duplicates being kept by default.
  const Case cases[] = {
      {"zeros", repeat("[", "0", "]"), 8.5},                                              // was 20
      {"empty arrays", repeat("[", "[]", "]"), 6},                                        // was 13
      {"empty strings", repeat("[", R"("")", "]"), 6},                                    // was 13
      {"short strings", repeat("[", R"("abc")", "]"), 3},                                 // was 6.7
      {"numbers of 14 bytes", repeat("[", "-1234567890e12", "]"), 1.5},                   // was 2.7
      {"members", repeat("{", R"("a":0)", "}"), 8.5},                                     // was 12
      {"single elements", repeat("[", "[0]", "]"), 10.5},                                 // was 20
      {"nested", repeat("[", std::string(100, '[') + std::string(100, ']'), "]"), 12.5},  // was 20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read after the text and the trace exist and again before the matcher runs, so the difference
    // covers what Parse left allocated while the result is still alive.
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    Expected<Value> parsed = Parse(c.text);
    const std::size_t after = __sanitizer_get_current_allocated_bytes();
    ASSERT_THAT(parsed, IsOk());
    EXPECT_LE(static_cast<double>(after - before) / static_cast<double>(c.text.size()),
              c.max_bytes_per_byte);
  }
#endif
}

TEST(JsonParse, ValidAcceptsExactlyOneValue) {
  EXPECT_TRUE(Valid(" {\"a\":[1,2]}\n"));
  EXPECT_TRUE(Valid("\"\xff\""));  // bad UTF-8 in strings is replaced, not refused
  EXPECT_FALSE(Valid("{} {}"));
  EXPECT_FALSE(Valid(""));
}

TEST(JsonParse, KeepsNumberLiteralsAsWritten) {
  EXPECT_THAT(Parse("1.50"), HasValue(*Value::FromNumberLiteral("1.50")));
  // Looks at the stored text itself, where the line above compares two Values.
  EXPECT_THAT(Parse("-0"), HasValue(::testing::Property(&Value::IfNumber,
                                                        std::optional<std::string_view>("-0"))));
}

}  // namespace
}  // namespace vorn::json

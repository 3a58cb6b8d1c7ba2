/*
 * Runs Compact, SplitObject and SplitArray over literal JSON texts and compares the exact output
 * bytes or the exact error wording. Accepted inputs cover escapes, number spelling, white space
 * and null; refused ones cover a wrong kind of value and broken syntax. Both refusals come from
 * the parse that each function makes before it scans the text.
 */
#include "platform/json/raw.h"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::json {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

TEST(JsonRaw, CompactKeepsEscapesAndNumbersAndEscapesHtmlOnRequest) {
  struct Case {
    std::string_view text;
    std::string_view raw;
    std::string_view html;
  };
  const Case cases[] = {
      {" { \"a\\\"b\" : [ 1.50 , 1e3 ] }\n", R"({"a\"b":[1.50,1e3]})",
       R"({"a\"b":[1.50,1e3]})"},
      {"\"\\u0041 \\/ \\\\\"", R"("\u0041 \/ \\")", R"("\u0041 \/ \\")"},
      {"[\"<a href='x'>&</a>\"]", R"(["<a href='x'>&</a>"])",
       R"(["\u003ca href='x'\u003e\u0026\u003c/a\u003e"])"},
      {"\"a\xe2\x80\xa8" "b\xe2\x80\xa9\"", "\"a\xe2\x80\xa8" "b\xe2\x80\xa9\"",
       R"("a\u2028b\u2029")"},
      {"\t\r\n null \t", "null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Compact(c.text), HasValue(std::string(c.raw)));
    EXPECT_THAT(Compact(c.text, HtmlEscaping::kEscape), HasValue(std::string(c.html)));
  }
  EXPECT_THAT(Compact("[1,]"), ErrorIs("invalid character ']' looking for beginning of value "
                                       "at offset 3"));
  // The reader stops after 1, and the leftover 2 makes this more than one value.
  EXPECT_THAT(Compact("1 2"), ::vorn::testing::HasError(ErrorCode::kInvalidArgument));
  // Nesting beyond the reader's limit is an error, not a crash.
  EXPECT_THAT(Compact(std::string(200000, '[')),
              ::vorn::testing::HasError(ErrorCode::kInvalidArgument));
}

TEST(JsonRaw, SplitGivesEachValuesExactText) {
  // A named string, since the members hold views into it. The first key decodes to A, so A appears
  // twice and both entries must survive, in order.
  const std::string text =
      "{ \"\\u0041\" : { \"x\" : [ 1 , 2 ] } ,\"b\":\"\\/\", \"a\" :1.50,\"A\":null}";
  const Expected<std::vector<RawMember>> members = SplitObject(text);
  ASSERT_THAT(members, ::vorn::testing::IsOk());
  // RawMember equality compares the views by content, so it cannot show where they point.
  EXPECT_THAT(*members, ElementsAre(RawMember{"A", "{ \"x\" : [ 1 , 2 ] }"},
                                    RawMember{"b", "\"\\/\""}, RawMember{"a", "1.50"},
                                    RawMember{"A", "null"}));
  // The views point into the text.
  EXPECT_EQ((*members)[2].value.data(), text.data() + text.find("1.50"));
  // The quoted "]" must not close the array: SkipValue hands strings to SkipString before it
  // counts brackets.
  EXPECT_THAT(SplitArray(" [ {\"a\":[]} ,\"]\" ,-0.0e-0,true ] "),
              HasValue(ElementsAre("{\"a\":[]}", "\"]\"", "-0.0e-0", "true")));
  EXPECT_THAT(SplitObject("{}"), HasValue(::testing::IsEmpty()));
  EXPECT_THAT(SplitArray("[]"), HasValue(::testing::IsEmpty()));
  EXPECT_THAT(SplitObject("null"), HasValue(::testing::IsEmpty()));
  EXPECT_THAT(SplitArray(" null "), HasValue(::testing::IsEmpty()));
  struct Refusal {
    std::string_view text;
    bool object;
    std::string_view error;
  };
  // The truncated object is six bytes long, and running out of input is reported at the text's
  // size, hence offset 6.
  const Refusal refusals[] = {
      {"[1]", true,
       "json: cannot unmarshal array into Go value of type map[string]json.RawMessage"},
      {"\"s\"", true,
       "json: cannot unmarshal string into Go value of type map[string]json.RawMessage"},
      {"{}", false, "json: cannot unmarshal object into Go value of type []json.RawMessage"},
      {"true", false, "json: cannot unmarshal bool into Go value of type []json.RawMessage"},
      {"{\"a\":1", true, "unexpected end of JSON input at offset 6"},
      {"[1 2]", false, "invalid character '2' after array element at offset 3"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    if (r.object) {
      EXPECT_THAT(SplitObject(r.text), ErrorIs(std::string(r.error)));
    } else {
      EXPECT_THAT(SplitArray(r.text), ErrorIs(std::string(r.error)));
    }
  }
}

}  // namespace
}  // namespace vorn::json

/*
 * Checks BlockContent from the outside: its document and block rules, its JSON and SQL forms, and
 * the URL, name and visible-text rules that blocks share. Small builders wrap data into a block,
 * and blocks into a document whose time and version are good, so a case turns on the part it
 * varies. Most cases sit in tables run by one loop under a trace that names the row. The
 * conversion tests instead work on one value in sequence, so there a step starts from what the
 * step before left.
 */
#include "app/types/block_content.h"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sql/value.h"
#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::IsOk;

// A document holding the given blocks (a JSON list's inner text).
std::string Doc(std::string_view blocks) {
  // The text goes in as it is, so Doc("1") gives a document whose one block is a number, Doc("")
  // an empty list, and two blocks need their own comma between them.
  return R"({"time":1,"version":"2.31.6","blocks":[)" + std::string(blocks) + "]}";
}

// A block of `type` with the given data (JSON text).
std::string Blk(std::string_view type, std::string_view data) {
  // Only the type is put in quotes. The data must be complete JSON, so "null" or "[]" gives a
  // block with null or a list as its data.
  return R"({"type":")" + std::string(type) + R"(","data":)" + std::string(data) + "}";
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A gallery of `count` uploaded images whose captions have `caption_chars` characters.
std::string Gallery(int count, int caption_chars) {
  std::string images;
  for (int i = 0; i < count; ++i) {
    // The comma comes before each image but the first: a trailing one would make the text bad
    // JSON, and the row with 51 images would then fail for the wrong reason.
    if (i > 0) images += ',';
    // The ID has 16 letters, a length the upload path accepts, so only the number of images or the
    // caption decides. The caption uses a character of two bytes: 300 of them, 600 bytes, must
    // pass and 301 must fail, so the limit counts characters and not bytes.
    images += R"({"url":"/media/editor_media/abcdefghijklmnop/image","caption":")" +
              Repeat("é", caption_chars) + R"("})";
  }
  return Blk("gallery", R"({"images":[)" + images + "]}");
}

// Several limits are tried on both sides, such as 20000 and 20001 bytes of text or 50 and 51
// images, so a limit moved by one shows up. Other rows pin how repeated members are read: a time
// of -1 followed by 2 passes because the last value counts, but "x" followed by 2 fails because a
// wrong type is an error wherever it stands. A null leaves a text or an image file as it was, yet
// makes the blocks absent.
TEST(BlockContent, ValidFollowsTheDocumentAndBlockRules) {
  // Plain letters need no JSON escapes, so the text has the same length before and after parsing;
  // rows that add one more "a" reach 20001 bytes.
  const std::string text20000 = Repeat("a", 20000);
  const std::string name65 = "a" + Repeat("b", 64);
  const struct {
    std::string name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"no bytes", "", true},
      {"null", " null ", true},
      {"white space only is not JSON", "  ", false},
      {"not JSON", "{", false},
      {"not an object", "[]", false},
      {"no blocks", R"({"time":1,"version":"v"})", false},
      {"null blocks", R"({"time":1,"version":"v","blocks":null})", false},
      {"empty blocks", Doc(""), true},
      {"negative time", R"({"time":-1,"version":"v","blocks":[]})", false},
      {"no time", R"({"version":"v","blocks":[]})", true},
      {"fractional time", R"({"time":1.5,"version":"v","blocks":[]})", false},
      {"time with an exponent", R"({"time":1e3,"version":"v","blocks":[]})", false},
      {"time as text", R"({"time":"1","version":"v","blocks":[]})", false},
      {"no version", R"({"time":1,"blocks":[]})", false},
      {"empty version", R"({"time":1,"version":"","blocks":[]})", false},
      {"members in any letter case", R"({"TIME":1,"Version":"v","BLOCKS":[]})", true},
      {"the last repeat counts", R"({"version":"v","blocks":[],"time":-1,"Time":2})", true},
      {"a bad repeat spoils a good one", R"({"version":"v","blocks":[],"time":"x","time":2})",
       false},
      {"null leaves a text as it was", R"({"version":"v","Version":null,"blocks":[]})", true},
      {"null makes the blocks absent", R"({"version":"v","blocks":[],"blocks":null})", false},
      {"unknown members are ignored", R"({"version":"v","blocks":[],"x":{"time":"no"}})", true},
      {"a block that is not an object", Doc("1"), false},

      {"paragraph of 20000 bytes", Doc(Blk("paragraph", R"({"text":")" + text20000 + R"("})")),
       true},
      {"paragraph of 20001 bytes",
       Doc(Blk("paragraph", R"({"text":")" + text20000 + R"(a"})")), false},
      {"empty paragraph", Doc(Blk("paragraph", R"({"text":""})")), true},
      {"paragraph text as a number", Doc(Blk("paragraph", R"({"text":1})")), false},
      {"data with another member name case", Doc(Blk("paragraph", R"({"TEXT":"x"})")), true},

      {"header level 2", Doc(Blk("header", R"({"text":"T","level":2})")), true},
      {"header level 4", Doc(Blk("header", R"({"text":"T","level":4})")), true},
      {"header level 1", Doc(Blk("header", R"({"text":"T","level":1})")), false},
      {"header level 5", Doc(Blk("header", R"({"text":"T","level":5})")), false},
      {"header level as text", Doc(Blk("header", R"({"text":"T","level":"2"})")), false},
      {"header of a line break only", Doc(Blk("header", R"({"text":"<br>","level":2})")), false},
      {"header of &nbsp; only", Doc(Blk("header", R"({"text":"&nbsp;","level":2})")), false},
      {"header with &amp;", Doc(Blk("header", R"({"text":"&amp;","level":2})")), true},

      {"checklist with one item", Doc(Blk("list", R"({"style":"checklist","items":[{}]})")),
       true},
      {"checklist without items", Doc(Blk("list", R"({"style":"checklist","items":[]})")),
       false},
      {"numbered list", Doc(Blk("list", R"({"style":"numbered","items":["a"]})")), false},

      {"quote with text", Doc(Blk("quote", R"({"text":"q"})")), true},
      {"empty quote", Doc(Blk("quote", R"({"text":""})")), false},
      {"code of 20001 bytes", Doc(Blk("code", R"({"code":")" + text20000 + R"(a"})")), false},
      {"empty code", Doc(Blk("code", R"({"code":""})")), true},

      {"table", Doc(Blk("table", R"({"content":[["a","b"],["c"]]})")), true},
      {"table row without cells", Doc(Blk("table", R"({"content":[[]]})")), false},
      {"table without rows", Doc(Blk("table", R"({"content":[]})")), false},
      {"table cells as numbers", Doc(Blk("table", R"({"content":[[1]]})")), false},

      {"delimiter with any members", Doc(Blk("delimiter", R"({"x":[1,{}]})")), true},

      {"image under the static files",
       Doc(Blk("image", R"({"file":{"url":"/static/img/a.png"}})")), true},
      {"image with a .. segment", Doc(Blk("image", R"({"file":{"url":"/static/../a.png"}})")),
       false},
      {"image over HTTPS", Doc(Blk("image", R"({"file":{"URL":"HTTPS://example.com/a.png"}})")),
       true},
      {"image over HTTP", Doc(Blk("image", R"({"file":{"url":"http://example.com/a.png"}})")),
       false},
      {"image of an uploaded file",
       Doc(Blk("image", R"({"file":{"url":"/media/editor_media/abcdefghijklmnop/image"}})")),
       true},
      {"null leaves the image file as it was",
       Doc(Blk("image", R"({"file":{"url":"/static/a.png"},"file":null})")), true},
      {"image file as text", Doc(Blk("image", R"({"file":"/static/a.png"})")), false},

      {"gallery of 50 images with 300-character captions", Doc(Gallery(50, 300)), true},
      {"gallery of 51 images", Doc(Gallery(51, 0)), false},
      {"gallery caption of 301 characters", Doc(Gallery(1, 301)), false},
      {"gallery without images", Doc(Gallery(0, 0)), false},
      {"gallery image that is a number", Doc(Blk("gallery", R"({"images":[1]})")), false},
      {"gallery image that is null", Doc(Blk("gallery", R"({"images":[null]})")), false},
      {"gallery image under the static files",
       Doc(Blk("gallery", R"({"images":[{"url":"/static/a.png","caption":""}]})")), false},

      {"embed without video", Doc(Blk("embed", R"({"source":"https://youtu.be/x"})")), true},
      {"embed with an HTTPS video",
       Doc(Blk("embed", R"({"source":"https://a.example/v","video":"https://a.example/v.mp4"})")),
       true},
      {"embed over HTTP", Doc(Blk("embed", R"({"source":"http://youtu.be/x"})")), false},
      {"embed whose video is HTTP",
       Doc(Blk("embed", R"({"source":"https://a.example/v","video":"http://a.example/v"})")),
       false},
      {"embed without a host", Doc(Blk("embed", R"({"source":"https:///x"})")), false},

      {"contact form of hyphenated words", Doc(Blk("contact-form", R"({"form":"ask-us-now"})")),
       true},
      {"contact form with a capital", Doc(Blk("contact-form", R"({"form":"Ask"})")), false},
      {"contact form with a leading hyphen", Doc(Blk("contact-form", R"({"form":"-a"})")),
       false},
      {"contact form with a trailing hyphen", Doc(Blk("contact-form", R"({"form":"a-"})")),
       false},
      {"contact form with two hyphens", Doc(Blk("contact-form", R"({"form":"a--b"})")), false},
      {"contact form of 65 bytes", Doc(Blk("contact-form", R"({"form":")" + name65 + R"("})")),
       false},

      {"unknown type with object data", Doc(Blk("warning", R"({"x":1})")), true},
      {"blank type", Doc(Blk(" ", "{}")), false},
      {"type in another case is unknown", Doc(Blk("Header", "{}")), true},
      {"list data", Doc(Blk("warning", "[]")), false},
      {"null data", Doc(Blk("delimiter", "null")), false},
      {"no data", Doc(R"({"type":"delimiter"})"), false},
      {"type as a number", Doc(R"({"type":1,"data":{}})"), false},
      {"the first invalid block ends the check",
       Doc(Blk("quote", R"({"text":""})") + "," + Blk("paragraph", "{}")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const I18NErrors errors = BlockContent(c.bytes).Valid();
    if (c.valid) {
      EXPECT_TRUE(errors.empty());
    } else {
      // Guards the read of errors[0] below. A failed ASSERT leaves the whole test function, so
      // later rows are not run, while a failed EXPECT lets the loop go on.
      ASSERT_EQ(errors.size(), 1u);
      // Error() writes the key followed by its values as compact JSON. This error has no values,
      // which come out as null, hence "incorrect" and "null" joined.
      EXPECT_EQ(errors[0].Error(), "incorrectnull");
    }
  }
}

// White space and null are Empty but still have bytes, so IsZero is false for them and the two
// cannot stand in for each other. An object without members is neither, although it is no valid
// document.
TEST(BlockContent, EmptyAndZero) {
  const struct {
    std::string bytes;
    bool empty;
    bool zero;
  } cases[] = {
      {"", true, true}, {" \n", true, false}, {" null ", true, false}, {"{}", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(BlockContent(c.bytes).Empty(), c.empty);
    EXPECT_EQ(BlockContent(c.bytes).IsZero(), c.zero);
  }
}

TEST(BlockContent, JsonKeepsTheBytes) {
  // The uneven spaces and the line break would be lost if the value were parsed and written again,
  // so getting the same text back shows that the bytes were kept.
  const std::string input = "{ \"blocks\" : [ ],\n  \"time\":1 }";
  BlockContent value;
  ASSERT_THAT(value.UnmarshalJSON(input), IsOk());
  EXPECT_EQ(value.String(), input);
  EXPECT_THAT(value.MarshalJSON(), HasValue(input));

  ASSERT_THAT(value.UnmarshalJSON(" null "), IsOk());
  EXPECT_TRUE(value.IsZero());
  EXPECT_THAT(value.MarshalJSON(), HasValue(std::string("null")));

  // A failed read must leave the earlier content in place, so the value starts with content that
  // can be compared afterwards.
  BlockContent kept(input);
  EXPECT_THAT(kept.UnmarshalJSON("{"), ErrorIs("invalid JSON for BlockContent"));
  EXPECT_EQ(kept.String(), input);
  EXPECT_THAT(BlockContent("nope").MarshalJSON(), ErrorIs("invalid JSON for BlockContent"));
}

TEST(BlockContent, ScanAndValue) {
  BlockContent value("{}");
  ASSERT_THAT(value.Scan(sql::Value::Null()), IsOk());
  EXPECT_TRUE(value.IsZero());
  // Scan asks only for JSON, not for a valid document: a list is taken here although Valid refuses
  // one.
  ASSERT_THAT(value.Scan(sql::Value::Text("[1]")), IsOk());
  EXPECT_EQ(value.String(), "[1]");
  ASSERT_THAT(value.Scan(sql::Value::Bytes("{\"a\": 1}")), IsOk());
  EXPECT_EQ(value.String(), "{\"a\": 1}");
  // Both failures follow a good scan, so the text compared after them must still be the one from
  // that scan, and the checks of Value, Values and Pointers rest on it too.
  EXPECT_THAT(value.Scan(sql::Value::Bytes("{")), ErrorIs("invalid JSON for BlockContent"));
  EXPECT_THAT(value.Scan(sql::Value::Int64(1)), ErrorIs("invalid type for BlockContent"));
  EXPECT_EQ(value.String(), "{\"a\": 1}");

  EXPECT_THAT(value.Value(), HasValue(sql::Value::Bytes("{\"a\": 1}")));
  // No bytes are written as SQL NULL and not as an empty byte string, so a NULL that was read goes
  // back as NULL.
  EXPECT_THAT(BlockContent().Value(), HasValue(sql::Value::Null()));
  EXPECT_THAT(BlockContent("x").Value(), ErrorIs("invalid JSON for BlockContent"));
  EXPECT_EQ(value.Values(), std::vector<BlockContent>{value});
  EXPECT_EQ(value.Pointers(), std::vector<BlockContent*>{&value});
}

// In "<p> &nbsp; </p>" the tags go, &nbsp; turns into a space and trimming leaves nothing, so it
// is not visible. In "a <b" the unclosed tag takes the rest of the text with it, but the "a"
// before it remains.
TEST(BlockContent, SharedRules) {
  const struct {
    std::string_view text;
    bool visible;
  } visible_cases[] = {
      {"", false},       {"<br>", false},        {"<p> &nbsp; </p>", false},
      {"a <b", true},    {"<b>x", true},         {"<unclosed text", false},
      {"> ", false},     {"&amp;", true},        {"<i></i>&nbsp;x", true},
  };
  for (const auto& c : visible_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HasVisibleText(c.text), c.visible);
  }
  const struct {
    std::string_view url;
    bool valid;
  } image_cases[] = {
      {"https://example.com/a.png", true},
      {"https://example.com", true},
      {"https:example.com", false},
      {"//example.com/a.png", false},
      {"/static/a.png", true},
      {"/static/.hidden", false},
      {"/static/a/./b", false},
      {"/static/", false},
      {"/media/editor_media/abcdefghijklmno/image", false},
      {"/media/editor_media/abcdefghijklmnop/image", true},
      {"/other/a.png", false},
  };
  // An upload ID of 15 letters is refused and one of 16 accepted. "https:example.com" has the
  // scheme but no host, "/static/" ends in an empty segment, and "/static/a/./b" has a segment
  // that starts with a dot.
  for (const auto& c : image_cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ValidBlockImageURL(c.url), c.valid);
  }
  EXPECT_TRUE(ValidContactFormName("a"));
  EXPECT_TRUE(ValidContactFormName("a1-b2"));
  EXPECT_FALSE(ValidContactFormName(""));
  EXPECT_FALSE(ValidContactFormName("1a"));
  EXPECT_FALSE(ValidContactFormName("a_b"));
}

}  // namespace
}  // namespace vorn::types

/*
 * Checks the JSON writer by comparing its output with exact expected text. String cases call Quote
 * and AppendQuoted directly or wrap the string in an array or object to reach the same escaping
 * through Write. Layout cases first build a Value with Parse, so they depend on the reader as
 * well.
 */
#include "platform/json/writer.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/json/reader.h"

namespace vorn::json {
namespace {

TEST(JsonQuote, EscapesAsGoDoes) {
  struct Case {
    std::string_view input;
    std::string_view escaped;
    std::string_view raw_html;
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"", R"("")", R"("")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")", R"("\n\r\t\u0008\u000c")"},
      {std::string_view("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\"", "\"\\u0000\\u001f\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd \xf0\x9f\x98\x80 \xc3\xa9", "\"\xef\xbf\xbd \xf0\x9f\x98\x80 \xc3\xa9\"",
       "\"\xef\xbf\xbd \xf0\x9f\x98\x80 \xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Quote(c.input), c.escaped);
    EXPECT_EQ(Quote(c.input, HtmlEscaping::kRaw), c.raw_html);
  }
  std::string out = "x=";
  // Starts from a non-empty string to show that existing content is kept.
  AppendQuoted(out, "<");
  EXPECT_EQ(out, "x=\"\\u003c\"");
}

TEST(JsonWrite, ShortControlEscapesOnlyChangeBackspaceAndFormFeed) {
  struct Case {
    std::string_view input;
    std::string_view go_escapes;
    std::string_view short_escapes;
  };
  const Case cases[] = {
      {"\b\f", R"(["\u0008\u000c"])", R"(["\b\f"])"},
      {"a\bb\fc", R"(["a\u0008b\u000cc"])", R"(["a\bb\fc"])"},
      {"\n\r\t\"\\", R"(["\n\r\t\"\\"])", R"(["\n\r\t\"\\"])"},
      {std::string_view("\0\x07\x0b\x0e\x1f", 5), R"(["\u0000\u0007\u000b\u000e\u001f"])",
       R"(["\u0000\u0007\u000b\u000e\u001f"])"},
      {"<&>", R"(["\u003c\u0026\u003e"])", R"(["\u003c\u0026\u003e"])"},
      {"\xe2\x80\xa8\xff", R"(["\u2028\ufffd"])", R"(["\u2028\ufffd"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The one-element array sends the string through the Writer's stack, hence the brackets in the
    // expected text.
    const Value value = Array{Value(c.input)};
    EXPECT_EQ(Write(value, WriteOptions{}), c.go_escapes);
    EXPECT_EQ(Write(value, WriteOptions{.control = ControlEscapes::kShort}), c.short_escapes);
  }
  // Keys are strings too.
  Value object = Object{};
  object.Add("\f", Value("\b"));
  EXPECT_EQ(Write(object, WriteOptions{.control = ControlEscapes::kShort}), R"({"\f":"\b"})");
  std::string out;
  AppendQuoted(out, "\b", WriteOptions{.control = ControlEscapes::kShort});
  EXPECT_EQ(out, R"("\b")");
}

TEST(JsonWrite, LayoutsMatchMarshalAndMarshalIndent) {
  struct Case {
    std::string_view input;
    std::string_view compact;
    std::string_view indented;
  };
  const Case cases[] = {
      {"null", "null", "null"},
      {" [ ] ", "[]", "[]"},
      {"{ }", "{}", "{}"},
      {"[1, [], {}]", "[1,[],{}]", "[\n  1,\n  [],\n  {}\n]"},
      {R"({"b": {"c": [true]}, "a": "x"})", R"({"b":{"c":[true]},"a":"x"})",
       "{\n  \"b\": {\n    \"c\": [\n      true\n    ]\n  },\n  \"a\": \"x\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Value> value = Parse(c.input);
    // ASSERT rather than EXPECT, because the lines below dereference the value and must not run if
    // parsing failed.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(WriteCompact(*value), c.compact);
    EXPECT_EQ(WriteIndented(*value), c.indented);
  }
}

TEST(JsonWrite, EncoderOptionsAddNewlineAndKeepHtml) {
  const Expected<Value> value = Parse(R"({"k":["<b>"]})");
  ASSERT_TRUE(value.has_value());
  WriteOptions options{.html = HtmlEscaping::kRaw, .final_newline = true};
  EXPECT_EQ(Write(*value, options), "{\"k\":[\"<b>\"]}\n");
  options.layout = Layout::kIndented;
  options.prefix = "> ";
  options.indent = "\t";
  // Each line after the first is the prefix plus one tab per level, so "<b>" at depth 2 follows ">
  // " and two tabs. The final newline has no prefix after it.
  EXPECT_EQ(Write(*value, options), "{\n> \t\"k\": [\n> \t\t\"<b>\"\n> \t]\n> }\n");
  // With empty prefix and indent, the line breaks and the space after the colon remain, so the
  // result still differs from compact text.
  EXPECT_EQ(WriteIndented(*value, "", "", HtmlEscaping::kEscape),
            "{\n\"k\": [\n\"\\u003cb\\u003e\"\n]\n}");
}

}  // namespace
}  // namespace vorn::json

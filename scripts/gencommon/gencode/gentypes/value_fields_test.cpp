/*
 * Tests ParseValueFields as a whole, from body text to the list of fields or the error message,
 * and the help text of its two statements. Cases that differ only in their body and expected
 * result sit in tables and are traced by name. The bodies run under the background context.
 */
#include "scripts/gencommon/gencode/gentypes/value_fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::ErrorIs;

// Reduces the fields to the two members the def cases are about, in list order, so that the
// expected values stay short.
std::vector<std::pair<std::string, bool>> NamesAndRequired(const std::vector<ValueField>& fields) {
  std::vector<std::pair<std::string, bool>> out;
  for (const ValueField& field : fields) out.emplace_back(field.Name, field.Required);
  return out;
}

// The options mix the "--name=value" and "--name value" spellings. The quoted doc text holds a
// template action and an environment placeholder, and both must arrive unexpanded. The second line
// sets two options only, which shows that nothing of the first line carries over.
TEST(ParseValueFields, ReadsEveryOptionOfAnAddLine) {
  const Expected<std::vector<ValueField>> got = ParseValueFields(
      Context::Background(),
      "add --name=street --type short_text --doc='Street {{.no}} ${env.X}' "
      "--label-key=address.street --help-key address.street.help --nullable --required\n"
      "add --name zip --type=short_text\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (std::vector<ValueField>{
                      {.Name = "street",
                       .Type = "short_text",
                       .Required = true,
                       .Nullable = true,
                       .LabelKey = "address.street",
                       .HelpKey = "address.street.help",
                       .Doc = "Street {{.no}} ${env.X}"},
                      {.Name = "zip", .Type = "short_text"}}));
}

// In the third case "def --required=true" makes a required, the bare def switches the default off
// so b is not, and c is required through its own option. In the second case an explicit
// --required=false beats the default that def has set.
TEST(ParseValueFields, DefSetsTheDefaultOfLaterAddLines) {
  const struct {
    std::string name;
    std::string body;
    std::vector<std::pair<std::string, bool>> want;
  } cases[] = {
      {"no def", "add --name=a --type=bool\n", {{"a", false}}},
      {"def then add, add with --required=false",
       "def --required\nadd --name=a --type=bool\nadd --name=b --type=bool --required=false\n",
       {{"a", true}, {"b", false}}},
      {"a later def alone switches the default off",
       "def --required=true\nadd --name=a --type=bool\ndef\nadd --name=b --type=bool\n"
       "add --name=c --type=bool --required\n",
       {{"a", true}, {"b", false}, {"c", true}}},
      {"def only governs the lines after it",
       "add --name=a --type=bool\ndef --required\nadd --name=b --type=bool\n",
       {{"a", false}, {"b", true}}},
      {"comments and blank lines",
       "# fields\n\nadd --name=a --type=bool\n  # more\n", {{"a", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::vector<ValueField>> got = ParseValueFields(Context::Background(), c.body);
    // On failure the parser's message is printed, and the test stops before the dereference below.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(NamesAndRequired(*got), c.want);
  }
}

// Checks both sides of the upper limit. The names count from 0, so 200 lines end with f199; one
// line more is refused.
TEST(ParseValueFields, HoldsUpToTwoHundredFields) {
  const auto body = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "add --name=f" + std::to_string(i) + " --type=bool\n";
    return text;
  };
  const Expected<std::vector<ValueField>> fields =
      ParseValueFields(Context::Background(), body(200));
  ASSERT_TRUE(fields.has_value()) << fields.error().message();
  EXPECT_EQ(fields->size(), 200u);
  EXPECT_EQ(fields->back().Name, "f199");
  // The literal is split before "200" because a hex escape takes in all hex digits that follow it,
  // so the number would otherwise become part of the escape.
  EXPECT_THAT(ParseValueFields(Context::Background(), body(201)),
              ErrorIs("object requires 1\xE2\x80\x93"
                      "200 fields"));
}

// Syntax and option errors come from the line at fault, while errors about the fields themselves
// appear once the body has been read. An empty body and one with only def lines fail alike, since
// neither declares a field. The duplicate case shows that first_name and firstname count as the
// same name, and that the message gives the later one.
TEST(ParseValueFields, RefusesBodiesLineByLine) {
  const struct {
    std::string name;
    std::string body;
    std::string want;  // the whole message, or its first line for the decoder's usage text
  } cases[] = {
      {"empty body", "", "object requires 1\xE2\x80\x93" "200 fields"},
      {"only def", "def --required\n", "object requires 1\xE2\x80\x93" "200 fields"},
      {"help is no command here", "help\n", "Unknown command: help"},
      {"flow commands are not built in", "add --name=a --type=bool\nflow:if --cond=true\n",
       "Unknown command: flow:if"},
      {"unknown option", "add --name=a --type=bool --fields=x\n",
       "flag provided but not defined: -fields"},
      {"def takes only --required", "def --name=a\n", "flag provided but not defined: -name"},
      {"positional word", "add --name=a --type=bool extra\n",
       "add does not accept positional arguments"},
      {"not a boolean", "add --name=a --type=bool --nullable=maybe\n",
       "invalid boolean value \"maybe\" for -nullable: parse error"},
      {"syntax error", "add --name='a\n", "parse command on line 1: unterminated quoted string"},
      {"names are checked at the end", "add --name=constructor --type=bool\n",
       "invalid value field \"constructor\""},
      {"capital type", "add --name=a --type=Money\n", "invalid value field \"a\""},
      {"duplicate", "add --name=first_name --type=bool\nadd --name=firstname --type=bool\n",
       "duplicate value field \"firstname\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::vector<ValueField>> got = ParseValueFields(Context::Background(), c.body);
    // The error may only be read when there is no value, so the test stops here if the body was
    // accepted.
    ASSERT_FALSE(got.has_value());
    const std::string message = got.error().message();
    // Without a line feed, find returns npos and substr yields the whole message. The complete
    // text is still printed on a mismatch.
    EXPECT_EQ(message.substr(0, message.find('\n')), c.want) << message;
  }
}

TEST(ValueFieldStatements, DocumentTheirOptions) {
  // The add statement keeps this address, so the flag is declared before it.
  bool default_required = false;
  const ValueFieldAddStatement add(&default_required);
  const ValueFieldDefStatement def;
  EXPECT_EQ(add.ShortDesc(), "Declare owned value fields or their defaults");
  EXPECT_EQ(def.ShortDesc(), "Declare owned value fields or their defaults");
  // The flags are listed alphabetically, from doc to type, although DescribeOptions declares name
  // first.
  EXPECT_EQ(add.Doc(),
            "\nCommand: add\nDescription: Declare owned value fields or their defaults\n\n"
            "Flags:\n"
            "  --doc                field documentation (string)\n"
            "  --help-key           translation key for field help (string)\n"
            "  --label-key          translation key for the composed field label (string)\n"
            "  --name               field name (string)\n"
            "  --nullable           allow an explicit null field value (bool)\n"
            "  --required           require a field value (bool)\n"
            "  --type               field value type (string)\n");
  EXPECT_EQ(def.Doc(),
            "\nCommand: def\nDescription: Declare owned value fields or their defaults\n\n"
            "Flags:\n"
            "  --required           require a field value (bool)\n");
}

}  // namespace
}  // namespace vorn::gentypes

// The line language of application module texts: lines, option values, flags, defaults and the
// raw argument reader, with the edge cases of quoting, blanks and attached words.

#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::appmodulec {
namespace {

using ::testing::ElementsAre;

TEST(LineLanguageTest, LinesSkipBlanksAndComments) {
  // The carriage return before the newline is dropped too, so a text with Windows line ends gives
  // the same lines. A comment may be indented, and the lines kept lose their outer blanks.
  EXPECT_THAT(Lines("def --name=a\r\n\r\n   # note\n  extendable  \n#x\n"),
              ElementsAre("def --name=a", "extendable"));
  EXPECT_THAT(Lines(""), ElementsAre());
  EXPECT_THAT(Lines(" \n\t\n"), ElementsAre());
}

TEST(LineLanguageTest, OptionValues) {
  // A value follows either an equals sign or a blank and ends at the next blank, even inside
  // quotes, so "two words" gives two. A missing option and an empty one both give an empty string,
  // and the first of two equal options wins. The word must match the whole option name behind two
  // dashes.
  const struct {
    std::string line;
    std::string word;
    std::string want;
  } cases[] = {
      {"def --name=title --type=web_title", "name", "title"},
      {"def --name title", "name", "title"},
      {"def --name", "name", ""},
      {"def --names=x", "name", ""},
      {"def --name=first --name=second", "name", "first"},
      {"def --doc=\"two words\"", "doc", "two"},
      {"def --doc \"\"quoted\"\"", "doc", "quoted"},
      {"def --value=", "value", ""},
      {"def -name=x", "name", ""},
      {"def\t--to=customer\t", "to", "customer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Option(c.line, c.word), c.want);
  }
}

TEST(LineLanguageTest, FlagsAndDefaults) {
  EXPECT_TRUE(HasFlag("def --name=a --required", "--required"));
  // A flag counts only as a whole word: neither a value attached to it nor text directly before it
  // is accepted.
  EXPECT_FALSE(HasFlag("def --name=a --required=true", "--required"));
  EXPECT_FALSE(HasFlag("def --name=a--required", "--required"));
  const struct {
    std::string text;
    bool want;
  } defaults[] = {
      {"default --value=x", true},
      {"--value=x", false},
      {"default --value=", false},
      {"nodefault --value=x", true},
      {"default\t--value=x", false},
      {"--value=x default", false},
  };
  for (const auto& c : defaults) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HasDefault(c.text), c.want);
  }
}

}  // namespace
}  // namespace vorn::appmodulec

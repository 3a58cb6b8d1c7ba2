/*
 * Runs FormatVornSource over tables of sources. The first table fixes the exact output and, for
 * the indented cases, also checks that the declarations are unchanged and that a second pass
 * changes nothing. The second fixes the error text for sources that must be refused. Outline
 * reduces a source to its declarations, so two layouts can be compared, and Nested builds sources
 * on either side of the nesting limit.
 */
#include "scripts/viewdocument/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/encode.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The declarations of `text` as a comparable outline: each command with its option tokens,
// nested blocks replaced by the outline of their own declarations (re-indenting a block changes
// its text, never its declarations).
std::string Outline(std::string_view text) {
  // A source that does not parse yields its error text as the outline. Inside a nested block that
  // text becomes part of the enclosing outline, so a block that stops parsing after formatting
  // still shows up as a difference.
  const auto parsed = terminal::ParseDeclarationsString(text, "", 1);
  if (!parsed) return "error: " + parsed.error().message();
  std::string out;
  for (const terminal::DeclarationSyntax& d : *parsed) {
    out += "(" + d.Arguments[0];
    for (std::size_t i = 1; i < d.Arguments.size(); ++i) {
      const std::string& token = d.Arguments[i];
      // Only the first equals sign separates name from value: "--x=a=b" gives the name x and the
      // value a=b.
      const std::size_t eq = token.find('=');
      // Tokens that are not of the form --name=value go in as written. Past this check eq is at
      // least 2, so the length eq - 2 below cannot wrap around; "--=v" merely gives an empty name.
      if (!token.starts_with("--") || eq == std::string::npos) {
        out += " " + token;
        continue;
      }
      // Lower case makes --Body and --body outline alike, and it is the spelling handed to
      // DeclarationSubterminal.
      const std::string name = gosem::ToLowerString(token.substr(2, eq - 2));
      const std::string value = token.substr(eq + 1);
      out += " " + name + "=";
      // The value itself takes part in the choice, as state:set can hold either JSON or a block. A
      // view:add whose body is "  screen:add --id=s" becomes "(view:add body=(screen:add
      // id=[s]))", whatever the indentation. Other values stand in brackets byte for byte, so a
      // single blank lost from an opaque heredoc makes the outlines differ.
      out +=
          DeclarationSubterminal(d.Arguments[0], name, value) ? Outline(value) : "[" + value + "]";
    }
    out += ")";
  }
  return out;
}

struct Case {
  std::string name;
  std::string source;
  std::string want;
  bool indent = true;
};

TEST(FormatVornSource, LaysOutLinesByNesting) {
  // Expected texts are compared byte for byte, trailing line feeds included. The case beginning
  // with a NUL byte passes its length, 10, because a string built from a plain literal would end
  // at that NUL.
  const Case cases[] = {
      {"nested block trimmed and its trailing blank lines dropped",
       "   view:add --id=\"v\" --body=<<EOF\n   screen:add --id=\"s\"\n\n\nEOF\n\n\n",
       "view:add --id=\"v\" --body=<<EOF\n  screen:add --id=\"s\"\nEOF\n"},
      {"a JSON value keeps its bytes, its terminator moves to level 0",
       "view:add --body=<<A\n    state:set --name=x --value=<<J\n  {\n     \"a\": 1\n  }\n"
       "      J\nA\n",
       "view:add --body=<<A\n  state:set --name=x --value=<<J\n  {\n     \"a\": 1\n  }\n  J\nA\n"},
      {"a top-level JSON value: only the terminator moves",
       "  state:set --name=x --value=<<J\n  {\n  \"a\": 1\n  }\n    J\n",
       "state:set --name=x --value=<<J\n  {\n  \"a\": 1\n  }\nJ\n"},
      {"a block value of state:set is a nested block",
       "state:set --name=x --value=<<J\nstate:set --name=y\n   state:set --name=z\nJ\n",
       "state:set --name=x --value=<<J\n  state:set --name=y\n  state:set --name=z\nJ\n"},
      {"an opaque heredoc keeps leading blanks and blank lines",
       "  x --text=<<T\n   keep\n\n  this\nT\n", "x --text=<<T\n   keep\n\n  this\nT\n"},
      {"blank lines between declarations and comments stay", "a\n\n\n   # note  \nb   \n\n\n",
       "a\n\n\n# note\nb\n"},
      {"a nested block ending in a continued line keeps the blank lines it continues onto",
       "view:add --body=<<B\nscreen:add \\\n\n  \nB\n",
       "view:add --body=<<B\n  screen:add \\\n\n\nB\n"},
      {"a nested block of blank lines becomes empty", "view:add --body=<<B\n\n   \nB\n",
       "view:add --body=<<B\nB\n"},
      {"two levels indent two blanks each",
       "view:add --body=<<B\nscreen:add --id=s --body=<<C\ncontent:set\nC\nB\n",
       "view:add --body=<<B\n  screen:add --id=s --body=<<C\n    content:set\n  C\nB\n"},
      {"one trailing backslash continues, two do not, a comment does not",
       "a --x=1 \\\n--y=2\nb \\\\\nc\n# c \\\nd\n", "a --x=1 \\\n  --y=2\nb \\\\\nc\n# c \\\nd\n"},
      {"a continuation adds one level, never more", "a \\\n\\\n\\\n--z=1\n",
       "a \\\n  \\\n  \\\n  --z=1\n"},
      {"without indent every line starts at column 0, trailing blank lines still dropped",
       "view:add --body=<<B\n   screen:add --id=s\n\nB\n",
       "view:add --body=<<B\nscreen:add --id=s\nB\n", false},
      {"CRLF without heredocs keeps its carriage returns; a CR-only line becomes empty",
       "a --x=1\r\n\r\nb\r\n", "a --x=1\r\n\nb\r\n"},
      {"an option name with capitals is found under its lower-case name",
       "view:add --Body=<<B\n   screen:add --id=s\nB\n",
       "view:add --Body=<<B\n  screen:add --id=s\nB\n"},
      {"an empty heredoc value", "x --text=<<T\nT\n", "x --text=<<T\nT\n"},
      {"a last line that continues keeps the blank lines it may continue onto",
       "a --x=1 \\\n  \n\n", "a --x=1 \\\n\n\n"},
      {"so does an escaped blank before the continuation",
       std::string("\0 \\  \\\n\n\n ", 10), std::string("\0 \\  \\\n\n\n\n", 10)},
      {"a continuation behind a vertical tab is one as the reader reads it",
       "a \\\v\n\n ", "a \\\v\n\n\n"},
      {"a continued line that looks like a comment continues for the reader",
       "a \\\n#\\\n\n ", "a \\\n  #\\\n\n\n"},
      {"all blank", " \n\t\n  ", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> got = FormatVornSource(c.source, c.indent);
    // Must stop the test on an error, since the lines below dereference the result.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
    if (c.indent) {
      // Checked apart from the expected text, so a wrong entry in the table that alters a
      // declaration is caught too.
      EXPECT_EQ(Outline(*got), Outline(c.source));
      // Formatting is idempotent.
      EXPECT_THAT(FormatVornSource(*got, true), ::vorn::testing::HasValue(*got));
    }
  }
}

// Wraps one leaf declaration in the given number of blocks, which must not be negative or the
// recursion would not end. Each level has its own terminator, so an inner one cannot close an
// outer block: Nested(1) is "view:add --body=<<E1", "leaf" and "E1" on three lines.
std::string Nested(int levels) {
  if (levels == 0) return "leaf";
  const std::string end = "E" + std::to_string(levels);
  return "view:add --body=<<" + end + "\n" + Nested(levels - 1) + "\n" + end;
}

TEST(FormatVornSource, RefusesWhatItCannotKeep) {
  // Three bytes before the filler and one after it make up the 4 subtracted, giving exactly
  // 2097152 bytes. The filler sits in a comment, so the source holds just one short declaration.
  // The first case below adds one blank to cross the limit.
  const std::string limit = "x\n#" + std::string(kMaxVornSourceBytes - 4, 'c') + "\n";
  ASSERT_EQ(limit.size(), kMaxVornSourceBytes);
  EXPECT_THAT(FormatVornSource(limit, true), IsOk());
  // Line numbers in the expected errors count from 1 and name the line where the declaration
  // starts. With --Body and --body together, the error depends on the bodies: different ones give
  // the locate error, equal ones the repeated option error.
  const struct {
    std::string name;
    std::string source;
    std::string want;
  } cases[] = {
      {"over 2 MiB", limit + " ", "Vorn source exceeds 2 MiB"},
      {"41 levels", Nested(41), "Vorn nesting exceeds 40"},
      {"an option on the line and as a heredoc", "view:add --body=x --body=<<B\na\nB\n",
       "repeated heredoc option --body at line 1"},
      {"a heredoc option twice", "x --v=<<A\na\nA --v=<<B\nb\nB\n",
       "repeated heredoc option --v at line 1"},
      {"one heredoc option spelt two ways", "x --Body=<<A\na\nA --body=<<B\nb\nB\n",
       "cannot locate heredoc --Body at line 1"},
      {"one heredoc option spelt two ways, bodies alike", "x --Body=<<A\na\nA --body=<<B\na\nB\n",
       "repeated heredoc option --body at line 1"},
      {"CRLF heredoc", "view:add --body=<<B\r\nscreen:add\r\nB\r\n",
       "cannot locate heredoc --body at line 1"},
      {"a heredoc apart from its option", "a\nx --text <<T\n  body\nT\n",
       "cannot locate heredoc --text at line 2"},
      {"a heredoc joined to its option without =", "x --text<<T\n  body\nT\n",
       "cannot locate heredoc --text at line 1"},
      {"a heredoc in a word that is not an option", "x --a=1 b=<<T\n  body\n more\nT\n",
       "cannot locate heredoc --a at line 1"},
      {"a heredoc of an option without a name", "x --=<<T\n  body\nT\n",
       "cannot locate heredoc -- at line 1"},
      {"a heredoc holding the command word", "a\n=<<T\n  body\nT --x=1\n",
       "cannot locate heredoc -- at line 2"},
      {"a syntax error in a nested block", "view:add --body=<<B\nscreen:add --id=\"s\nB\n",
       "parse command on line 1: unterminated quoted string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(FormatVornSource(c.source, true), ErrorIs(c.want));
  }
  // The accepted side of the limit: 40 blocks around the leaf pass, while the table above has 41
  // refused.
  EXPECT_THAT(FormatVornSource(Nested(40), true), IsOk());
}

}  // namespace
}  // namespace vorn::viewdocument

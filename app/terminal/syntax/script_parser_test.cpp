/*
 * Checks the script parser mostly with tables: a row holds a script and the words, locations or
 * error it must give, and a loop runs the row through the string entry points. Further tests hold
 * one entry point against another, so the stream readers, CRLF input and the line-by-line
 * collector must agree with a parse of the whole text. The last test compares decoding, trimming,
 * quoting and lower-casing with a Go program that is built and run during the test, and is skipped
 * where Go is missing. PrintTo overloads and small builders such as Located keep the expected
 * values short and the failures readable.
 */
#include "app/terminal/syntax/script_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"

namespace vorn::terminal {

// Readable failure output for the records under test.
void PrintTo(const SourceLocation& location, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(location.Path) << ", " << location.Line << "}";
}

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in the named
// namespace and not in the unnamed one below, where that lookup would miss them. The
// SourceLocation overload comes first because the plain call in this function can use only what is
// already declared or found through its arguments.
void PrintTo(const ScriptLine& line, std::ostream* os) {
  *os << "{words " << ::testing::PrintToString(line.Words) << ", source ";
  PrintTo(line.Source, os);
  *os << ", options {";
  for (const auto& [name, location] : line.OptionSources) {
    *os << name << ": ";
    PrintTo(location, os);
    *os << " ";
  }
  *os << "}}";
}

// The lookup reaches this overload through the template arguments of Expected, which lead from the
// vector to ScriptLine. Matchers that print a whole parse result then show either its commands or
// its error message.
void PrintTo(const Expected<std::vector<ScriptLine>>& result, std::ostream* os) {
  // The error case has to leave early, because the loop below dereferences the result and an error
  // holds no vector.
  if (!result) {
    *os << "error " << ::testing::PrintToString(result.error().message());
    return;
  }
  *os << "{";
  for (const ScriptLine& line : *result) {
    PrintTo(line, os);
    *os << " ";
  }
  *os << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

using Commands = std::vector<std::vector<std::string>>;

// ---- words ----------------------------------------------------------------------------------

TEST(ScriptParser, SplitsCommandsIntoWords) {
  struct Case {
    const char* name;
    std::string text;
    // An empty outer list means that the text holds no command, while {{""}} means one command
    // with a single empty word. The rows for empty text and for a lone pair of quotes depend on
    // that difference.
    Commands want;
  };
  // Joining a continued line drops the final backslash and puts one blank in its place. In the row
  // with quotes, the text "a , the added blank and b" give the word a, two blanks, b. Some
  // literals are split in two, as in "a\xff" "b", because a hex escape takes all hex digits that
  // follow and would swallow the b.
  const Case cases[] = {
      {"empty text", "", {}},
      {"one command", "gen --refresh", {{"gen", "--refresh"}}},
      {"final line feed starts no line", "a\nb\n", {{"a"}, {"b"}}},
      {"blank and comment lines are skipped",
       "  \n\t\n# comment\n   # indented comment\ngen --refresh\n\n",
       {{"gen", "--refresh"}}},
      {"hash later in a line is ordinary", "echo a#b #c", {{"echo", "a#b", "#c"}}},
      {"runs of blanks separate once", "  a \t  b\t\t", {{"a", "b"}}},
      {"equals signs are ordinary", "--x=a=b", {{"--x=a=b"}}},
      {"unicode white space around a line is trimmed",
       "\xc2\xa0gen --a\xe3\x80\x80\n\xe2\x80\x80# comment",
       {{"gen", "--a"}}},
      {"unicode white space inside a line is part of a word",
       "a\xc2\xa0"
       "b",
       {{"a\xc2\xa0"
         "b"}}},
      {"vertical tab is not a blank", "a\vb", {{"a\vb"}}},
      {"lone carriage return is kept", "a\rb", {{"a\rb"}}},
      {"final carriage return is dropped", "a\r", {{"a"}}},

      {"continuation", "gen \\\n--refresh", {{"gen", "--refresh"}}},
      {"continued lines are trimmed", "a \\\n   b   \\\n\tc  ", {{"a", "b", "c"}}},
      {"blanks after the final backslash", "a\\ \t\nb", {{"a", "b"}}},
      {"two backslashes do not continue", "echo a\\\\\nb", {{"echo", "a\\"}, {"b"}}},
      {"three backslashes continue", "echo a\\\\\\\nb", {{"echo", "a\\", "b"}}},
      {"continuation joins inside quotes", "echo \"a \\\nb\"", {{"echo", "a  b"}}},
      {"continued comment line is text", "a \\\n# not skipped", {{"a", "#", "not", "skipped"}}},
      {"continuation onto a blank line", "a \\\n\nb", {{"a"}, {"b"}}},
      {"command without words is dropped", "\\\n\nnext", {{"next"}}},

      {"backslash escapes outside quotes", "a\\ b \\\"c\\' \\#", {{"a b", "\"c'", "#"}}},
      {"backslash escapes any character", "\\a\\\\\\<", {{"a\\<"}}},
      {"double and single quotes group",
       "say \"a  b\" 'c \"d\"' \"'\"",
       {{"say", "a  b", "c \"d\"", "'"}}},
      {"quoted part glued to text", "--name=\"a b\"", {{"--name=a b"}}},
      {"adjacent quoted parts form one word", "'a'\"b\"c''", {{"abc"}}},
      {"escaped double quote inside double quotes", "\"a\\\"b\"", {{"a\"b"}}},
      {"escaped single quote inside single quotes", "'a\\'b'", {{"a'b"}}},
      {"escaped backslash inside quotes", "\"a\\\\\" 'b\\\\'", {{"a\\", "b\\"}}},
      {"heredoc marker inside quotes is text", "\"<<EOF\" 'a <<b'", {{"<<EOF", "a <<b"}}},
      {"single less-than is ordinary", "a<b <c <", {{"a<b", "<c", "<"}}},
      {"escaped less-than starts no heredoc", "a\\<<b", {{"a<<b"}}},
      {"empty quotes alone make an empty word", "\"\"", {{""}}},
      {"empty quotes between words", "cmd '' x \"\"", {{"cmd", "", "x", ""}}},
      {"invalid byte becomes U+FFFD",
       "a\xff"
       "b \xc3",
       {{"a\xef\xbf\xbd"
         "b",
         "\xef\xbf\xbd"}}},
      {"invalid byte inside quotes and after a backslash",
       "'\xfe' \\\xff",
       {{"\xef\xbf\xbd", "\xef\xbf\xbd"}}},
      {"valid multi-byte characters are kept",
       "caf\xc3\xa9 '\xf0\x9f\x98\x80' \\\xc3\xa9",
       {{"caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xc3\xa9"}}},

      {"heredoc body lines are raw",
       "cat <<EOF\nline 1\n  \"q\" 'x \\\\ \n\n# hash\nEOF\nnext",
       {{"cat", "line 1\n  \"q\" 'x \\\\ \n\n# hash"}, {"next"}}},
      {"heredoc prefix joins the body", "--body=<<EOF\nx\ny\nEOF", {{"--body=x\ny"}}},
      {"empty heredoc body", "cat <<EOF\nEOF", {{"cat", ""}}},
      {"marker glued to a word", "a<<EOF\nb\nEOF", {{"ab"}}},
      {"quoted text before the marker", "\"a b\"<<E\nx\nE", {{"a bx"}}},
      {"blanks around the delimiter", "cat <<  EOF \t\nx\nEOF", {{"cat", "x"}}},
      {"quotes in the delimiter are literal", "cat <<'EOF'\nx\nEOF\n'EOF'", {{"cat", "x\nEOF"}}},
      {"third less-than belongs to the delimiter", "cat <<<E\nx\n<E", {{"cat", "x"}}},
      {"indented body and terminator",
       "--x=<<EOF\n  one\ntwo\n  EOF --y=2",
       {{"--x=  one\ntwo", "--y=2"}}},
      {"delimiter followed by a digit is body", "cat <<EOF\nEOF1\nEOF", {{"cat", "EOF1"}}},
      {"delimiter after other text is body", "cat <<EOF\nx EOF\nEOF", {{"cat", "x EOF"}}},
      {"vertical tab before the delimiter is body", "cat <<EOF\n\vEOF\nEOF", {{"cat", "\vEOF"}}},
      {"tab-indented terminator", "cat <<EOF\nx\n\t EOF", {{"cat", "x"}}},
      {"terminator with trailing blanks ends the command",
       "cat <<EOF\nx\nEOF  \t\nnext",
       {{"cat", "x"}, {"next"}}},
      {"terminator text continues the command",
       "cat <<EOF\nbody\nEOF tail 'q r'\nnext",
       {{"cat", "body", "tail", "q r"}, {"next"}}},
      {"tab after the terminator", "cat <<EOF\nx\nEOF\t--y", {{"cat", "x", "--y"}}},
      {"terminator text with a continuation",
       "cat <<EOF\nx\nEOF --a \\\n  --b\nnext",
       {{"cat", "x", "--a", "--b"}, {"next"}}},
      {"second heredoc after a terminator",
       "cmd --a=<<A\none\nA --b=<<B\ntwo\nB",
       {{"cmd", "--a=one", "--b=two"}}},
      {"nested heredoc with another delimiter",
       "flow:if --then=<<OUTER\n  cat <<INNER\n  x\n  INNER\nOUTER",
       {{"flow:if", "--then=  cat <<INNER\n  x\n  INNER"}}},
      {"inner line equal to the delimiter ends the body",
       "a --b=<<EOF\nc <<EOF\nx\nEOF\nEOF",
       {{"a", "--b=c <<EOF\nx"}, {"EOF"}}},
      {"marker on a continued line", "cat \\\n<<EOF\nx\nEOF", {{"cat", "x"}}},
      {"heredoc body keeps invalid bytes", "cat <<E\n\xff\nE", {{"cat", "\xff"}}},
  };
  for (const Case& c : cases) {
    // The rows share one expectation line, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParseCommandsString(c.text), HasValue(c.want));
  }
}

// InvalidBytes::kKeep may change just the bytes that are not valid UTF-8: the word a\xffb stays as
// it is, where the default mode gives a, U+FFFD, b. Splitting, quoting and escapes must come out
// the same, and heredoc bodies are raw in both modes.
TEST(ScriptParser, KeptInvalidBytesChangeNothingElse) {
  struct Case {
    std::string name;
    std::string text;
    Commands want;
  };
  const Case cases[] = {
      {"outside quotes",
       "a\xff"
       "b \xc3",
       {{"a\xff"
         "b",
         "\xc3"}}},
      {"inside quotes and after a backslash", "'\xfe' \\\xff", {{"\xfe", "\xff"}}},
      {"in an option value among valid characters",
       "add --env=Q='a\xff"
       "b',R=caf\xc3\xa9",
       {{"add", "--env=Q=a\xff"
                "b,R=caf\xc3\xa9"}}},
      {"heredoc bodies as in either mode", "cat <<E\n\xff\nE", {{"cat", "\xff"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParseCommandsString(c.text, InvalidBytes::kKeep), HasValue(c.want));
  }
  // A delimiter reads as U+FFFD in both modes, so both miss the same terminator.
  const std::string open = "cat <<\xff\nx\n\xff";
  // The marker's byte \xff is read as the delimiter U+FFFD, while the last line still holds the
  // raw byte \xff. The two do not match, so the heredoc stays open and the default mode fails with
  // a missing terminator. The other mode must then give the same message.
  const auto replaced = ParseCommandsString(open);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_THAT(ParseCommandsString(open, InvalidBytes::kKeep),
              ErrorIs(replaced.error().message()));
}

// A heredoc body can itself be a script, as with the branches of flow:if. The outer parse keeps
// the body's indentation, so the inner terminator arrives as two blanks and INNER. It still ends
// the inner heredoc, because a terminator may be indented, and the inner body line keeps its own
// two blanks.
TEST(ScriptParser, NestedBodyParsesAsAScript) {
  auto outer = ParseCommandsString("flow:if --then=<<OUTER\n  cat <<INNER\n  x\n  INNER\nOUTER");
  ASSERT_THAT(outer, IsOk());
  // The option text and its heredoc body form one word, so the seven characters of --then= are cut
  // off to get the body alone.
  const std::string body = (*outer)[0][1].substr(std::string("--then=").size());
  EXPECT_THAT(ParseCommandsString(body), HasValue(Commands{{"cat", "  x"}}));
}

// ---- locations ------------------------------------------------------------------------------

struct WantLine {
  // The short form of an expected ScriptLine. It leaves out the path, which is the same for the
  // command and its options within a table, and Located puts it back.
  std::vector<std::string> words;
  int line;
  std::map<std::string, int> options;  // option name to line
};

// Builds the full record from the short form by giving the command and each listed option the same
// path. Option names are used as written, so a table must list them in the lower case that the
// parser stores.
ScriptLine Located(const WantLine& want, const std::string& path) {
  ScriptLine line{want.words, {path, want.line}, {}};
  for (const auto& [name, number] : want.options) line.OptionSources[name] = {path, number};
  return line;
}

TEST(ScriptParser, LocatesCommandsAndOptions) {
  const std::string path = "herd/app.vorn";
  struct Case {
    const char* name;
    std::string text;
    std::vector<WantLine> want;
  };
  // Counting starts at 10. In the row with two heredocs, cmd is on 10, the first body on 11, its
  // terminator with --b on 12, --c=<<B on 13, the second body on 14, B --d on 15 and next on 16.
  // An inline option takes the line where the command starts, so b and d are 10, while a heredoc
  // option takes the first line of its body, so a is 11 and c is 14. With an empty body that is
  // the line of the terminator.
  const Case cases[] = {
      {"options on a continuation line get the first line",
       "gen \\\n--Refresh --Out=x",
       {{{"gen", "--Refresh", "--Out=x"}, 10, {{"refresh", 10}, {"out", 10}}}}},
      {"lines are counted from the first line number, skipped lines included",
       "# c\n\ngen --a\n  other --b=1\n",
       {{{"gen", "--a"}, 12, {{"a", 12}}}, {{"other", "--b=1"}, 13, {{"b", 13}}}}},
      {"heredoc option at its first body line, terminator text at the command's line",
       "\n--x=<<EOF\n  one\ntwo\n  EOF --y=2",
       {{{"--x=  one\ntwo", "--y=2"}, 11, {{"x", 12}, {"y", 11}}}}},
      {"heredoc options after a terminator continuation",
       "cmd --a=<<A\n1\nA --b \\\n--c=<<B\n2\nB --d\nnext",
       {{{"cmd", "--a=1", "--b", "--c=2", "--d"}, 10, {{"a", 11}, {"b", 10}, {"c", 14}, {"d", 10}}},
        {{"next"}, 16, {}}}},
      {"heredoc option with an empty body", "cmd --a=<<A\nA", {{{"cmd", "--a="}, 10, {{"a", 11}}}}},
      {"words that name no option",
       "cmd -x --=y -- ---z",
       {{{"cmd", "-x", "--=y", "--", "---z"}, 10, {{"-z", 10}}}}},
      {"non-ASCII option names are lower-cased",
       "cmd --\xc3\x89t\xc3\xa9=1 --\xce\xa3",
       {{{"cmd", "--\xc3\x89t\xc3\xa9=1", "--\xce\xa3"},
         10,
         {{"\xc3\xa9t\xc3\xa9", 10}, {"\xcf\x83", 10}}}}},
      {"a quoted option word", "cmd \"--Name\"=v", {{{"cmd", "--Name=v"}, 10, {{"name", 10}}}}},
      {"a later heredoc occurrence wins",
       "cmd --a=1 --A=<<E\nx\nE",
       {{{"cmd", "--a=1", "--A=x"}, 10, {{"a", 11}}}}},
      {"a later inline occurrence wins",
       "cmd --a=<<E\nx\nE --a=2",
       {{{"cmd", "--a=x", "--a=2"}, 10, {{"a", 10}}}}},
      {"a heredoc word without an option", "cat <<E\nx\nE", {{{"cat", "x"}, 10, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptLine> want;
    for (const WantLine& w : c.want) want.push_back(Located(w, path));
    EXPECT_THAT(ParseScript(c.text, path, 10), HasValue(want));
  }
}

// Option sources are recorded when there is both a path and a positive first line. Without a path
// the command still gets its line number, and with a first line of zero or less it gets no
// location at all, even if a path is given.
TEST(ScriptParser, LocationsNeedAPathAndAPositiveFirstLine) {
  struct Case {
    const char* name;
    std::string path;
    int first_line;
    ScriptLine want;
  };
  // The script starts with a blank line, so the command sits one line below first_line: 1 gives 2
  // and 5 gives 6. This shows that skipped lines are counted.
  const Case cases[] = {
      {"path and first line", "p", 1, {{"gen", "--a"}, {"p", 2}, {{"a", {"p", 2}}}}},
      {"no path: a line but no option sources", "", 5, {{"gen", "--a"}, {"", 6}, {}}},
      {"first line 0: no location", "p", 0, {{"gen", "--a"}, {}, {}}},
      {"negative first line: no location", "p", -3, {{"gen", "--a"}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParseScript("\ngen --a", c.path, c.first_line), HasValue(ElementsAre(c.want)));
  }
}

TEST(ScriptParser, DeclarationsCarryTheirLocations) {
  auto declarations = ParseDeclarationsString(
      "entity:add --Name=Post --properties=<<EOF\n  title string\nEOF --doc=\"a b\"\n",
      "herd/m.vorn", 40);
  ASSERT_THAT(declarations, IsOk());
  const DeclarationSyntax want{
      {"entity:add", "--Name=Post", "--properties=  title string", "--doc=a b"},
      {"herd/m.vorn", 40},
      {{"name", {"herd/m.vorn", 40}},
       {"properties", {"herd/m.vorn", 41}},
       {"doc", {"herd/m.vorn", 40}}}};
  EXPECT_THAT(*declarations, ElementsAre(want));

  // A body parsed with the location of its option numbers its lines from there.
  const std::string body = declarations->front().Arguments[2].substr(13);
  EXPECT_THAT(
      ParseDeclarationsString(body, "herd/m.vorn", 41),
      HasValue(ElementsAre(DeclarationSyntax{{"title", "string"}, {"herd/m.vorn", 41}, {}})));

  // Messages count lines within the given text, so the first line of 40 does not show up in the
  // error. A caller that wants a position in the file has to add the offset itself.
  EXPECT_THAT(ParseDeclarationsString("a 'b", "herd/m.vorn", 40),
              ErrorIs("parse command on line 1: unterminated quoted string"));
}

// ---- errors ---------------------------------------------------------------------------------

TEST(ScriptParser, ReportsSyntaxErrors) {
  struct Case {
    const char* name;
    std::string text;
    // Varied in some rows to show that it has no influence on the line named in the message.
    int first_line;
    std::string want;        // the whole message
    std::string want_cause;  // the wrapped error's message; empty when nothing is wrapped
    ErrorCode want_code;
  };
  constexpr ErrorCode kInvalid = ErrorCode::kInvalidArgument;
  const Case cases[] = {
      {"unterminated double quote", "echo \"abc", 1,
       "parse command on line 1: unterminated quoted string", "unterminated quoted string",
       kInvalid},
      {"unterminated quote counts the last joined line", "ok\n\necho 'a \\\nb", 7,
       "parse command on line 4: unterminated quoted string", "unterminated quoted string",
       kInvalid},
      {"missing delimiter", "cat <<", 1, "parse command on line 1: missing heredoc delimiter",
       "missing heredoc delimiter", kInvalid},
      {"missing delimiter after blanks", "x\ncat << \t", 1,
       "parse command on line 2: missing heredoc delimiter", "missing heredoc delimiter", kInvalid},
      {"text after the delimiter", "cat <<EOF x", 1,
       "parse command on line 1: unexpected content after heredoc marker",
       "unexpected content after heredoc marker", kInvalid},
      {"two markers on one line", "cmd --a=<<A --b=<<B", 1,
       "parse command on line 1: unexpected content after heredoc marker",
       "unexpected content after heredoc marker", kInvalid},
      {"unterminated heredoc reports the marker line within the text", "a\n\ncat <<EOF\nbody\n",
       120, "parse command on line 3: missing heredoc terminator \"EOF\"",
       "missing heredoc terminator \"EOF\"", ErrorCode::kOutOfRange},
      {"delimiter is quoted in the message", "cat <<\"E\\\"", 1,
       "parse command on line 1: missing heredoc terminator \"\\\"E\\\\\\\"\"",
       "missing heredoc terminator \"\\\"E\\\\\\\"\"", ErrorCode::kOutOfRange},
      {"indented delimiter-like line does not terminate", "cat <<EOF\n EOFx", 1,
       "parse command on line 1: missing heredoc terminator \"EOF\"",
       "missing heredoc terminator \"EOF\"", ErrorCode::kOutOfRange},
      {"continuation of a first line on the last line", "ok\ngen \\", 1,
       "line continuation has no following line", "", kInvalid},
      {"three backslashes on the last line", "gen a\\\\\\", 1,
       "line continuation has no following line", "", kInvalid},
      {"continuation of a terminator's text on the last line", "cat <<E\nx\nE --a \\", 1,
       "parse command on line 3: line continuation has no following line",
       "line continuation has no following line", kInvalid},
      {"quote error in a terminator's text", "cat <<E\nx\nE 'open", 1,
       "parse command on line 3: unterminated quoted string", "unterminated quoted string",
       kInvalid},
      {"second heredoc never terminated", "cat <<E\nx\nE --b=<<F\ny", 1,
       "parse command on line 3: missing heredoc terminator \"F\"",
       "missing heredoc terminator \"F\"", ErrorCode::kOutOfRange},
      {"an error after good commands rejects the text", "ok 1\nok 2\nbad \"", 1,
       "parse command on line 3: unterminated quoted string", "unterminated quoted string",
       kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ParseScript(c.text, "p", c.first_line);
    // This has to stop the test on a mismatch, since the lines below read the error and a
    // successful result has none.
    ASSERT_THAT(result, ErrorIs(c.want));
    EXPECT_EQ(result.error().code(), c.want_code);
    if (c.want_cause.empty()) {
      EXPECT_THAT(result.error().causes(), IsEmpty());
    } else {
      // The size is asserted first so that an empty list of causes ends the test and is not
      // indexed.
      ASSERT_EQ(result.error().causes().size(), 1u);
      EXPECT_EQ(result.error().causes()[0].message(), c.want_cause);
    }
    // This entry point takes no first line, so the equal message also confirms that first_line
    // leaves error text alone.
    EXPECT_THAT(ParseCommandsString(c.text), ErrorIs(c.want));
  }
}

// A reader of interactive input learns from the error which heredoc is open, and then which
// line ends it.
TEST(ScriptParser, AnOpenHeredocNamesItsDelimiter) {
  // The detail carries the delimiter as the parser reads it, without the quoting used in the
  // message: quotes and backslashes stay literal, and the byte \xFF has become U+FFFD. When a
  // second heredoc opens after the first one's terminator, the delimiter is that of the second,
  // here F.
  const struct {
    std::string text;
    std::string delimiter;
  } open_cases[] = {
      {"cat <<EOF\nbody", "EOF"},
      {"cat <<\"E\\\"", "\"E\\\""},
      {"cat <<E\nx\nE --b=<<F\ny", "F"},
      {"cat <<A\xFF", "A\xEF\xBF\xBD"},
  };
  for (const auto& c : open_cases) {
    SCOPED_TRACE(c.text);
    const auto result = ParseScript(c.text, "", 0);
    ASSERT_FALSE(result.has_value());
    const auto* open = result.error().As<OpenHeredocDetail>();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->delimiter, c.delimiter);
  }
  // Any other syntax error carries no such detail, so As gives a null pointer. That is how a
  // caller tells input that may still be completed by a terminator from input that is simply
  // wrong.
  const auto closed = ParseScript("echo \"abc", "", 0);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().As<OpenHeredocDetail>(), nullptr);

  // Spaces and tabs may stand before the delimiter, and it must end there or be followed by a
  // blank, so EOF --a=1 ends the body and EOFx does not. A no-break space does not count as
  // indentation, although it is trimmed around ordinary lines.
  const struct {
    std::string line;
    bool ends;
  } end_cases[] = {
      {"EOF", true},          {" \tEOF", true},         {"EOF --a=1", true}, {"EOF\t", true},
      {"EOFx", false},        {"\xC2\xA0" "EOF", false}, {"EO", false},       {"", false},
      {"\"EOF\"", false},
  };
  for (const auto& c : end_cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(EndsHeredoc(c.line, "EOF"), c.ends);
  }
}

// ---- collecting a command line by line ------------------------------------------------------

// The collector's answers must be what a parse of all collected lines says after every line:
// only kParse may precede a success, kOpenHeredoc a missing terminator, kContinued a missing
// continuation line, and kFailed a failure that stays the same for every line after.
TEST(CommandCollector, AgreesWithParsingAllLinesAfterEachLine) {
  // The first lines put the collector into its different states: an open heredoc, a continuation,
  // a finished command, or an error such as text after a marker. Two backslashes at the end do not
  // continue the line, so that row is finished at once.
  const std::vector<std::string> first_lines = {
      "a --x=<<A", "a \\",  "a \\\\", "a \\ \\", "a \"open", "a <<A junk",
      "a --x=<<A \\", "a 'q<<A'", "a\r",
  };
  const std::vector<std::string> more_lines = {
      "A",   " \tA", "AB",  "A --y=<<B", "A --y=<<A", "B",   "A \"open", "A \\", "\\",
      "",    "b \\", "c",   "A\r",      "# c \\",  "A b <<B \\",
  };
  // The loops below try each first line alone, then with one, two and three more lines. That makes
  // 9 * (1 + 15 + 225 + 900) = 10269 sequences, so a longer list here or above multiplies the run
  // time.
  const std::vector<std::string> last_lines = {"A", "c", "\\", "A \\"};
  // An ASSERT inside the lambda leaves just the lambda, so a failure in one sequence does not keep
  // the remaining ones from running.
  auto check = [](const std::vector<std::string>& lines) {
    SCOPED_TRACE(::testing::PrintToString(lines));
    CommandCollector collector;
    std::string text;
    std::string failed;  // the error of the first parse said to fail for good
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // The text is rebuilt with a line feed after each line, which starts no extra line for the
      // parser. The collector gets the same line without it.
      text.append(lines[k]).push_back('\n');
      const CommandCollector::Next next = collector.Add(lines[k]);
      const auto parsed = ParseScript(text, "", 0);
      SCOPED_TRACE("after line " + std::to_string(k + 1));
      switch (next) {
        case CommandCollector::Next::kParse:
          // The answer kParse permits a success but does not promise one. The outcome is handed
          // back to the collector before the next Add, with a default Status standing for success.
          collector.Parsed(parsed ? Status() : Fail(parsed.error()));
          break;
        case CommandCollector::Next::kOpenHeredoc:
          ASSERT_FALSE(parsed.has_value());
          EXPECT_NE(parsed.error().As<OpenHeredocDetail>(), nullptr) << parsed.error().message();
          break;
        case CommandCollector::Next::kContinued:
          ASSERT_FALSE(parsed.has_value());
          EXPECT_THAT(parsed.error().message(),
                      ::testing::EndsWith("line continuation has no following line"));
          break;
        case CommandCollector::Next::kFailed:
          ASSERT_FALSE(parsed.has_value());
          // The first message seen with kFailed is kept, and later kFailed answers are compared
          // with it. This checks that more lines do not turn a final error into another one.
          if (failed.empty()) failed = parsed.error().message();
          EXPECT_EQ(parsed.error().message(), failed);
          break;
      }
      // For a first line such as a\r, which is a whole command, the longer sequences therefore end
      // after one line as well.
      if (parsed) return;  // a reader stops at the first whole command
    }
  };
  for (const std::string& first : first_lines) {
    check({first});
    for (const std::string& second : more_lines) {
      check({first, second});
      for (const std::string& third : more_lines) {
        check({first, second, third});
        for (const std::string& fourth : last_lines) check({first, second, third, fourth});
      }
    }
  }
}

// ---- line ends and limits -------------------------------------------------------------------

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The carriage return goes in before each line feed. The input must not contain CRLF already,
    // or the carriage return would be doubled and one of them would count as text.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TEST(ScriptParser, CrLfLineEndsParseLikeLineFeeds) {
  // The first three texts parse and the last two fail, with an open heredoc and with a missing
  // continuation line. Both branches of the loop below are thus used, and messages as well as line
  // numbers are compared.
  const std::string texts[] = {
      "# comment\n\ngen --a \\\n  --b=1\n",
      "--x=<<EOF\n  one\n\ntwo\n  EOF --y=2\nnext 'q r'\n",
      "cat <<E\nx\nE --a \\\n--b=<<F\ny\nF\n",
      "a\n\ncat <<EOF\nbody\n",
      "ok\ngen \\\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto lf = ParseScript(text, "p", 3);
    const auto crlf = ParseScript(WithCrLf(text), "p", 3);
    if (lf) {
      EXPECT_THAT(crlf, HasValue(*lf));
    } else {
      EXPECT_THAT(crlf, ErrorIs(lf.error().message()));
    }
  }
  // The carriage returns must also vanish inside a heredoc body, which is otherwise raw, and after
  // the delimiter on the marker and terminator lines.
  EXPECT_THAT(ParseCommandsString("cat <<EOF\r\none\r\ntwo\r\nEOF\r\n"),
              HasValue(Commands{{"cat", "one\ntwo"}}));
}

TEST(ScriptParser, LimitsLineLength) {
  const std::string longest(kMaxScriptLineBytes, 'a');
  const std::string too_long = longest + "a";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The limit applies to the content of a line without its line end, so a line of exactly the
  // longest length passes with no line end, with a line feed and with CRLF. It covers heredoc
  // bodies too, and one long line rejects the whole text even after good commands.
  const Case cases[] = {
      {"longest line", longest, true},
      {"longest line with a line feed", longest + "\nb", true},
      {"longest line with a carriage return and line feed", longest + "\r\nb", true},
      {"one byte more", too_long, false},
      {"one byte more inside a heredoc body", "cat <<E\n" + too_long + "\nE", false},
      {"one byte more after good lines", "a\nb\n" + too_long + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    if (c.ok) {
      EXPECT_THAT(ParseCommandsString(c.text), IsOk());
      EXPECT_THAT(ParseCommandsReader(in), IsOk());
    } else {
      EXPECT_THAT(ParseCommandsString(c.text), ErrorIs("line too long (over 2097152 bytes)"));
      EXPECT_THAT(ParseCommandsReader(in), ErrorIs("line too long (over 2097152 bytes)"));
    }
  }
}

// ---- readers --------------------------------------------------------------------------------

// A stream of one endless line; counts what was taken from it.
class EndlessLine : public std::streambuf {
 public:
  std::size_t taken() const { return taken_; }

 protected:
  // Refills the buffer and never reports the end of input, so a reader that waited for a line feed
  // would not return. The whole buffer is counted at once, which means taken() can be up to 4095
  // bytes ahead of what was really consumed.
  int_type underflow() override {
    taken_ += sizeof(buffer_);
    std::fill(std::begin(buffer_), std::end(buffer_), 'a');
    setg(buffer_, buffer_, std::end(buffer_));
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  char buffer_[4096];
  std::size_t taken_ = 0;
};

// A stream whose first read fails.
class FailingStream : public std::streambuf {
 protected:
  // The input functions of std::istream catch this exception and set badbit. They throw it on to
  // the caller only if the stream's exception mask includes badbit, which is why the test below
  // uses both settings.
  int_type underflow() override { throw std::runtime_error("disk on fire"); }
};

TEST(ScriptParser, ReaderStopsAtAnEndlessLine) {
  EndlessLine source;
  std::istream in(&source);
  EXPECT_THAT(ParseCommandsReader(in), ErrorIs("line too long (over 2097152 bytes)"));
  // The allowance of 128 KiB above the limit leaves room for two of the reader's 64 KiB buffers.
  // It proves that reading stops close to the limit.
  EXPECT_LE(source.taken(), kMaxScriptLineBytes + 128 * 1024);
}

TEST(ScriptParser, ReaderReportsReadFailures) {
  {
    FailingStream source;
    std::istream in(&source);
    const auto result = ParseCommandsReader(in);
    ASSERT_THAT(result, ErrorIs("reading script: input stream failed"));
    EXPECT_EQ(result.error().code(), ErrorCode::kDataLoss);
  }
  {
    FailingStream source;
    std::istream in(&source);
    // With this mask the failure reaches the reader as an exception and not as a stream state. The
    // reader must still return an error, and just the prefix of its message is compared.
    in.exceptions(std::ios::badbit);
    const auto result = ParseCommandsReader(in);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), ::testing::StartsWith("reading script: "));
  }
}

TEST(ScriptParser, ReaderAcceptsStreamsThatThrowAtTheEnd) {
  std::istringstream in("gen --a\nnext");
  // Setting the mask on a fresh stream throws nothing, but reaching the end does. The last line
  // has no line feed, so the end is met while that line is being read, and its command must not be
  // lost.
  in.exceptions(std::ios::eofbit | std::ios::failbit | std::ios::badbit);
  EXPECT_THAT(ParseCommandsReader(in), HasValue(Commands{{"gen", "--a"}, {"next"}}));
}

TEST(ScriptParser, ReaderMatchesTextAcrossReadBuffers) {
  // Lines and heredoc bodies of varied lengths, so that line ends, carriage returns and
  // terminators fall on the boundaries of the reader's 64 KiB buffers.
  std::string text;
  // A round writes one command over several lines. For i = 3 its words are cmd, --n=3, qqq,
  // --more=bbb and --tail. The lengths 97 and 1013 have no common factor, so their combination
  // does not repeat within the text, and 400 KiB spans more than six buffers. CRLF and plain line
  // feeds are mixed on purpose of the comparison.
  for (int i = 0; text.size() < 400 * 1024; ++i) {
    text += "cmd --n=" + std::to_string(i) + " '" + std::string(i % 97, 'q') + "' \\\r\n";
    text += "  --more=<<EOF\r\n" + std::string(i % 1013, 'b') + "\nEOF --tail\n";
  }
  std::istringstream in(text);
  const auto from_text = ParseScript(text, "p", 1);
  ASSERT_THAT(from_text, IsOk());
  EXPECT_THAT(ParseScriptReader(in, "p", 1), HasValue(*from_text));

  // The first stream has been read to its end, so the second reader needs a new one.
  std::istringstream again(text);
  EXPECT_THAT(ParseCommandsReader(again), HasValue(*ParseCommandsString(text)));
}

TEST(ScriptParser, ReaderWithPathAndFirstLine) {
  std::istringstream in("\ngen --a\n");
  EXPECT_THAT(ParseScriptReader(in, "herd/gen.vorn", 1),
              HasValue(ElementsAre(ScriptLine{
                  {"gen", "--a"}, {"herd/gen.vorn", 2}, {{"a", {"herd/gen.vorn", 2}}}})));
}

// ---- comparison with Go ---------------------------------------------------------------------

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast, a byte such as 0xff could be negative where char is signed, and the shift
    // would give a negative index. With it, 0xff becomes the two digits ff.
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so an empty string gives an empty answer and a single digit left
  // at the end is ignored. A pair that does not start with a hex digit makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct GoInput {
  std::string kind;  // "runes", "trim", "quote" or "lower" (see testdata/script/go_reference.go)
  std::string text;
};

// Runs the Go reference program on the inputs and returns its answer for each, in order; an
// empty list when Go is not installed.
std::vector<std::string> GoAnswers(const std::vector<GoInput>& inputs) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VORN_BINARY_DIR) / "script_parser_go";
  fs::create_directories(dir);
  const fs::path input_file = dir / "inputs.txt";
  {
    // The inner block closes the file, and so flushes it, before the Go program reads it. The text
    // is written in hex because blanks, control characters and invalid bytes would otherwise break
    // the format of one input per line.
    std::ofstream out(input_file);
    for (const GoInput& input : inputs) out << input.kind << ' ' << Hex(input.text) << '\n';
  }
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/script/go_reference.go", dir.string(),
      "go_reference");
  if (!binary) {
    // No Go installed skips the comparison; a reference program that does not build fails it.
    if (binary.error().code() != ErrorCode::kFailedPrecondition) {
      ADD_FAILURE() << binary.error().message();
    }
    return {};
  }
  const Expected<std::vector<std::string>> lines =
      gosem::oracle::RunOracle(*binary, {input_file.string()});
  if (!lines) {
    // The recorded failure still fails the test, even though the caller answers the empty list
    // with a skip.
    ADD_FAILURE() << lines.error().message();
    return {};
  }

  std::vector<std::string> answers;
  for (const std::string& line : *lines) {
    // "kind input answer", the answer possibly empty.
    const std::size_t last_blank = line.rfind(' ');
    // A line without a blank is not an answer. Stopping here leaves the list shorter than the
    // inputs, and if answers were already collected, the caller's size check reports it.
    if (last_blank == std::string::npos) break;
    // An empty answer leaves the blank as the last character of the line. The substring then
    // starts exactly at the end, which is allowed and gives an empty text.
    answers.push_back(Unhex(std::string_view(line).substr(last_blank + 1)));
  }
  return answers;
}

TEST(ScriptParser, AgreesWithGoOnDecodingTrimmingAndQuoting) {
  // The kind decides how a text is placed into a script below, so texts must suit their kind.
  // Those marked runes go between single quotes and may hold neither a single quote nor a
  // backslash, and those marked trim hold at most one word.
  const std::vector<GoInput> inputs = {
      // Words with invalid UTF-8 (placed inside single quotes).
      {"runes", "plain text"},
      {"runes", "caf\xc3\xa9"},
      {"runes", "\xff"},
      {"runes",
       "a\xff"
       "b"},
      {"runes", "\xc3"},
      {"runes", "\xc3\x28"},
      {"runes", "\xe2\x82"},
      {"runes", "\xe2\x82\xac"},
      {"runes", "\xed\xa0\x80"},
      {"runes", "\xc0\x80"},
      {"runes", "\xc1\xbf"},
      {"runes", "\xe0\x80\xaf"},
      {"runes", "\xf0\x80\x80\x80"},
      {"runes", "\xf0\x9f\x98\x80"},
      {"runes", "\xf0\x9f\x98"},
      {"runes", "\xf4\x8f\xbf\xbf"},
      {"runes", "\xf4\x90\x80\x80"},
      {"runes", "\xf8\x88\x80\x80\x80"},
      {"runes", "\x80\x80"},
      {"runes", "\xef\xbf\xbd"},
      // Lines around a single word.
      {"trim", "\xc2\xa0x\xc2\xa0"},
      {"trim", "\xe3\x80\x80x\xe2\x80\x8a"},
      {"trim", "\xc2\x85x\xc2\x85"},
      {"trim", "\x85x"},
      {"trim", "x\xa0"},
      {"trim", "x\xc2"},
      {"trim", "\xe2\x80\x8bx"},
      {"trim", "\xef\xbb\xbfx"},
      {"trim", "\v\fx\v\f"},
      {"trim", "\xe1\x9a\x80x\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f"},
      {"trim", "\xe2\x80\x80\xe2\x80\x80x\xff\xc2\xa0"},
      {"trim", "\xc2\xa0\xc2\xa0"},
      // Heredoc delimiters in the missing-terminator message.
      {"quote", "EOF"},
      {"quote", "E\"O"},
      {"quote", "a\\b"},
      {"quote", "'"},
      {"quote",
       "a\x01"
       "b"},
      {"quote",
       "a\x1b"
       "b"},
      {"quote",
       "a\x7f"
       "b"},
      {"quote",
       "a\x07\x08\f\r\v"
       "b"},
      {"quote", "caf\xc3\xa9"},
      {"quote", "\xff"},
      {"quote",
       "a\xc2\xa0"
       "b"},
      {"quote",
       "a\xc2\x80"
       "b"},
      {"quote",
       "a\xc2\xad"
       "b"},
      {"quote", "\xd8\x80"},
      {"quote",
       "a\xe2\x80\x8b"
       "b"},
      {"quote",
       "a\xe2\x80\xa8"
       "b"},
      {"quote",
       "a\xe2\x81\xa5"
       "b"},
      {"quote",
       "a\xe3\x80\x80"
       "b"},
      {"quote", "\xee\x80\x80"},
      {"quote",
       "a\xef\xbb\xbf"
       "b"},
      {"quote", "\xef\xbf\xbe"},
      {"quote", "\xef\xbf\xbd"},
      {"quote", "\xf0\x9f\x98\x80"},
      {"quote", "\xf3\xa0\x80\x81"},
      {"quote", "\xf3\xb0\x80\x80"},
      // Option names.
      {"lower", "Refresh"},
      {"lower", "\xc3\x89T\xc3\x89"},
      {"lower", "\xce\xa3\xce\x91\xce\xa3"},
      {"lower", "\xc4\xb0"},
      {"lower", "\xc7\x85"},
      {"lower", "\xe2\x84\xaa"},
      {"lower", "\xe2\x85\xab"},
      {"lower", "\xef\xbc\xa1"},
      {"lower", "\xf0\x90\x90\x80"},
      {"lower",
       "A\xff"
       "B"},
  };
  const std::vector<std::string> answers = GoAnswers(inputs);
  if (answers.empty()) GTEST_SKIP() << "Go is not installed";
  // Answers are matched to inputs by position, so the counts have to agree before the loop indexes
  // both lists.
  ASSERT_EQ(answers.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const GoInput& input = inputs[i];
    const std::string& go = answers[i];
    SCOPED_TRACE(input.kind + " " + Hex(input.text));
    if (input.kind == "runes") {
      // The quotes keep blanks inside the text and make the whole input one word, so the result
      // shows the decoding alone.
      EXPECT_THAT(ParseCommandsString("'" + input.text + "'"), HasValue(Commands{{go}}));
    } else if (input.kind == "trim") {
      // If trimming leaves nothing, as with two no-break spaces, the line is blank and gives no
      // command, not a command with an empty word.
      EXPECT_THAT(ParseCommandsString(input.text),
                  HasValue(go.empty() ? Commands{} : Commands{{go}}));
    } else if (input.kind == "lower") {
      // A path and a positive first line are needed here, because without them the parser records
      // no option sources and the lower-cased name could not be seen.
      auto parsed = ParseScript("cmd '--" + input.text + "'", "p", 1);
      ASSERT_THAT(parsed, IsOk());
      ASSERT_EQ(parsed->size(), 1u);
      EXPECT_THAT(parsed->front().OptionSources,
                  ElementsAre(::testing::Pair(go, SourceLocation{"p", 1})));
    } else {
      // The script ends right after the marker, so the heredoc is bound to be open and the message
      // shows the delimiter in its quoted form. The Go answer already includes the surrounding
      // quotes.
      EXPECT_THAT(ParseCommandsString("x <<" + input.text),
                  ErrorIs("parse command on line 1: missing heredoc terminator " + go));
    }
  }
}

}  // namespace
}  // namespace vorn::terminal

/*
 * Exercises the dotenv parser and formatter first as pure text functions and then through a real
 * directory on disk. Tables of inputs with their expected entries or messages pin down the
 * dialect, the errors and the size bounds, while the round-trip tests feed Format's text back into
 * Parse and compare with the entries they began with. The file tests work inside a confined root
 * made afresh for each test, so no test depends on another or on their order. Inputs at the bounds
 * are built from the kMax constants, but the expected messages spell the numbers out, so changing
 * a constant means changing those messages too.
 */
#include "platform/dotenv/dotenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/confined/errors.h"
#include "platform/confined/unique_fd.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/strconv.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::dotenv {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;

using Entries = std::vector<Entry>;

// Each row is a whole file text, so a row can show how one assignment affects the next. The
// self-reference rows guard the in-place extension of a value: with A at "x", "A=${A}${A}$A" must
// give "xxx", while reading the growing value for each reference would give "x", "xx" and then
// "xxxx". "A=y$A$A" covers the opposite shape, where the old value is still needed after new text
// has been produced, and must give "yxx".
TEST(DotenvParse, Dialect) {
  const struct {
    // The byte-order-mark row splits its literal in two because a C++ hex escape takes in every
    // hex digit that follows, so "\xBF" written directly before "A=1" would swallow the A.
    std::string text;
    // Order matters in the comparison: "A=1\nB=2\nA=3" must give A before B, with A holding 3. A
    // row that assigns a name twice therefore expects one entry for it, not two.
    Entries want;
  } cases[] = {
      {"", {}},
      {"A=1", {{"A", "1"}}},
      {"A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"# comment\n\n  \t\n  # indented comment\nA=1\n", {{"A", "1"}}},
      {"export A=1", {{"A", "1"}}},
      {"  export \t A = 1 ", {{"A", "1"}}},
      {"export=1", {{"export", "1"}}},
      {"exported=1", {{"exported", "1"}}},
      {"_a_1=x", {{"_a_1", "x"}}},
      // Unquoted values: trimmed, inline comments after a blank.
      {"A = spaced value  \t", {{"A", "spaced value"}}},
      {"A=a #comment", {{"A", "a"}}},
      {"A=a\t# comment", {{"A", "a"}}},
      {"A=a#b", {{"A", "a#b"}}},
      {"A= #only a comment", {{"A", ""}}},
      {"A=#x", {{"A", "#x"}}},
      {"A=", {{"A", ""}}},
      {"A=\nB=2", {{"A", ""}, {"B", "2"}}},
      {"A=b=c", {{"A", "b=c"}}},
      {"A=it's \"fine\"", {{"A", "it's \"fine\""}}},
      {"A=C:\\path\\n", {{"A", "C:\\path\\n"}}},
      {"A=$5 a$ $", {{"A", "$5 a$ $"}}},
      // Single quotes: literal, may span lines.
      {"A='single $B \\n # x'", {{"A", "single $B \\n # x"}}},
      {"A='multi\nline'\nB=2", {{"A", "multi\nline"}, {"B", "2"}}},
      {"A='  keep blanks  '  # comment", {{"A", "  keep blanks  "}}},
      {"A=''", {{"A", ""}}},
      {"A = 'x'", {{"A", "x"}}},
      // Double quotes: escapes, may span lines.
      {"A=\"esc \\n \\r \\t \\\\ \\\" \\$ \\` \\! \\'\"", {{"A", "esc \n \r \t \\ \" $ ` ! '"}}},
      {"A=\"keep \\q and \\x41\"", {{"A", "keep \\q and \\x41"}}},
      {"A=\"multi\nline\"\nB=2", {{"A", "multi\nline"}, {"B", "2"}}},
      {"A=\"x\" # comment", {{"A", "x"}}},
      {"A=\"\"", {{"A", ""}}},
      {"A=\" # not a comment \"", {{"A", " # not a comment "}}},
      {"A=\"it's\"", {{"A", "it's"}}},
      // The form the deployment writer produces.
      {"K=\"a\\\\b\\n\\r\\\"\\!\\$\\`\"\nN=-12", {{"K", "a\\b\n\r\"!$`"}, {"N", "-12"}}},
      // References resolve against earlier entries of the same file only.
      {"A=1\nB=${A}2\nC=$A$B\nD=$UNKNOWN.x", {{"A", "1"}, {"B", "12"}, {"C", "112"}, {"D", ".x"}}},
      {"A=v\nB=\"${A} $A \\$A ${A}x\"", {{"A", "v"}, {"B", "v v $A vx"}}},
      {"A=v\nB='$A ${A}'", {{"A", "v"}, {"B", "$A ${A}"}}},
      {"B=$A\nA=1", {{"B", ""}, {"A", "1"}}},
      {"B=$HOME${PATH}", {{"B", ""}}},
      {"A=x\nB=$A_suffix", {{"A", "x"}, {"B", ""}}},
      {"A=${A}", {{"A", ""}}},
      // A later assignment replaces the value but keeps the first position.
      {"A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
      {"A=1\nA=$A,2\nB=$A", {{"A", "1,2"}, {"B", "1,2"}}},
      // A value that extends its own variable sees the old value in every reference.
      {"A=x\nA=${A}${A}$A", {{"A", "xxx"}}},
      {"A=x\nA=\"$A-${A}\"\nB=$A", {{"A", "x-x"}, {"B", "x-x"}}},
      {"A=x\nA=${UNSET}$A:$A", {{"A", "x:x"}}},
      {"A=x\nA=y$A$A", {{"A", "yxx"}}},
      {"A=x\nB=$A\nA=$A$B\nB=$A", {{"A", "xx"}, {"B", "xx"}}},
      {"A=$A\nA=$A.\nA=$A.", {{"A", ".."}}},
      // Line endings and byte-order mark.
      {"A=1\r\nB='x'\r\nC=\"y\"\r\n", {{"A", "1"}, {"B", "x"}, {"C", "y"}}},
      {"\xEF\xBB\xBF"
       "A=1",
       {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    // All rows fail on the same source line, so the trace is what tells which text was being
    // parsed.
    SCOPED_TRACE(gosem::Quote(c.text));
    EXPECT_THAT(Parse(c.text), HasValue(c.want));
  }
}

TEST(DotenvParse, ErrorsNameTheLine) {
  const struct {
    std::string text;
    std::string path;
    // The message carries the rejected piece as written, up to the closing brace if there is one:
    // "${B:-default}" is shown whole, while "${B" ends with the text.
    std::string want;
  } cases[] = {
      {"1X=1", "", "line 1: invalid variable name \"1X\""},
      {"A-B=1", "env/dev.env", "env/dev.env:1: invalid variable name \"A-B\""},
      {"A.B=1", "", "line 1: invalid variable name \"A.B\""},
      {"\xc3\xa9=1", "", "line 1: invalid variable name \"\xc3\xa9\""},
      {"\n\nFOO", ".env", ".env:3: expected \"=\" after variable name \"FOO\""},
      {"FOO BAR=1", "", "line 1: expected \"=\" after variable name \"FOO\""},
      {"export FOO", "", "line 1: expected \"=\" after variable name \"FOO\""},
      {"=1", "", "line 1: missing variable name before \"=\""},
      {"X=1\nA='abc\nB=2", "", "line 2: unterminated single-quoted value"},
      {"X=1\nA=\"abc\\\"", "", "line 2: unterminated double-quoted value"},
      {"A=\"abc\\", "", "line 1: unterminated double-quoted value"},
      {"A='x'y", "", "line 1: unexpected text after closing quote"},
      {"A=\"a\nb\" c", "", "line 2: unexpected text after closing quote"},
      {"A=${B", "", "line 1: invalid variable reference \"${B\""},
      {"A=\"${1X}\"", "", "line 1: invalid variable reference \"${1X}\""},
      {"A=${}", "", "line 1: invalid variable reference \"${}\""},
      {"A=${B:-default}", "", "line 1: invalid variable reference \"${B:-default}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gosem::Quote(c.text));
    // Kept in a variable so that message and code are checked on the same result.
    const Expected<Entries> got = Parse(c.text, c.path);
    EXPECT_THAT(got, ErrorIs(c.want));
    EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
  }
}

// 320 bytes that would expand to about 10 GB: each line references the one before ten times.
std::string ReferenceBomb() {
  // A0 holds 10 bytes and each later line multiplies by ten, so the value of A followed by i would
  // have 10^(i+1) bytes, up to 10^10 for A9.
  std::string text = "A0=0123456789\n";
  for (int i = 1; i <= 9; ++i) {
    text += "A" + std::to_string(i) + "=";
    for (int j = 0; j < 10; ++j) text += "$A" + std::to_string(i - 1);
    text += "\n";
  }
  return text;
}

TEST(DotenvParse, ExpansionAndNamesAreBounded) {
  // Large enough to reach the total bound in a few lines, yet well under the 4 MiB bound on a
  // single value, so the two bounds can be tested apart.
  const std::string one_mib(size_t{1} << 20, 'm');
  std::string over_total = "B='" + one_mib + "'\n";
  for (int i = 0; i < 8; ++i) over_total += "C=$B\n";  // the eighth reaches 8 MiB + 1 MiB
  std::string names;
  // The loop runs to kMaxEntries inclusive, giving 4097 names from V0 to V4096. The values are
  // empty so that only the count of names can be exceeded.
  for (size_t i = 0; i <= kMaxEntries; ++i) names += "V" + std::to_string(i) + "=\n";
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a reference bomb", ReferenceBomb(),
       ".env:7: expanded value of \"A6\" too large (over 4194304 bytes)"},
      {"a literal one byte over", "A='" + std::string(kMaxValueBytes, 'x') + "y'",
       ".env:1: expanded value of \"A\" too large (over 4194304 bytes)"},
      {"doubling in double quotes", "A=\"" + one_mib + "\"\nA=\"$A$A\"\nA=\"$A$A$A\"",
       ".env:3: expanded value of \"A\" too large (over 4194304 bytes)"},
      {"a name assigned again counts every time", over_total,
       ".env:9: expanded values too large in total at \"C\" (over 8388608 bytes)"},
      {"one name too many", names, ".env:4097: too many variables at \"V4096\" (over 4096)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Entries> got = Parse(c.text, ".env");
    EXPECT_THAT(got, ErrorIs(c.want));
    // Exceeded bounds have a code of their own, unlike the syntax errors above, which are
    // kInvalidArgument.
    EXPECT_THAT(got, HasError(ErrorCode::kResourceExhausted));
  }
  // Right at the bounds everything is kept; names assigned again are no new names.
  const std::string at_limit = "A='" + std::string(kMaxValueBytes, 'x') + "'\nB=$A";
  // A and B hold 4 MiB each, so this text meets the bound for one value and the 8 MiB bound for
  // the total at once, without passing either.
  const Expected<Entries> kept = Parse(at_limit);
  // ASSERT rather than EXPECT, because the next line dereferences the result, which holds no
  // entries after a failure.
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ((*kept)[1].value.size(), kMaxValueBytes);
  // Cuts off the last line and leaves V0 to V4095, exactly 4096 names. The extra assignment to V0
  // below must then pass, since it adds no name.
  names.resize(names.rfind("V4096="));
  EXPECT_THAT(Parse(names + "V0=again\n"), IsOk());
}

// Guards both the running time and the accounting of self-extension. If every line counted the
// full length of P, the total would pass kMaxExpandedBytes long before the last line and Parse
// would fail.
TEST(DotenvParse, ExtendingAVariableCountsOnlyWhatIsAdded) {
  // Copying the growing value on each of these lines would produce about 4 GB.
  constexpr int kLines = 50000;
  std::string text = "P=/bin\n";
  for (int i = 0; i < kLines; ++i) text += "P=${P}:/x\n";
  const Expected<Entries> got = Parse(text);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 1u);
  // "/bin" gives 4 bytes and each line adds the 3 bytes of ":/x", so the value ends at 150,004
  // bytes.
  EXPECT_EQ((*got)[0].value.size(), 4u + 3u * kLines);
  EXPECT_TRUE((*got)[0].value.ends_with(":/x:/x"));
}

// The exact text matters here, not just that it parses back. The URL is quoted because of its "?",
// which is outside the bare set, and "#x" is quoted although Parse would also read it bare. A tab
// stays a raw tab inside the quotes, because Format escapes only line feed and carriage return
// among the control characters.
TEST(DotenvFormat, QuotesOnlyWhenNeeded) {
  const struct {
    Entries entries;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"A", "plain"}, {"B", "-12"}}, "A=plain\nB=-12\n"},
      {{{"A", ""}}, "A=\n"},
      {{{"URL", "postgres://u@h:5432/db?x=1"}}, "URL=\"postgres://u@h:5432/db?x=1\"\n"},
      {{{"A", "with space"}}, "A=\"with space\"\n"},
      {{{"A", "a$b\"c\\d\ne\rf"}}, "A=\"a\\$b\\\"c\\\\d\\ne\\rf\"\n"},
      {{{"A", "#x"}}, "A=\"#x\"\n"},
      {{{"A", "'"}}, "A=\"'\"\n"},
      {{{"A", "\ttab"}}, "A=\"\ttab\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gosem::Quote(c.want));
    EXPECT_THAT(Format(c.entries), HasValue(c.want));
  }
}

TEST(DotenvFormat, RefusesWhatCannotBeReadBack) {
  const Entries invalid = {{"1X", "v"}};
  EXPECT_THAT(Format(invalid), ErrorIs("invalid variable name \"1X\""));
  const Entries empty_name = {{"", "v"}};
  EXPECT_THAT(Format(empty_name), ErrorIs("invalid variable name \"\""));
  // The repeated name is not next to its first use, so a check of neighbouring entries alone would
  // miss it. Parse would merge the two into one entry, and the list could not come back as given.
  const Entries twice = {{"A", "1"}, {"B", "2"}, {"A", "3"}};
  EXPECT_THAT(Format(twice), ErrorIs("duplicate variable name \"A\""));
  // Beyond the bounds of Parse.
  Entries many;
  for (size_t i = 0; i <= kMaxEntries; ++i) many.push_back({"V" + std::to_string(i), ""});
  // Each value is under the 4 MiB bound, and two together make 6 MiB. The third brings 9 MiB, so
  // the total bound fails at C.
  const std::string three_mib(size_t{3} << 20, 'x');
  const struct {
    std::string name;
    Entries entries;
    std::string want;
  } cases[] = {
      {"too many names", many, "too many variables at \"V4096\" (over 4096)"},
      {"a value too large", {{"A", std::string(kMaxValueBytes + 1, 'x')}},
       "expanded value of \"A\" too large (over 4194304 bytes)"},
      {"values too large together", {{"A", three_mib}, {"B", three_mib}, {"C", three_mib}},
       "expanded values too large in total at \"C\" (over 8388608 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> got = Format(c.entries);
    EXPECT_THAT(got, ErrorIs(c.want));
    EXPECT_THAT(got, HasError(ErrorCode::kResourceExhausted));
  }
  // Back to exactly kMaxEntries names, which must be accepted: the bound is inclusive, as in
  // Parse.
  many.pop_back();
  EXPECT_THAT(Format(many), IsOk());
}

TEST(DotenvRoundTrip, TrickyValues) {
  // Values that would change meaning if written bare or escaped wrongly: "$A" would expand to
  // nothing, " #" would become a comment, and a raw "\r\n" would come back as "\n". The NUL value
  // passes its length, 8, because construction from a plain C string would stop at the NUL.
  const std::vector<std::string> values = {
      "",
      " ",
      "  leading and trailing  ",
      "\t",
      "\n",
      "\r",
      "\r\n",
      "\n\n",
      "line1\nline2\r\nline3",
      "\"",
      "'",
      "\"'\"'",
      "$",
      "$A",
      "${A}",
      "\\$A",
      "$$",
      "#",
      " #",
      "a #b",
      "#!/bin/sh",
      "\\",
      "\\\\",
      "\\n",
      "trailing backslash\\",
      "=",
      "a=b",
      "`cmd` and !bang",
      std::string("nul\0byte", 8),
      "\xff\xfe invalid utf-8",
      "caf\xc3\xa9",
      "export A=1",
      "A=1\nB=2",
      "\"unterminated",
      "'unterminated",
  };
  Entries entries;
  for (size_t i = 0; i < values.size(); ++i) {
    // The index makes each name distinct, which Format requires.
    entries.push_back({"K" + std::to_string(i), values[i]});
  }
  const Expected<std::string> text = Format(entries);
  ASSERT_THAT(text, IsOk());
  // With all the entries in one text, a quote closed too early or too late would also damage the
  // lines that follow it.
  EXPECT_THAT(Parse(*text), HasValue(entries)) << *text;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(gosem::Quote(entry.value));
    // Repeats the check with each value alone, so that a failure points at one value and the value
    // is also tested at the very end of a text.
    const Entries one = {entry};
    const Expected<std::string> single = Format(one);
    ASSERT_THAT(single, IsOk());
    EXPECT_THAT(Parse(*single), HasValue(one)) << *single;
  }
}

// Combines special characters in ways the fixed list above does not. The NUL is appended as a
// string of its own, since inside the literal it would end it. The bytes of "\xc3\xa9" are drawn
// one at a time, so values are often not valid UTF-8, and they must survive unchanged.
TEST(DotenvRoundTrip, RandomValuesSurvive) {
  // Values drawn from the characters that matter to the dialect, plus plain ones.
  const std::string alphabet =
      std::string(" \t\n\r\"'$\\#={}`!aZ0_-.") + std::string(1, '\0') + "\xc3\xa9\xff";
  // The fixed seed makes a run repeatable, so a failing round can be reached again with the same
  // standard library.
  std::mt19937 random(20240611);
  // The upper limit of this distribution is inclusive, hence the minus one; without it an index
  // could fall one past the end.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> count(1, 6);
  for (int round = 0; round < 3000; ++round) {
    Entries entries;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      std::string value;
      const int len = length(random);
      for (int j = 0; j < len; ++j) value.push_back(alphabet[pick(random)]);
      entries.push_back({"V_" + std::to_string(i), std::move(value)});
    }
    const Expected<std::string> text = Format(entries);
    ASSERT_THAT(text, IsOk());
    const Expected<Entries> back = Parse(*text);
    // The message shows the generated text, as the round number alone does not tell what was
    // parsed.
    ASSERT_THAT(back, HasValue(entries)) << "round " << round << ": " << gosem::Quote(*text);
  }
}

// A fresh directory per test with "project" as the root and "outside" next to it.
class DotenvFileTest : public ::testing::Test {
 protected:
  // The file in "outside" is valid dotenv text, so a test that reaches it through a link can fail
  // only because of the confinement, not because of its content. If opening the root fails, the
  // fatal assertion keeps the test body from running with a null root_.
  void SetUp() override {
    std::filesystem::create_directories(base_ + "/project/env");
    std::filesystem::create_directories(base_ + "/outside");
    std::ofstream(base_ + "/outside/secret.env") << "SECRET=1\n";
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> root =
        fs::ConfinedFileSystem::Open(base_ + "/project");
    ASSERT_THAT(root, IsOk());
    root_ = std::move(*root);
  }

  // The order of the members matters: base_ is initialised from temp_dir_ and must follow it, and
  // root_ comes last so that it is destroyed before the directory object it lies in.
  ScopedTempDir temp_dir_{"vorn-dotenv"};
  const std::string base_ = temp_dir_.path();
  std::unique_ptr<fs::ConfinedFileSystem> root_;
};

TEST_F(DotenvFileTest, WriteThenReadGivesTheEntriesBack) {
  const Entries entries = {
      {"DB_URL", "postgres://x"}, {"PASSWORD", "p a$$ \"w\"\n"}, {"EMPTY", ""}};
  ASSERT_THAT(WriteFile(*root_, "env/deploy.env", entries), IsOk());
  struct stat st {};
  ASSERT_EQ(::stat((base_ + "/project/env/deploy.env").c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions to compare. No mode was passed, so
  // this checks the default.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(Read(*root_, "env/deploy.env"), HasValue(entries));
  ASSERT_THAT(WriteFile(*root_, "worker.env", entries, 0640), IsOk());
  ASSERT_EQ(::stat((base_ + "/project/worker.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DotenvFileTest, ReadPassesReadErrorsOnAndNamesTheFileInParseErrors) {
  // Must come before the link below is created, while the name does not exist yet.
  EXPECT_THAT(Read(*root_, "env/dev.env"), HasError(ErrorCode::kNotFound));
  // The target is resolved from project/env, so two steps up lead to the base directory and from
  // there into "outside".
  std::filesystem::create_symlink("../../outside/secret.env", base_ + "/project/env/dev.env");
  const Expected<Entries> outside = Read(*root_, "env/dev.env");
  ASSERT_FALSE(outside);
  // Looks for the wrapped error instead of comparing the message, so the wording around it may
  // change.
  EXPECT_TRUE(outside.error().Is(confined::ErrPathOutside()));
  std::ofstream(base_ + "/project/.env") << "OK=1\nBAD LINE\n";
  // No shown name is passed, so the message falls back to the relative path.
  EXPECT_THAT(Read(*root_, ".env"), ErrorIs(".env:2: expected \"=\" after variable name \"BAD\""));
  const Entries invalid = {{"1X", "v"}};
  EXPECT_THAT(WriteFile(*root_, "x.env", invalid), ErrorIs("invalid variable name \"1X\""));
  // Entries that cannot be formatted must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(base_ + "/project/x.env"));
  // A file that Read would refuse is not written either.
  const std::string half(kMaxFileBytes / 2, 'x');
  // Two values of 2 MiB stay within the bounds of Format, so it is the file bound that refuses
  // them. Each line adds "A=" or "B=" and a newline, 3 bytes, so the text has 4,194,310 bytes, 6
  // too many.
  const Entries too_large = {{"A", half}, {"B", half}};
  EXPECT_THAT(WriteFile(*root_, "x.env", too_large),
              ErrorIs("write x.env: file too large (over 4194304 bytes)"));
  EXPECT_FALSE(std::filesystem::exists(base_ + "/project/x.env"));
}

TEST_F(DotenvFileTest, ReadRefusesFilesOverTheSizeBound) {
  const std::string path = base_ + "/project/big.env";
  {
    std::ofstream(path) << "A=1\n";
  }
  // Sparse: the size is there at once and no disk is used.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxFileBytes) + 1), 0);
  // The file is exactly one byte over the bound. The leading "./" is there to show that the
  // message uses the cleaned name.
  const Expected<Entries> big = Read(*root_, "./big.env");
  EXPECT_THAT(big, ErrorIs("read big.env: file too large (over 4194304 bytes)"));
  EXPECT_THAT(big, HasError(ErrorCode::kResourceExhausted));

  // An ordinary blocking open of a FIFO for reading waits until a writer appears, and none ever
  // does here. Read must therefore return an error, not hang.
  ASSERT_EQ(::mkfifo((base_ + "/project/fifo.env").c_str(), 0600), 0);
  EXPECT_THAT(Read(*root_, "fifo.env"), ErrorIs("read fifo.env: not a regular file"));
  EXPECT_THAT(Read(*root_, "env"), ErrorIs("read env: is a directory"));
}

}  // namespace
}  // namespace vorn::dotenv

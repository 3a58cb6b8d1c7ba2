/*
 * Runs scripts through Terminal and compares what a recording command received, or the exact
 * error, with what each script should give. Texts are parsed in full, then run line by line:
 * placeholders are expanded, `set` changes the scope of the running script, and other lines go to
 * the command table. The fixture's "record" and "block" commands make order, values and nesting
 * visible. Later tests call the parts beneath directly: environment lookup, shell-style expansion
 * (also compared with a Go program), line expansion with its size bounds, and script scopes with
 * their clones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"
#include "platform/base/no_destructor.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::HasValue;
using vorn::testing::IsOk;

using vorn::testing::W;

// The terminal fixture with: "record" (remembers each run's options), "block" (runs --name as
// a nested block at the line's --name location, deferred), "cancel" (cancels the run's
// context).
class ScriptTest : public testing::TerminalFixture {
 protected:
  // Both callbacks capture `this`, so what they collect lands in the fixture of the running test.
  // Tests may replace or add commands afterwards, as the `set` test does.
  void SetUp() override {
    AddCommand("record", [this](const Context& ctx, const RecordingCommand::Values& v) {
      runs_.push_back(v);
      if (auto scope = ScopeOf(ctx)) {
        seen_x_.push_back(scope->values().contains("x") ? scope->values().at("x") : "-");
      }
      return Ok();
    });
    auto block = std::make_shared<RecordingCommand>(
        [this](const Context& ctx, const RecordingCommand::Values& v) {
          return terminal_->RunScriptBlock(ctx, v.Name, {"block.vorn", 100}, {{"inner", "yes"}});
        });
    // Deferring --name leaves placeholders in the body unexpanded by the outer line, so they are
    // resolved in the block's own scope. Without it, a `{{x}}` in the body would take the outer
    // value before a `set x` in the block could run.
    block->deferred = {"name"};
    terminal_->SetCommand("block", block);
    AddCancelCommand();
  }

  // Gives the --name of each recorded run in the order of execution, so one comparison checks
  // values, order and the absence of further runs.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& r : runs_) names.push_back(r.Name);
    return names;
  }

  // Grows by one entry for each run of "record" and is emptied just where a test clears it; an
  // empty list therefore proves that no such line ran.
  std::vector<RecordingCommand::Values> runs_;
  std::vector<std::string> seen_x_;
};

// The same argument reads differently by position. Inside a word, `{{args.name}}` gives the value,
// "prod"; as a whole word it is replaced by the argument as passed, `--name=prod`, which "record"
// then parses as its own option. `{{arg.verbose}}` gives "build", the word after --verbose. An
// unknown placeholder stays as text.
TEST_F(ScriptTest, FileWithArgumentsExpandsPlaceholders) {
  const std::string path = dir_ + "/args.vorn";
  WriteFile("args.vorn",
            "# comment\n"
            "record --name={{args.name}}-{{arg.verbose}}-{{host.os}}\n"
            "record {{args.name}} --item={{unknown.name}}\n"
            "record \"{{ args }}\"\n");
  ASSERT_THAT(terminal_->RunCommandsFileWithArgs(ctx_, path, W({"--name=prod", "--verbose", "build", "x"})),
              IsOk());
  ASSERT_EQ(runs_.size(), 3u);
  EXPECT_EQ(runs_[0].Name, "prod-build-linux");
  EXPECT_EQ(runs_[1].Name, "prod");
  EXPECT_EQ(runs_[1].Item, W({"{{unknown.name}}"}));
  EXPECT_EQ(runs_[2].Name, "prod");
  // The splice hands the words on as given: here "--verbose" is a switch of record.
  EXPECT_TRUE(runs_[2].Verbose);
  EXPECT_EQ(runs_[2].Args, W({"build", "x"}));
}

// RunLines adds a location just to expansion errors with the code kResourceExhausted. These have
// other causes, so the wanted texts lack "s.vorn:1" although the script was given that location.
TEST_F(ScriptTest, ExpansionErrorsStopTheLineWithoutPrefix) {
  ::setenv("VORN_TEST_HOME_LIKE", "here", 1);
  struct Case {
    std::string script;
    std::string want;
  } cases[] = {
      {"record {{args.missing}}", "script argument \"missing\" was not provided"},
      {"record --name={{args.missing}}", "script argument \"missing\" was not provided"},
      {"record {{args.9x}}", "invalid script argument reference \"{{args.9x}}\""},
      {"record --name=a{{args}}", "{{args}} expands to multiple tokens and cannot be embedded in a value: \"--name=a{{args}}\""},
      {"record --name={{env.NOPE_NOT_SET_ANYWHERE}}", "environment variable \"NOPE_NOT_SET_ANYWHERE\" is not set"},
      {"record --name={{env.9bad}}", "invalid environment variable reference \"{{env.9bad}}\""},
      {"set x 1", "set requires: set name = value"},
      {"set x = 1 2", "set requires: set name = value"},
      {"set 9x = 1", "invalid variable name \"9x\""},
  };
  // Every script gets a second line that would record a run. The list is checked once after the
  // loop, which covers all cases together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, c.script + "\nrecord --name=after", {"s.vorn", 1}),
                ErrorIs(c.want));
  }
  EXPECT_TRUE(runs_.empty());
  ::unsetenv("VORN_TEST_HOME_LIKE");
}

TEST_F(ScriptTest, SetIsScopedAndNeverReachesTheTable) {
  // A command under the name "set" that fails when run: the script can succeed only if RunLines
  // handles `set` itself, before the command table is asked.
  terminal_->SetCommand("set", std::make_shared<RecordingCommand>(
                                   [](const Context&, const RecordingCommand::Values&) {
                                     return Status(Fail("the set command ran"));
                                   }));
  ASSERT_THAT(terminal_->RunCommandsString(ctx_,
                                           "set x = 1\n"
                                           "record --name={{x}}\n"
                                           "block --name=<<EOF\n"
                                           "set x = 2\n"
                                           "record --name={{x}}-{{inner}}\n"
                                           "EOF\n"
                                           "record --name={{x}}\n"),
              IsOk());
  // The block works on a clone of the running scope. It begins with x = 1, sets its own x to 2 and
  // has "inner" from the block command, giving "2-yes"; the outer x is untouched, so the last line
  // records "1" again.
  EXPECT_EQ(Names(), W({"1", "2-yes", "1"}));
}

// When a is set, b does not exist yet, so a holds the literal text "{{b}}". Setting b later
// changes nothing: the last line inserts the value of a and does not scan the inserted text again.
TEST_F(ScriptTest, ExpandedValuesAreNotExpandedAgain) {
  ASSERT_THAT(terminal_->RunCommandsString(ctx_, "set a = {{b}}\nset b = B\nrecord --name={{a}}"), IsOk());
  EXPECT_EQ(Names(), W({"{{b}}"}));
}

// The body's first line is number 100, so "nosuch" on its second is 101. An error that already
// carries a location keeps it; the outer line, outer.vorn:11, is not put in front.
TEST_F(ScriptTest, NestedLineLocationWins) {
  const Status result = terminal_->RunCommandsStringAt(ctx_,
                                                       "record\n"
                                                       "block --name=<<EOF\n"
                                                       "record\n"
                                                       "nosuch\n"
                                                       "EOF\n",
                                                       {"outer.vorn", 10});
  EXPECT_THAT(result, ErrorIs("block.vorn:101: Unknown command: nosuch"));
  // Blank lines run nothing but still count: starting at 10, the third line is 12.
  EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, "\n\nnosuch", {"outer.vorn", 10}),
              ErrorIs("outer.vorn:12: Unknown command: nosuch"));
}

// The context is checked before each line is run, so a script cancelled on its second line never
// starts the third. The error is passed on bare, with no line in front.
TEST_F(ScriptTest, CancellationBetweenLines) {
  EXPECT_THAT(terminal_->RunCommandsString(ctx_, "record --name=first\ncancel\nrecord --name=never"),
              ErrorIs("context canceled"));
  EXPECT_EQ(Names(), W({"first"}));
}

TEST_F(ScriptTest, ParseErrorRunsNothing) {
  EXPECT_THAT(terminal_->RunCommandsString(ctx_, "record --name=x\nrecord \"open"),
              ErrorIs("parse command on line 2: unterminated quoted string"));
  EXPECT_TRUE(runs_.empty());
  EXPECT_THAT(terminal_->RunCommandsFile(ctx_, "/nonexistent/x.vorn"),
              ErrorIs("open /nonexistent/x.vorn: no such file or directory"));
}

TEST_F(ScriptTest, ScriptFilesAreReadThroughTheContextsFileSystem) {
  fs::FakeFileSystem disk("/");
  // Files are named relative to the root of the fake disk, "/", whereas scripts are opened by
  // absolute path.
  disk.AddFile("scripts/s.vorn", "record --name=from-fake\n");
  const Context ctx = WithFileSystem(ctx_, disk);
  ASSERT_THAT(terminal_->RunCommandsFile(ctx, "/scripts/s.vorn"), IsOk());
  EXPECT_EQ(Names(), W({"from-fake"}));
  EXPECT_THAT(terminal_->RunCommandsFile(ctx, "/scripts"),
              ErrorIs("read /scripts: is a directory"));
  // Reads are logged relative to the root, in order, and the failed read of the directory is
  // logged as well.
  EXPECT_EQ(disk.files_read(), W({"scripts/s.vorn", "scripts"}));
}

TEST_F(ScriptTest, SyntaxErrorsCarryNoLocationPrefix) {
  // Numbered within the parsed text, not from the first line number given.
  EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, "record\n\nrecord \"open", {"s.vorn", 10}),
              ErrorIs("parse command on line 3: unterminated quoted string"));
  WriteFile("bad.vorn", "record\nrecord --name=<<EOF\nbody\n");
  EXPECT_THAT(terminal_->RunCommandsFileWithArgs(ctx_, dir_ + "/bad.vorn", W({"--a=1"})),
              ErrorIs("parse command on line 2: missing heredoc terminator \"EOF\""));
  EXPECT_TRUE(runs_.empty());
  // Inside a nested block, the block's syntax or placeholder error is the failure of the
  // outer line's command, which carries the outer line's location.
  EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, "block --name='record \"open'", {"s.vorn", 10}),
              ErrorIs("s.vorn:10: parse command on line 1: unterminated quoted string"));
  // Since --name is deferred, the outer line passes `{{args.nope}}` through untouched and the
  // failure arises inside the block. It comes back without a location of its own, so the outer
  // line's "s.vorn:4" is put in front.
  EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, "block --name='record {{args.nope}}'",
                                             {"s.vorn", 4}),
              ErrorIs("s.vorn:4: script argument \"nope\" was not provided"));
  EXPECT_TRUE(runs_.empty());
}

// With no arguments, `{{args}}` expands to no words at all and the line is skipped instead of
// failing for want of a command. The third line becomes `set w = 2` through kw, which works
// because `set` is looked for after expansion; v holds the plain text "set", hence "set-2".
TEST_F(ScriptTest, EmptyExpansionsAreSkippedAndSetIsRecognisedAfterExpansion) {
  ASSERT_THAT(terminal_->RunScriptBlock(ctx_,
                                        "{{args}}\n"
                                        "set v = {{kw}}\n"
                                        "{{kw}} w = 2\n"
                                        "record --name={{v}}-{{w}}\n",
                                        {"b.vorn", 1}, {{"kw", "set"}}),
              IsOk());
  EXPECT_EQ(Names(), W({"set-2"}));
}

// Without expansion RunLines hands the words on as parsed and continues before its check for
// `set`. The placeholder therefore reaches the command as text, and `set` is looked up in the
// table like any other name, where it is unknown.
TEST_F(ScriptTest, DeclarationsOnlyRunsLinesAsRead) {
  auto decl = NewDeclarationTerminal(TerminalParams{});
  std::vector<std::string> names;
  decl->SetCommand("record", std::make_shared<RecordingCommand>(
                                 [&](const Context&, const RecordingCommand::Values& v) {
                                   names.push_back(v.Name);
                                   return Ok();
                                 }));
  ASSERT_THAT(decl->RunCommandsString(ctx_, "record --name={{x}}"), IsOk());
  EXPECT_EQ(names, W({"{{x}}"}));
  EXPECT_THAT(decl->RunCommandsString(ctx_, "set x = 1"), ErrorIs("Unknown command: set"));
}

// `levels` block openers nested in one another (each a heredoc with its own delimiter, block
// i on line i) around `inner`; every block must hold for its body to run.
static std::string NestedScript(const std::string& opener, std::size_t levels,
                                const std::string& inner) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) {
    std::string line = opener;
    // Just the first "#" is replaced; an opener without one is used as it is, the same on every
    // level.
    const std::size_t hole = line.find('#');
    if (hole != std::string::npos) line.replace(hole, 1, std::to_string(i));
    // Delimiters must differ by level, or the first closing line would end the outermost heredoc.
    // Two levels give openers ending in <<E0 and <<E1, then the inner line, then E1 and E0.
    text += line + "<<E" + std::to_string(i) + "\n";
  }
  text += inner + "\n";
  // Closes from the innermost level outwards. The index is unsigned, so it is compared before
  // being decremented: the body sees levels - 1 down to 0, and zero levels skip the loop.
  for (std::size_t i = levels; i-- > 0;) text += "E" + std::to_string(i) + "\n";
  return text;
}

// Every block command nests up to the bound and fails cleanly, at the line of the first block
// too many; the line after the nest never runs. The parameter opens one block ("#" becomes the
// level, for names that must differ). flow:for and flow:retry put their own words before the
// located error.
class ScriptNestingTest : public ScriptTest, public ::testing::WithParamInterface<std::string> {};

// The script's own lines take level 1 and every block adds one, so kMaxScriptNesting - 1 blocks
// put the recorded line exactly on the last allowed level. With kMaxScriptNesting + 1 blocks, the
// opener on line kMaxScriptNesting + 1 would itself run one level too deep, which is the line the
// error must name.
TEST_P(ScriptNestingTest, BlocksNestUpToTheBoundAndNoDeeper) {
  // Top-level lines are the first level, so the innermost line is the last one allowed.
  ASSERT_THAT(Run(NestedScript(GetParam(), kMaxScriptNesting - 1, "record --name=deepest")),
              IsOk());
  EXPECT_EQ(Names(), W({"deepest"}));

  // Drops the run recorded by the first half, so that the final check speaks for the second script
  // alone.
  runs_.clear();
  const std::string want = "t.vorn:" + std::to_string(kMaxScriptNesting + 1) +
                           ": script nesting too deep (over " +
                           std::to_string(kMaxScriptNesting) + " levels)";
  const Status result = Run(NestedScript(GetParam(), kMaxScriptNesting + 1, "record --name=deepest") +
                            "record --name=after\n");
  // This has to stop the test on a mismatch, because the next check reads the error of the result,
  // which a success does not have.
  ASSERT_THAT(result, HasError(ErrorCode::kResourceExhausted));
  EXPECT_TRUE(result.error().message().ends_with(want)) << result.error().message();
  EXPECT_TRUE(runs_.empty());
}

// The operands are chosen so that each body runs exactly once: equal sides for flow:if, a single
// item for flow:for and a single attempt for flow:retry. Otherwise the list of names could not be
// just one "deepest".
INSTANTIATE_TEST_SUITE_P(EveryBlockCommand, ScriptNestingTest,
                         ::testing::Values("run:scope --body=",
                                           "flow:if --test=eq --left=a --right=a --then=",
                                           "flow:for --var=v# --items='[\"a\"]' --body=",
                                           "flow:retry --attempts=1 --body=", "flow:try --body=",
                                           "run:lock --path=lock# --body="));

// Without the bound, a thousand levels overflow the stack of a sanitizer build, and every
// level kept its own copy of the text below it.
TEST_F(ScriptTest, AThousandNestedBlocksFailCleanly) {
  // The error names the same line as for a nest just past the bound, so the failure comes at the
  // limit and does not depend on how much deeper the script goes.
  EXPECT_THAT(Run(NestedScript("run:scope --body=", 1000, "record --name=deepest")),
              ErrorIs("t.vorn:" + std::to_string(kMaxScriptNesting + 1) +
                      ": script nesting too deep (over " + std::to_string(kMaxScriptNesting) +
                      " levels)"));
  EXPECT_TRUE(runs_.empty());
}

// A terminal session started inside another counts as a level too.
TEST_F(ScriptTest, NestedSessionsStopAtTheBound) {
  std::string input;
  // Twice as many lines as the bound allows, so the input cannot run out before the limit is met.
  // Unlike the nested scripts, the expected message has no path or line.
  for (std::size_t i = 0; i < 2 * kMaxScriptNesting; ++i) input += "terminal\n";
  in_.str(input + "record --name=after\n");
  EXPECT_THAT(RunWords(W({"terminal"})),
              ErrorIs("script nesting too deep (over " + std::to_string(kMaxScriptNesting) +
                      " levels)"));
  EXPECT_TRUE(runs_.empty());
}

// Each line doubles the value; the line whose word would pass the bound fails before it is
// built, at its own line, and nothing after it runs.
TEST_F(ScriptTest, DoublingSetStopsAtTheWordBound) {
  std::string script = "set a = " + std::string(1024, 'x') + "\n";
  for (int i = 0; i < 40; ++i) script += "set a = {{a}}{{a}}\n";
  script += "record --name=after\n";
  // Line 1 holds 1 KiB, line n + 1 holds 2^n KiB: line 12 reaches the bound exactly.
  EXPECT_THAT(Run(script), ErrorIs("t.vorn:13: expanded word too long (over 2097152 bytes)"));
  EXPECT_TRUE(runs_.empty());
}

TEST(ScriptEnvironment, OverridesHiddenPrefixesAndOverlay) {
  ::setenv("VORN_SCOPE_TEST_SECRET", "process", 1);
  ::setenv("VORN_SCOPE_TEST_PLAIN", "plain", 1);
  const Context base = Context::Background();
  EXPECT_EQ(LookupEnv(base, "VORN_SCOPE_TEST_SECRET"), "process");
  // The prefix ends in "S", so it covers the SECRET variable but neither PLAIN nor the newly given
  // one.
  const Context hidden = WithScriptEnvironment(base, {{"VORN_SCOPE_TEST_NEW", "n"}},
                                               std::vector<std::string>{"VORN_SCOPE_TEST_S"});
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_SECRET"), std::nullopt);
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_PLAIN"), "plain");
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_NEW"), "n");
  // A later hide drops earlier overrides under the prefix.
  const Context rehidden = WithScriptEnvironment(hidden, {}, std::vector<std::string>{"VORN_SCOPE_TEST_N"});
  EXPECT_EQ(LookupEnv(rehidden, "VORN_SCOPE_TEST_NEW"), std::nullopt);
  // Each call yields a new context and leaves the one it started from as it was, so the override
  // dropped in `rehidden` is still found here.
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_NEW"), "n");

  // An untrusted context does not fall back to the process environment: PLAIN is set there and
  // still not found, while a name in the overlay is.
  const Context untrusted = WithUntrusted(base, nullptr);
  SetUntrustedEnv(untrusted, {{"ONLY_IN_OVERLAY", "o"}});
  EXPECT_EQ(LookupEnv(untrusted, "VORN_SCOPE_TEST_PLAIN"), std::nullopt);
  EXPECT_EQ(LookupEnv(untrusted, "ONLY_IN_OVERLAY"), "o");
  // A new scope made from the untrusted context must keep looking at the overlay; starting a
  // script there does not change where variables come from.
  EXPECT_EQ(LookupEnv(WithScope(untrusted, ScopeFrom(untrusted, {})), "ONLY_IN_OVERLAY"), "o");
  ::unsetenv("VORN_SCOPE_TEST_SECRET");
  ::unsetenv("VORN_SCOPE_TEST_PLAIN");
}

TEST(ExpandEnvironment, ShellStyleReferences) {
  // "1" and "*" are ordinary entries here, which lets the cases show that `$1` and `$*` are looked
  // up by name like any other variable.
  const Context ctx = WithScriptEnvironment(Context::Background(),
                                            {{"A", "x"}, {"AB", "long"}, {"1", "one"}, {"*", "star"}});
  // An unbraced name takes as many characters as it can: "$AB" reads AB, and "${A}B" is needed to
  // read A. "$$" refers to a variable called "$", unset here, and so vanishes. A "$" that starts
  // no name stays, as in "$%", but an unclosed "${A" loses its opening and leaves "A".
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"$A", "x"},          {"${A}B", "xB"},     {"$AB", "long"},      {"$A-$1$*", "x-onestar"},
      {"${1}", "one"},      {"${}", ""},         {"${A", "A"},         {"a$", "a$"},
      {"$%", "$%"},         {"$$", ""},          {"$NOPE_UNSET_X.", "."}, {"cost: 5$ ", "cost: 5$ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExpandEnvironment(ctx, c.in), c.want);
  }
}

// The variables of the Go oracle in testdata/expand_env/main.go; every other name is unset.
const std::map<std::string, std::string>& OracleVariables() {
  // Built on first use and not destroyed at exit. Names such as "a b" can be reached just through
  // braces, and the two-byte UTF-8 name checks that bytes outside ASCII are not taken as part of
  // an unbraced name.
  static const NoDestructor<std::map<std::string, std::string>> variables({
      {"A", "x"},   {"AB", "long"},  {"_A", "under"},     {"1", "one"},        {"*", "star"},
      {"$", "dollar"}, {"-", "dash"}, {"a b", "spaced"}, {"\xc3\xa9", "accent"},
  });
  return *variables;
}

// Go's os.Expand is the reference: the same inputs and variables give the same texts.
TEST(ExpandEnvironment, AgreesWithGo) {
  // Some inputs hold newlines or bytes that are not valid UTF-8, so they cannot be exchanged with
  // the oracle as plain lines of text.
  const std::vector<std::string> inputs = {
      "",          "$",           "$$",         "a$",          "$A",          "$AB",
      "$ABC",      "${A}B",       "${A",        "${",          "${}",         "${}x",
      "$1",        "$12",         "${1}",       "${12}",       "${*}",        "${**}",
      "$*x",       "$#",          "$@",         "$!",          "$?",          "$-",
      "$-A",       "${-}",        "$%",         "$ x",         "x$ ",         "${a b}",
      "${A}}",     "$A$AB",       "$_A",        "$\xc3\xa9",   "${\xc3\xa9}", "$A.",
      "\xe2\x82\xac$A\xe2\x82\xac", "${${A}}", "$$A",  "${ A}",       "a${A}b${AB}c",
      "$\n",       "\xff$A\xfe",  "${A\n}",     "$A\n$B",      "cost: 5$ ",   "${A}$",
      "$0$9",      "${0}",        "$}",         "$A}",         "${A}{",       "$${A}",
  };
  const std::filesystem::path work = std::filesystem::path(VORN_BINARY_DIR) / "expand-env-oracle";
  std::filesystem::create_directories(work);
  const std::filesystem::path input = work / "cases.txt";
  {
    // The inner braces end the stream's life, which flushes and closes the file before the oracle
    // reads it. Binary mode keeps every byte as written.
    std::ofstream out(input, std::ios::binary);
    // Each record is the byte count, a newline, the bytes and a newline. "$A\n$B" has 5 bytes, so
    // the count, not the newline inside it, tells where the record ends.
    for (const std::string& in : inputs) out << in.size() << '\n' << in << '\n';
  }
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/expand_env/main.go", work.string(), "expand_env");
  ASSERT_TRUE(binary) << binary.error().message();
  const Expected<std::string> run = gosem::oracle::RunOracleOutput(*binary, {input.string()});
  ASSERT_TRUE(run) << run.error().message();
  const std::string& output = *run;

  // Every inherited variable is hidden (the empty prefix), so only the table answers.
  const Context ctx = WithScriptEnvironment(Context::Background(), OracleVariables(),
                                            std::vector<std::string>{""});
  // Marks the start of the next answer. Answers are matched to inputs by order alone, so both
  // sides must keep the order of the list.
  std::size_t pos = 0;
  for (const std::string& in : inputs) {
    SCOPED_TRACE(::testing::PrintToString(in));
    const std::size_t eol = output.find('\n', pos);
    ASSERT_NE(eol, std::string::npos) << "the oracle printed too few records";
    const std::size_t length = std::stoul(output.substr(pos, eol - pos));
    // Makes sure the announced text and its closing newline are really there; substr would
    // otherwise return a shorter text without complaint.
    ASSERT_LE(eol + 1 + length + 1, output.size());
    EXPECT_EQ(ExpandEnvironment(ctx, in), output.substr(eol + 1, length));
    // Steps over the count line, the text and the closing newline. For "$A" the answer is
    // "1\nx\n": the first newline is at 1, the text at 2 and the next record at 4.
    pos = eol + 1 + length + 1;
  }
  // Text left over would mean that the oracle answered more records than were asked.
  EXPECT_EQ(pos, output.size());
}

// The words of one line with the deferred options "body" (one option) and "task:" (a family).
TEST(ExpandScriptLine, DeferredOptionsSplicesAndReferences) {
  // "x" is a positional word here and also a variable, but not an option. So `{{x}}` gives "X"
  // while `{{args.x}}` fails: arguments are found by option name, and variables do not stand in
  // for them.
  ScriptScope scope(W({"--env=prod", "--verbose", "build", "x"}), nullptr);
  scope.SetValue("x", "X");
  // "body" matches that option exactly, so --bodyx is expanded as usual. "task:" covers options
  // that begin with it, but not --task, which lacks the colon.
  const std::vector<std::string> deferred = W({"body", "task:"});
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;
    std::string want_error;  // empty: success
  } cases[] = {
      // 1 and 2: "--body" and the word after it stay as written.
      {W({"cmd", "--body", "{{x}}", "{{x}}"}), W({"cmd", "--body", "{{x}}", "X"}), ""},
      // 3: "--body=" and its value.
      {W({"cmd", "--body={{x}}", "--bodyx={{x}}"}), W({"cmd", "--body={{x}}", "--bodyx=X"}), ""},
      // 4: every option of the family, with or without "=".
      {W({"cmd", "--task:backend={{x}}", "--task:={{x}}", "--task:a"}),
       W({"cmd", "--task:backend={{x}}", "--task:={{x}}", "--task:a"}), ""},
      // The word after an option is verbatim only after exactly "--" and a deferred name.
      {W({"cmd", "--task:", "{{x}}", "--task:a", "{{x}}"}),
       W({"cmd", "--task:", "{{x}}", "--task:a", "X"}), ""},
      {W({"cmd", "--task", "{{x}}", "-body={{x}}", "--other", "{{x}}"}),
       W({"cmd", "--task", "X", "-body=X", "--other", "X"}), ""},
      {W({"cmd", "--body", "{{args.nope}}", "--body={{args}}"}),
       W({"cmd", "--body", "{{args.nope}}", "--body={{args}}"}), ""},
      // Whole-word splices.
      {W({"cmd", "{{args.env}}", "--target={{args.env}}"}),
       W({"cmd", "--env=prod", "--target=prod"}), ""},
      {W({"cmd", "{{args.verbose}}"}), W({"cmd", "--verbose", "build"}), ""},
      {W({"cmd", "{{ args }}", "{{args}}"}),
       W({"cmd", "--env=prod", "--verbose", "build", "x", "--env=prod", "--verbose", "build", "x"}),
       ""},
      {W({"cmd", "{{ args.env }}"}), W({"cmd", "--env=prod"}), ""},
      // Values: placeholders inside words, left to right, once.
      {W({"cmd", "{{x}}-{{args.env}}-{{arg.verbose}}-{{ host.os }}"}),
       W({"cmd", "X-prod-build-linux"}), ""},
      {W({"cmd", "{{unknown.name}}", "{{y}}", "{{ x}}"}), W({"cmd", "{{unknown.name}}", "{{y}}", "X"}),
       ""},
      // Errors.
      {W({"cmd", "{{args.missing}}"}), {}, "script argument \"missing\" was not provided"},
      {W({"cmd", "{{args.x}}"}), {}, "script argument \"x\" was not provided"},
      {W({"cmd", "{{args.9x}}"}), {}, "invalid script argument reference \"{{args.9x}}\""},
      {W({"cmd", "{{args.}}"}), {}, "invalid script argument reference \"{{args.}}\""},
      {W({"cmd", "{{args.a b}}"}), {}, "invalid script argument reference \"{{args.a b}}\""},
      // A further "{{" inside: not a malformed splice, so the value rules decide.
      {W({"cmd", "{{args.x}}{{x}}"}), {}, "script argument \"x\" was not provided"},
      {W({"cmd", "--v={{ arg.9 }}"}), {}, "invalid script argument reference \"{{ arg.9 }}\""},
      {W({"cmd", "a{{ args }}"}), {},
       "{{args}} expands to multiple tokens and cannot be embedded in a value: \"a{{ args }}\""},
      {W({"cmd", "{{env.9x}}"}), {}, "invalid environment variable reference \"{{env.9x}}\""},
      {W({"cmd", "{{x}}", "{{args.nope}}", "{{x}}"}), {}, "script argument \"nope\" was not provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const auto got = ExpandScriptLine(Context::Background(), scope, c.words, deferred);
    if (c.want_error.empty()) {
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
    }
  }
}

// The bounds of expansion: one word, and the expanded words and splices of one line together;
// words kept as written count for neither.
TEST(ExpandScriptLine, BoundsTheExpandedWordAndLine) {
  // Two halves make a word of exactly the permitted size, so one more byte on either side tips it
  // over. The line bound is as tight: two words of one half each fit, but adding the short
  // `{{host.os}}` does not.
  const std::string half(kMaxExpandedWordBytes / 2, 'h');
  ScriptScope scope({"--big=" + half}, nullptr);
  scope.SetValue("half", half);
  const std::string word_error =
      "expanded word too long (over " + std::to_string(kMaxExpandedWordBytes) + " bytes)";
  const std::string line_error =
      "expanded line too long (over " + std::to_string(kMaxExpandedLineBytes) + " bytes)";
  struct Case {
    std::vector<std::string> words;
    std::string want_error;  // empty: success
  } cases[] = {
      {W({"cmd", "{{half}}{{half}}"}), ""},
      {W({"cmd", "{{half}}{{half}}x"}), word_error},
      {W({"cmd", "x{{half}}{{half}}"}), word_error},
      {W({"cmd", "{{half}}", "{{half}}"}), ""},
      {W({"cmd", "{{half}}", "{{half}}", "{{host.os}}"}), line_error},
      {W({"cmd", "{{half}}", "{{args}}"}), line_error},
      {W({"cmd", "{{half}}", "{{args.big}}"}), line_error},
      {{"cmd", "{{half}}{{half}}", "--body={{half}}", std::string(3 * half.size(), 'v')}, ""},
  };
  for (const auto& c : cases) {
    // The words can run to megabytes, so the trace keeps just the first 80 characters.
    SCOPED_TRACE(::testing::PrintToString(c.words).substr(0, 80));
    // With "body" deferred, the last case passes although its words hold far more than a line's
    // limit: the fully expanded word uses the allowance, while the deferred option and the long
    // literal are kept as written and not counted.
    const auto got = ExpandScriptLine(Context::Background(), scope, c.words, W({"body"}));
    if (c.want_error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
    }
  }
}

TEST(ScriptEnvironment, VariablesOfTheSameCallWinOverItsHiddenPrefixes) {
  ::setenv("VORN_SCOPE_ORDER_SECRET", "process", 1);
  ::setenv("VORN_SCOPE_ORDER_KEEP", "process", 1);
  const Context outer = WithScriptEnvironment(Context::Background(),
                                              {{"VORN_SCOPE_ORDER_OLD", "old"}});
  // Earlier overrides under the prefix go, the prefix hides the inherited variables, and
  // then the given variables are overrides, even under the prefix.
  const Context ctx = WithScriptEnvironment(outer, {{"VORN_SCOPE_ORDER_SECRET", "given"}},
                                            std::vector<std::string>{"VORN_SCOPE_ORDER_S",
                                                                     "VORN_SCOPE_ORDER_O"});
  // SECRET falls under the hidden prefix, yet the value given in the same call is found, not the
  // one of the process. That works because hiding is applied before the new variables are set.
  EXPECT_EQ(LookupEnv(ctx, "VORN_SCOPE_ORDER_SECRET"), "given");
  EXPECT_EQ(LookupEnv(ctx, "VORN_SCOPE_ORDER_OLD"), std::nullopt);
  EXPECT_EQ(LookupEnv(ctx, "VORN_SCOPE_ORDER_KEEP"), "process");
  EXPECT_EQ(LookupEnv(outer, "VORN_SCOPE_ORDER_OLD"), "old");
  EXPECT_EQ(LookupEnv(outer, "VORN_SCOPE_ORDER_SECRET"), "process");
  EXPECT_EQ(LookupEnv(Context::Background(), "VORN_SCOPE_ORDER_OLD"), std::nullopt);
  ::unsetenv("VORN_SCOPE_ORDER_SECRET");
  ::unsetenv("VORN_SCOPE_ORDER_KEEP");
}

TEST(ScriptEnvironment, KeepsTheRunningScopesArgumentsAndVariables) {
  auto running = std::make_shared<ScriptScope>(W({"--env=prod"}), nullptr);
  running->SetValue("x", "1");
  const Context ctx = WithScriptEnvironment(WithScope(Context::Background(), running),
                                            {{"VORN_SCOPE_ARGS_V", "v"}});
  const auto scope = ScopeOf(ctx);
  ASSERT_NE(scope, nullptr);
  // The new environment goes into a scope of its own, made from the running one with its arguments
  // and variables. Were the running scope changed instead, the variable would also appear to the
  // script that is already running, which the last lookup on `running` rules out.
  EXPECT_NE(scope, running);
  EXPECT_EQ(scope->argValue("env"), "prod");
  EXPECT_EQ(scope->values().at("x"), "1");
  EXPECT_EQ(running->lookupEnv("VORN_SCOPE_ARGS_V"), std::nullopt);

  // Without a running scope, an untrusted context's new scope looks only at the overlay.
  ::setenv("VORN_SCOPE_ARGS_PROCESS", "p", 1);
  const Context untrusted = WithUntrusted(Context::Background(), nullptr);
  SetUntrustedEnv(untrusted, {{"IN_OVERLAY", "o"}});
  // The given variable is added over the overlay, so both are found, while the process variable
  // stays out of reach.
  const Context nested = WithScriptEnvironment(untrusted, {{"GIVEN", "g"}});
  EXPECT_EQ(LookupEnv(nested, "IN_OVERLAY"), "o");
  EXPECT_EQ(LookupEnv(nested, "GIVEN"), "g");
  EXPECT_EQ(LookupEnv(nested, "VORN_SCOPE_ARGS_PROCESS"), std::nullopt);
  ::unsetenv("VORN_SCOPE_ARGS_PROCESS");
}

// Clones share their parent's variables and environment rather than copying them, yet each
// side sees only what there was when the clone was made, plus its own changes.
TEST(ScriptScope, ClonesShareValuesButNotLaterChanges) {
  ScriptScope parent({}, nullptr);
  parent.SetValue("x", "1");
  const auto child = parent.Clone({});
  // Taken before any later change, so it must go on seeing x = 1 through a child that has set
  // nothing itself.
  const auto empty_child = child->Clone({});  // over a layer with nothing of its own
  parent.SetValue("x", "2");
  parent.SetValue("p", "parent");
  child->SetValue("c", "child");
  // Taken between the child's two changes: it inherits c, but keeps x = 1 because the child sets x
  // to 3 afterwards. The parent's x = 2 and p came after the child was cloned, so they do not show
  // here either.
  const auto grandchild = child->Clone({});
  child->SetValue("x", "3");
  grandchild->SetValue("g", "grand");
  using Values = std::map<std::string, std::string, std::less<>>;
  EXPECT_EQ(parent.values(), (Values{{"p", "parent"}, {"x", "2"}}));
  EXPECT_EQ(child->values(), (Values{{"c", "child"}, {"x", "3"}}));
  EXPECT_EQ(empty_child->values(), (Values{{"x", "1"}}));
  EXPECT_EQ(grandchild->values(), (Values{{"c", "child"}, {"g", "grand"}, {"x", "1"}}));
  ASSERT_NE(grandchild->value("c"), nullptr);
  EXPECT_EQ(*grandchild->value("c"), "child");
  EXPECT_EQ(grandchild->value("p"), nullptr);

  // The environment the same way: overrides and hidden prefixes set after a clone was made
  // stay on their side.
  ScriptScope outer({}, nullptr);
  outer.ApplyEnvironment({{"VORN_LAYER_A", "a"}}, {});
  const auto inner = outer.Clone({});
  // One call hides the whole family and sets a member of it: on this side A is gone and B is
  // found. The inner scope was cloned earlier and gets neither the prefix nor B.
  outer.ApplyEnvironment({{"VORN_LAYER_B", "b"}}, W({"VORN_LAYER_"}));
  // Hiding also removes what was inherited from the outer scope, so A is gone for this scope and
  // for clones made from it later.
  inner->ApplyEnvironment({{"VORN_LAYER_C", "c"}}, W({"VORN_LAYER_A"}));
  const auto innermost = inner->Clone({});
  EXPECT_EQ(outer.lookupEnv("VORN_LAYER_A"), std::nullopt);
  EXPECT_EQ(outer.lookupEnv("VORN_LAYER_B"), "b");
  EXPECT_EQ(innermost->lookupEnv("VORN_LAYER_A"), std::nullopt);
  EXPECT_EQ(innermost->lookupEnv("VORN_LAYER_B"), std::nullopt);
  EXPECT_EQ(innermost->lookupEnv("VORN_LAYER_C"), "c");
  EXPECT_EQ(innermost->lookupEnv("VORN_LAYER_AB"), std::nullopt);
}

TEST(ScriptScope, NamedArguments) {
  // An option without "=" takes the next word unless that looks like an option: --verbose gets
  // "build", and --flag, followed by --empty, gets nothing and reads as empty. --empty takes the
  // empty word, which argValue cannot tell from no value, so `named` is checked for both words.
  const ScriptScope scope(W({"--env=prod", "--verbose", "build", "x", "--flag", "--empty", "", "--"}),
                          nullptr);
  EXPECT_EQ(scope.argValue("env"), "prod");
  EXPECT_EQ(scope.argValue("verbose"), "build");
  EXPECT_EQ(scope.argValue("flag"), "");
  EXPECT_EQ(scope.argValue("empty"), "");
  EXPECT_EQ(*scope.named("empty"), W({"--empty", ""}));
  EXPECT_EQ(scope.argValue("x"), std::nullopt);
  const ScriptScope flags(W({"--verbose", "--env=prod", "--env=dev"}), nullptr);
  EXPECT_EQ(flags.argValue("verbose"), "");
  // For a repeated option the last value wins, while `named` keeps every occurrence in the order
  // given.
  EXPECT_EQ(flags.argValue("env"), "dev");
  EXPECT_EQ(*flags.named("env"), W({"--env=prod", "--env=dev"}));
}

}  // namespace
}  // namespace vorn::terminal

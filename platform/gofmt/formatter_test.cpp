/*
 * Checks Formatter through two kinds of launcher: a PosixProcessLauncher where real process
 * behaviour matters, and a FakeProcessLauncher where a test must see the command or choose how the
 * child ends. The layout and syntax tests need gofmt on the machine, the first on PATH and the
 * second at /usr/bin/gofmt. Where gofmt ran and failed, the tests also require that the error
 * carries no ExitStatus, because that would reach the tool's own exit code.
 */
#include "platform/gofmt/formatter.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/process/exit_status.h"
#include "platform/process/posix_process_launcher.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "testing/expected_matchers.h"

namespace vorn::gofmt {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

TEST(Formatter, FormatsLikeGofmt) {
  struct Case {
    std::string name;
    std::string source;
    std::string want;
  };
  // Results are compared byte for byte. A blank line splits an import block: "bytes" moves ahead
  // of "strings" but stays below "os". The fragment has no final newline, and none may be added.
  const Case cases[] = {
      {"layout", "package main\nimport \"fmt\"\nfunc main(){\nif true{fmt.Println( \"hi\" )}\n}\n",
       "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tif true "
       "{\n\t\tfmt.Println(\"hi\")\n\t}\n}\n"},
      {"already formatted", "package p\n\nvar X = 1\n", "package p\n\nvar X = 1\n"},
      {"aligned fields and comments",
       "package p\n\ntype T struct {\nName string // the name\nID int // the id\n}\n",
       "package p\n\ntype T struct {\n\tName string // the name\n\tID   int    // the id\n}\n"},
      {"imports sorted within each block",
       "package p\n\nimport (\n\t\"os\"\n\t\"fmt\"\n\n\t\"strings\"\n\t\"bytes\"\n)\n",
       "package p\n\nimport (\n\t\"fmt\"\n\t\"os\"\n\n\t\"bytes\"\n\t\"strings\"\n)\n"},
      {"duplicate import dropped", "package p\n\nimport (\n\t\"fmt\"\n\t\"fmt\"\n)\n",
       "package p\n\nimport (\n\t\"fmt\"\n)\n"},
      {"named imports sort by path",
       "package p\n\nimport (\n\tz \"a/z\"\n\ta \"b/a\"\n\t_ \"a/b\"\n)\n",
       "package p\n\nimport (\n\t_ \"a/b\"\n\tz \"a/z\"\n\ta \"b/a\"\n)\n"},
      {"statement fragment", "x := 1\ny:=2", "x := 1\ny := 2"},
  };
  process::PosixProcessLauncher launcher;
  // With no program given, the default name "gofmt" is looked up on PATH.
  const Formatter formatter(launcher);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(formatter.Format(Context::Background(), c.source), HasValue(c.want));
  }
}

TEST(Formatter, SyntaxErrorsCarryGofmtsText) {
  struct Case {
    std::string source;
    std::string want;
  };
  // The second source has two errors. Format trims newlines only at the end of gofmt's text, so
  // the one between the messages stays and the last is gone. The operand missing after "x := " is
  // reported at the next token, the brace at 4:1.
  const Case cases[] = {
      {"package main\n\nfoo bar\n", "<standard input>:3:1: expected declaration, found foo"},
      {"package main\nfunc main() {\nx := \n}\nfunc (\n",
       "<standard input>:4:1: expected operand, found '}'\n"
       "<standard input>:5:8: expected ';', found 'EOF'"},
  };
  process::PosixProcessLauncher launcher;
  const Formatter formatter(launcher, "/usr/bin/gofmt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Expected<std::string> formatted = formatter.Format(Context::Background(), c.source);
    EXPECT_THAT(formatted, ErrorIs(c.want));
    EXPECT_THAT(formatted, HasError(ErrorCode::kInvalidArgument));
    // error() may be read only when there is no value, so the test stops here otherwise.
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error().As<process::ExitStatus>(), nullptr);
  }
}

TEST(Formatter, MissingProgram) {
  process::PosixProcessLauncher launcher;
  const Formatter formatter(launcher, "vorn-no-such-gofmt");
  const Expected<std::string> formatted = formatter.Format(Context::Background(), "package p\n");
  // Format puts "running gofmt: " before the launcher's own text and adds the install hint only
  // for kNotFound.
  EXPECT_THAT(formatted, ErrorIs("running gofmt: exec: \"vorn-no-such-gofmt\": executable file "
                                 "not found in $PATH (install it with Debian's golang-go package)"));
  EXPECT_THAT(formatted, HasError(ErrorCode::kNotFound));
}

TEST(Formatter, RunsTheGivenProgramWithTheSourceOnStdin) {
  process::FakeProcessLauncher launcher;
  // The fake does no formatting: this canned output must come back from Format unchanged.
  launcher.AddResponse({.stdout_data = "package p\n"});
  const Formatter formatter(launcher, "/opt/go/bin/gofmt");
  EXPECT_THAT(formatter.Format(Context::Background(), "package  p"), HasValue("package p\n"));
  const std::vector<process::Command> commands = launcher.commands();
  // Fatal on a mismatch, since commands[0] is read below.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "/opt/go/bin/gofmt");
  // Without arguments gofmt reads standard input and writes the result to standard output.
  EXPECT_TRUE(commands[0].args.empty());
  // Both spaces must arrive as given. std::get throws if the input was set up as anything but a
  // StringInput.
  EXPECT_EQ(std::get<process::StringInput>(commands[0].stdin_from).data, "package  p");
}

TEST(Formatter, OtherFailuresDoNotPassOnTheExitStatus) {
  struct Case {
    std::string name;
    process::FakeResponse response;
    std::string want;
  };
  // None of these may pass for a parse error, which takes signal 0 and some stderr text. The last
  // case has text but also signal 6, so its text is appended to the status, without its newline,
  // instead of becoming the whole message.
  const Case cases[] = {
      {"killed", {.signal = 9}, "running gofmt: signal: killed"},
      {"silent failure", {.exit_code = 3}, "running gofmt: exit status 3"},
      {"crash with output",
       {.signal = 6, .stderr_data = "panic: boom\n"},
       "running gofmt: signal: aborted: panic: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process::FakeProcessLauncher launcher;
    launcher.AddResponse(c.response);
    const Formatter formatter(launcher);
    const Expected<std::string> formatted = formatter.Format(Context::Background(), "package p");
    EXPECT_THAT(formatted, ErrorIs(c.want));
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error().As<process::ExitStatus>(), nullptr);
  }
}

TEST(Formatter, EndedContext) {
  process::PosixProcessLauncher launcher;
  const Formatter formatter(launcher);
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before Format is called, so the outcome does not depend on how fast gofmt runs.
  cancel.Cancel();
  const Expected<std::string> formatted = formatter.Format(ctx, "package p\n");
  EXPECT_THAT(formatted, HasError(ErrorCode::kCancelled));
  ASSERT_FALSE(formatted);
  // Format wraps this error with its prefix; both the code and the identity of the cause must
  // survive that.
  EXPECT_TRUE(formatted.error().Is(ErrCanceled()));
}

}  // namespace
}  // namespace vorn::gofmt

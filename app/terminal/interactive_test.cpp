#include "app/terminal/interactive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

// The terminal fixture with: record (remembers --name and whether a script scope was there)
// and fail (fails with --name).
class InteractiveTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    AddCommand("record", [this](const Context& ctx, const RecordingCommand::Values& v) {
      runs_.push_back(v.Name);
      had_scope_ = had_scope_ || ScopeOf(ctx) != nullptr;
      return Ok();
    });
    terminal_->SetCommand("fail", testing::FailingCommand());
  }

  Status Session(const std::string& input, bool strict) {
    std::istringstream in(input);
    return RunInteractiveWithIO(*terminal_, Context::Background(), in, out_, strict);
  }

  std::vector<std::string> runs_;
  bool had_scope_ = false;
};

TEST_F(InteractiveTest, Sessions) {
  struct Case {
    std::string input;
    bool strict;
    std::string want_error;  // empty: success
    std::string want_out;
    std::vector<std::string> want_runs;
  } cases[] = {
      {"", true, "", "> ", {}},
      {"\n\n", true, "", "> > > ", {}},
      {"  \t", true, "", "> ", {}},
      {"record --name=a\nrecord --name=b", true, "", "> > > ", W({"a", "b"})},
      {"record --name=a\r\n", true, "", "> > ", W({"a"})},
      {"  exit  \nrecord --name=never\n", true, "", "> ", {}},
      {"close\nrecord --name=never\n", true, "", "> ", {}},
      {"exit now\n", true, "Unknown command: exit", "> ", {}},
      {"# comment\nrecord --name=a\n", true, "", "> > > ", W({"a"})},
      {"record --name=<<EOF\none\ntwo\nEOF\n", true, "", "> | | | > ", W({"one\ntwo"})},
      {"record --name=<<EOF\nexit\nEOF\n", true, "", "> | | > ", W({"exit"})},
      {"record --name=<<EOF\r\nx\r\nEOF\r\n", true, "", "> | | > ", W({"x"})},
      {"record --name=<<EOF\nx", true, "unexpected EOF", "> | ", {}},
      {"record --name=<<EOF\nx\n", true, "unexpected EOF", "> | | ", {}},
      {"record \"open\nrecord --name=never\n",
       true,
       "parse command on line 1: unterminated quoted string",
       "> ",
       {}},
      {"nosuch\nrecord --name=after\n", true, "Unknown command: nosuch", "> ", {}},
      {"nosuch\nrecord --name=after\n", false, "", "> Unknown command: nosuch\n> > ", W({"after"})},
      {"fail --name=x\nfail --name=y\nexit\n", false, "", "> x\n> y\n> ", {}},
      {"record --name=a\nfail --name=boom\nrecord --name=never\n", true, "boom", "> > ", W({"a"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input) + (c.strict ? " strict" : " lenient"));
    out_.str("");
    runs_.clear();
    const Status result = Session(c.input, c.strict);
    if (c.want_error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, ErrorIs(c.want_error));
    }
    EXPECT_EQ(out_.str(), c.want_out);
    EXPECT_EQ(runs_, c.want_runs);
  }
  EXPECT_FALSE(had_scope_);  // each command runs as a command line, outside any script
}

TEST_F(InteractiveTest, CommandsRunAsCommandLinesWithoutExpansion) {
  ASSERT_THAT(Session("set x = 1\n", true), ErrorIs("Unknown command: set"));
  ASSERT_THAT(Session("record --name={{x}}\n", true), IsOk());
  EXPECT_EQ(runs_, W({"{{x}}"}));
}

TEST_F(InteractiveTest, AnOverlongLineIsRefusedWithoutReadingItAll) {
  const std::string input(3 * 1024 * 1024, 'x');
  EXPECT_THAT(Session(input, false), ErrorContains("line too long"));
}

TEST_F(InteractiveTest, OutputFailureEndsTheSession) {
  out_.setstate(std::ios::badbit);
  EXPECT_THAT(Session("record --name=a\n", true), ErrorIs("write output: stream failed"));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(InteractiveTest, ACancelledContextEndsTheSessionBeforeTheNextCommand) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  std::istringstream in("record --name=a\n");
  EXPECT_THAT(RunInteractiveWithIO(*terminal_, ctx, in, out_, false), ErrorIs("context canceled"));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(InteractiveTest, HandleCommandError) {
  std::ostringstream out;
  EXPECT_THAT(HandleCommandError(out, Ok(), true), IsOk());
  EXPECT_THAT(HandleCommandError(out, Ok(), false), IsOk());
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(HandleCommandError(out, Fail("bad"), true), ErrorIs("bad"));
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(HandleCommandError(out, Fail("bad"), false), IsOk());
  EXPECT_EQ(out.str(), "bad\n");
  out.setstate(std::ios::failbit);
  EXPECT_THAT(HandleCommandError(out, Fail("bad"), false), ErrorIs("write output: stream failed"));
}

TEST_F(InteractiveTest, TheTerminalCommandUsesTheTerminalsStreams) {
  in_.str("nosuch\nrecord --name=a\n");
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"terminal", "--strict=false"})),
              IsOk());
  EXPECT_EQ(out_.str(), "> Unknown command: nosuch\n> > ");
  EXPECT_EQ(runs_, W({"a"}));

  in_.clear();
  in_.str("nosuch\nrecord --name=b\n");
  out_.str("");
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"terminal"})),
              ErrorIs("Unknown command: nosuch"));
  EXPECT_EQ(out_.str(), "> ");

  in_.clear();
  in_.str("record --name=c\n");
  EXPECT_THAT(RunInteractive(*terminal_, Context::Background()), IsOk());
  EXPECT_EQ(runs_, W({"a", "c"}));
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"terminal", "--strict=maybe"})),
              ErrorContains("strict"));
}

TEST_F(InteractiveTest, StrictTakesItsDefaultFromTheEnvironmentOnlyToSwitchOn) {
  ::setenv("VORN_STRICT", "false", 1);
  in_.str("nosuch\n");
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"terminal"})),
              ErrorIs("Unknown command: nosuch"));
  ::unsetenv("VORN_STRICT");
}

TEST_F(InteractiveTest, Doc) {
  const auto command = terminal_->FindCommand("terminal");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->ShortDesc(), "Run commands interactively until 'close', 'exit', or EOF");
  EXPECT_EQ(command->Doc(),
            "\nCommand: terminal\nDescription: Run commands interactively until 'close', 'exit', "
            "or EOF\n\nFlags:\n  --strict             stop the terminal session on command error "
            "(bool)\n");
}

}  // namespace
}  // namespace vorn::terminal

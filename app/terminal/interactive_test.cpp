/*
 * Drives whole prompt sessions over prepared input and checks the returned status, the exact text
 * written and the commands that ran. The record command appends to runs_ and prompts pile up in
 * out_, so the table loops empty both before a session. The tables run over a stream and over a
 * descriptor, since both must behave alike. A slow reference reader, which parses again after each
 * line, checks where a heredoc command ends. Other tests cover cancellation, failing streams, the
 * line limit and the terminal command.
 */
#include "app/terminal/interactive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <sstream>
#include <string_view>

#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/script_parser.h"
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
using namespace std::chrono_literals;

// How the session reads its input: as a stream, or from a descriptor as the process's standard
// input is read.
enum class Input { kStream, kDescriptor };

// A descriptor that reads `content` and then the end of the input.
int InputDescriptor(std::string_view content) {
  // An in-memory file takes the whole input before anything reads it; a pipe would block once
  // full, as with the 3 MiB input below. The caller must close the descriptor.
  const int fd = ::memfd_create("vorn-prompt-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // A short write counts as a failure, so no session runs on cut input. The write leaves the
  // offset at the end, so without the rewind a reader would meet the end of the input at once.
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An output that signals its first flush: the prompt is flushed as soon as it is written.
class FlushSignal : public std::stringbuf {
 public:
  // May be called once per object, since a second get_future on the same promise throws.
  std::future<void> flushed() { return flushed_.get_future(); }

 protected:
  // A flush of the std::ostream arrives here. The text is already in the string buffer, so nothing
  // has to be moved and 0 reports success.
  int sync() override {
    // A promise throws when it is given a second value, so later flushes must skip this.
    if (!signalled_) flushed_.set_value();
    signalled_ = true;
    return 0;
  }

 private:
  std::promise<void> flushed_;
  bool signalled_ = false;
};

// The terminal fixture with: record (remembers --name and whether a script scope was there)
// and fail (fails with --name).
class InteractiveTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    AddCommand("record", [this](const Context& ctx, const RecordingCommand::Values& v) {
      runs_.push_back(v.Name);
      // Once true it stays true, so a single check at the end of a test covers the earlier runs as
      // well.
      had_scope_ = had_scope_ || ScopeOf(ctx) != nullptr;
      return Ok();
    });
    terminal_->SetCommand("fail", testing::FailingCommand());
  }

  // Runs one session to its end. It does not empty out_ or runs_, so the results of successive
  // calls add up unless the caller resets them.
  Status Session(const std::string& input, bool strict, Input how = Input::kStream) {
    if (how == Input::kStream) {
      std::istringstream in(input);
      return RunInteractiveWithIO(*terminal_, Context::Background(), in, out_, strict);
    }
    const int fd = InputDescriptor(input);
    if (fd < 0) return Fail("no input descriptor");
    // The prompt loop does not own fd, so the status is held while the descriptor is closed here.
    const Status result = RunInteractiveWithIO(*terminal_, Context::Background(), fd, out_, strict);
    ::close(fd);
    return result;
  }

  // Registers "items", which records its --item values joined by "|".
  void AddItemsCommand() {
    AddCommand("items", [this](const Context&, const RecordingCommand::Values& v) {
      std::string joined;
      // The bar follows each value, which keeps empty ones visible: two empty items give "||", no
      // items give "".
      for (const std::string& item : v.Item) joined += item + "|";
      runs_.push_back(joined);
      return Ok();
    });
  }

  std::vector<std::string> runs_;
  bool had_scope_ = false;
};

// want_out pins the number of prompts. Two record lines give three "> ": one before each command
// and one at which the end of the input is found. After exit, close or a strict error no further
// prompt is written. Inside a heredoc the word exit is plain text.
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
  // Both readers get the same rows, so a difference in how they split lines, such as at "\r\n" or
  // at a last line without a break, shows up.
  for (const Input how : {Input::kStream, Input::kDescriptor}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.input) + (c.strict ? " strict" : " lenient") +
                   (how == Input::kStream ? " stream" : " descriptor"));
      // The fixture lives for the whole test, so output and runs of the previous row would
      // otherwise count for this one.
      out_.str("");
      runs_.clear();
      const Status result = Session(c.input, c.strict, how);
      if (c.want_error.empty()) {
        EXPECT_THAT(result, IsOk());
      } else {
        EXPECT_THAT(result, ErrorIs(c.want_error));
      }
      EXPECT_EQ(out_.str(), c.want_out);
      EXPECT_EQ(runs_, c.want_runs);
    }
  }
  EXPECT_FALSE(had_scope_);  // each command runs as a command line, outside any script
}

// Heredocs that follow one another on the terminator line, terminators that are not, and
// delimiters that read back only one way.
TEST_F(InteractiveTest, HeredocCommandsEndWhereTheParserSays) {
  AddItemsCommand();
  // In the first row the line that ends heredoc A also opens B, so five lines make one command: ">
  // ", four times "| ", then "> " for the next command, with the items x and y. In the fourth row
  // the terminator is indented and followed by --item=z, so the items are an empty value and z,
  // recorded as "|z|".
  struct Case {
    std::string input;
    std::string want_error;  // empty: success
    std::string want_out;
    std::vector<std::string> want_runs;
  } cases[] = {
      {"items --item=<<A\nx\nA --item=<<B\ny\nB\n", "", "> | | | | > ", W({"x|y|"})},
      {"items --item=<<A\nA --item=<<A\nA\n", "", "> | | > ", W({"||"})},
      {"items --item=<<A\nAB\n\tA\n", "", "> | | > ", W({"AB|"})},
      {"items --item=<<A\n  A --item=z\n", "", "> | > ", W({"|z|"})},
      {"items --item=\"<<A\"\n", "", "> > ", W({"<<A|"})},
      {"items --item=<<\"A\"\nA\n\"A\"\n", "", "> | | > ", W({"A|"})},
      {"items --item=<<\xC2\xA0" "A\n\xC2\xA0" "A\n", "", "> | > ", W({"|"})},
      {"items --item=<<A\xFF\nA\xFF\n", "unexpected EOF", "> | | ", {}},
      {"items --item=<<A\nA --item=<<B\n", "unexpected EOF", "> | | ", {}},
      {"items --item=<<A\nA \"open\nitems\n",
       "parse command on line 2: unterminated quoted string",
       "> | ",
       {}},
      {"items --item=<<A\nx\nA \\\n",
       "parse command on line 3: line continuation has no following line",
       "> | | ",
       {}},
      {"items --item=<<A\nA <<\n",
       "parse command on line 2: missing heredoc delimiter",
       "> | ",
       {}},
      {"items \\\nmore\n", "line continuation has no following line", "> ", {}},
  };
  for (const Input how : {Input::kStream, Input::kDescriptor}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.input) +
                   (how == Input::kStream ? " stream" : " descriptor"));
      out_.str("");
      runs_.clear();
      const Status result = Session(c.input, true, how);
      if (c.want_error.empty()) {
        EXPECT_THAT(result, IsOk());
      } else {
        EXPECT_THAT(result, ErrorIs(c.want_error));
      }
      EXPECT_EQ(out_.str(), c.want_out);
      EXPECT_EQ(runs_, c.want_runs);
    }
  }
}

// What one command of the prompt is, by definition: the collected lines parsed as a whole
// after every line, until they parse or fail with anything but an open heredoc. The prompt
// does not parse again after every line; it must agree with this on every input.
struct ReferenceCommand {
  // Empty together with an empty error when the lines hold no command, as for a comment line.
  std::vector<std::string> words;
  std::string error;      // empty: the words are the command
  std::size_t lines = 0;  // how many lines it reads
};

// Adds one line at a time and parses the text from its start. For the lines "items --item=<<A" and
// "A" the first parse reports an open heredoc and the second yields the words, so lines is 2. The
// cost grows with the square of the length, which is fine for the few short lines used here.
ReferenceCommand ReadReferenceCommand(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) text.push_back('\n');
    text.append(lines[k]);
    auto parsed = ParseScript(text, "", 0);
    if (parsed && parsed->size() > 1) {
      return {{}, "interactive mode accepts one command at a time", k + 1};
    }
    if (parsed) {
      return {parsed->empty() ? std::vector<std::string>() : parsed->front().Words, "", k + 1};
    }
    // kOutOfRange marks a heredoc that is still open, the one failure that another line can mend.
    // Other errors end the command at the line just added.
    if (!parsed.error().HasCode(ErrorCode::kOutOfRange)) {
      return {{}, parsed.error().message(), k + 1};
    }
  }
  return {{}, "unexpected EOF", lines.size()};
}

// Tries each first line alone and with one, two and three further lines: 8 * (1 + 9 + 81 + 729) =
// 6560 inputs. Where a command ends early, a longer input repeats a shorter one.
TEST_F(InteractiveTest, CollectingAgreesWithParsingAllLinesAfterEachLine) {
  AddItemsCommand();
  const std::vector<std::string> first_lines = {
      "items --item=<<A",   "items --item=x<<A --item=y", "items --item=\"q<<A\"",
      "items --item=<<\"A\"", "items --item=<<A junk",      "# note <<A",
      "items --item=<<A \\", "items --item='<<A",
  };
  const std::vector<std::string> more_lines = {
      "A", " \tA", "AB", "A --item=<<B", "A --item=<<A", "B", "A \"open", "A \\", "\"A\"",
  };
  auto check = [&](const std::vector<std::string>& lines) {
    const ReferenceCommand want = ReadReferenceCommand(lines);
    std::string input;
    // Feeds just the lines that the reference consumed. The session would take a leftover line as
    // a command of its own, adding prompts and runs that the reference does not have.
    for (std::size_t k = 0; k < want.lines; ++k) input += lines[k] + "\n";
    SCOPED_TRACE(::testing::PrintToString(input));
    runs_.clear();
    Status want_result = Ok();
    if (want.error.empty() && !want.words.empty()) {
      // Running the reference words directly gives the expected runs and also the command's own
      // error when it does not accept them.
      want_result = terminal_->RunCommand(Context::Background(), want.words);
    }
    const std::vector<std::string> want_runs = runs_;
    std::string want_out = "> ";
    for (std::size_t k = 1; k < want.lines; ++k) want_out += "| ";
    // The session is strict, so a failed command ends it without a new prompt. A command that
    // succeeded, or a blank one, leads to one more "> ".
    if (want.error.empty() && want_result) want_out += "> ";
    if (want.error == "unexpected EOF") want_out += "| ";  // the prompt before the end is read

    runs_.clear();
    out_.str("");
    const Status result = Session(input, true);
    if (!want.error.empty()) {
      EXPECT_THAT(result, ErrorIs(want.error));
    } else if (!want_result) {
      EXPECT_THAT(result, ErrorIs(want_result.error().message()));
    } else {
      EXPECT_THAT(result, IsOk());
    }
    EXPECT_EQ(runs_, want_runs);
    EXPECT_EQ(out_.str(), want_out);
  };
  for (const std::string& first : first_lines) {
    check({first});
    for (const std::string& second : more_lines) {
      check({first, second});
      for (const std::string& third : more_lines) {
        check({first, second, third});
        for (const std::string& fourth : more_lines) check({first, second, third, fourth});
      }
    }
  }
}

TEST_F(InteractiveTest, ALongHeredocIsOneCommand) {
  std::string input = "record --name=<<EOF\n";
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "line " + std::to_string(i);
    input += line + "\n";
    want += (i > 0 ? "\n" : "") + line;
  }
  input += "EOF\n";
  for (const Input how : {Input::kStream, Input::kDescriptor}) {
    SCOPED_TRACE(how == Input::kStream ? "stream" : "descriptor");
    runs_.clear();
    ASSERT_THAT(Session(input, true, how), IsOk());
    EXPECT_EQ(runs_, std::vector<std::string>{want});
  }
}

// The session waits at the prompt for input that never comes; a cancel from another thread
// ends the wait and the session with the context's error.
TEST_F(InteractiveTest, ACancelEndsTheWaitAtThePrompt) {
  // The write end stays open and unused, so a read waits instead of reporting the end of the
  // input.
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe2(pipe_fds.data(), O_CLOEXEC), 0);
  auto [ctx, cancel] = Context::Background().WithCancel();
  FlushSignal signal;
  std::future<void> prompted = signal.flushed();
  std::ostream out(&signal);
  // std::launch::async forces a separate thread. A deferred task would not start before get(), and
  // the timed waits below would never report it as ready.
  auto session = std::async(std::launch::async, [&, ctx = ctx] {
    return RunInteractiveWithIO(*terminal_, ctx, pipe_fds[0], out, false);
  });
  // Outcomes are stored and asserted after the pipe is closed. Returning early would destroy the
  // session's future, whose destructor waits for the thread, and a session still waiting for input
  // would hang the test.
  const bool saw_prompt = prompted.wait_for(10s) == std::future_status::ready;
  if (saw_prompt) cancel.Cancel();
  const bool ended = session.wait_for(10s) == std::future_status::ready;
  ::close(pipe_fds[1]);  // an end of input, so that a session the cancel did not end ends now
  // get() also synchronizes with the end of the session, so signal and runs_ can be read below
  // without a race.
  const Status result = session.get();
  ::close(pipe_fds[0]);
  ASSERT_TRUE(saw_prompt);
  ASSERT_TRUE(ended) << "the session went on waiting after the cancel";
  // The session is lenient, yet this error ends it: leniency covers the errors of commands, not of
  // the wait for input.
  EXPECT_THAT(result, ErrorIs("context canceled"));
  EXPECT_EQ(signal.str(), "> ");
  EXPECT_TRUE(runs_.empty());
}

TEST_F(InteractiveTest, AReadErrorEndsTheSessionWithIt) {
  // A directory can be opened for reading but not read, so the failure comes from the read itself,
  // after the first prompt.
  const int dir = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const Status result = RunInteractiveWithIO(*terminal_, Context::Background(), dir, out_, false);
  ::close(dir);
  EXPECT_THAT(result, ErrorIs("read input: is a directory"));
  EXPECT_EQ(out_.str(), "> ");

  std::istringstream in("record --name=a\n");
  // A broken stream must not pass for the end of the input, which would end the session with
  // success.
  in.setstate(std::ios::badbit);
  out_.str("");
  EXPECT_THAT(RunInteractiveWithIO(*terminal_, Context::Background(), in, out_, false),
              ErrorIs("read input: stream failed"));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(InteractiveTest, CommandsRunAsCommandLinesWithoutExpansion) {
  // At the prompt set is just an unknown command name, and {{x}} reaches the command unchanged.
  ASSERT_THAT(Session("set x = 1\n", true), ErrorIs("Unknown command: set"));
  ASSERT_THAT(Session("record --name={{x}}\n", true), IsOk());
  EXPECT_EQ(runs_, W({"{{x}}"}));
}

TEST_F(InteractiveTest, AnOverlongLineIsRefusedWithoutReadingItAll) {
  // 3 MiB without a single line break. The session is lenient and must still end with the error.
  const std::string input(3 * 1024 * 1024, 'x');
  for (const Input how : {Input::kStream, Input::kDescriptor}) {
    SCOPED_TRACE(how == Input::kStream ? "stream" : "descriptor");
    EXPECT_THAT(Session(input, false, how), ErrorIs("line too long (over 2097152 bytes)"));
  }
  // The longest line the reader passes on, with room for a "\r", is the parser's to judge.
  const std::string longest = "record --name=" + std::string(kMaxScriptLineBytes - 13, 'x') + "\n";
  // "record --name=" has 14 bytes, so with kMaxScriptLineBytes - 13 more the line is one byte over
  // the limit.
  EXPECT_THAT(Session(longest, false, Input::kDescriptor),
              ErrorIs("line too long (over 2097152 bytes)"));
}

TEST_F(InteractiveTest, OutputFailureEndsTheSession) {
  // Set before the session starts, so the very first prompt fails and the waiting command must not
  // run.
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
  // Strict mode leaves reporting to the caller: the error comes back and nothing is printed.
  EXPECT_THAT(HandleCommandError(out, Fail("bad"), true), ErrorIs("bad"));
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(HandleCommandError(out, Fail("bad"), false), IsOk());
  EXPECT_EQ(out.str(), "bad\n");
  // When the message cannot be written, lenient mode returns the write failure instead of losing
  // the error silently.
  out.setstate(std::ios::failbit);
  EXPECT_THAT(HandleCommandError(out, Fail("bad"), false), ErrorIs("write output: stream failed"));
}

TEST_F(InteractiveTest, TheTerminalCommandUsesTheTerminalsStreams) {
  in_.str("nosuch\nrecord --name=a\n");
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"terminal", "--strict=false"})),
              IsOk());
  EXPECT_EQ(out_.str(), "> Unknown command: nosuch\n> > ");
  EXPECT_EQ(runs_, W({"a"}));

  // The previous session read to the end and left eofbit set, which str() does not reset. Without
  // clear() the next read would fail at once.
  in_.clear();
  in_.str("nosuch\nrecord --name=b\n");
  out_.str("");
  // Without the flag the command is strict: it stops at nosuch, so b is missing from the runs
  // checked below.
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
  // EXPECT rather than ASSERT, so that a mismatch still reaches the unsetenv below. The variable
  // belongs to the whole process and would otherwise affect later tests.
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"terminal"})),
              ErrorIs("Unknown command: nosuch"));
  ::unsetenv("VORN_STRICT");
}

TEST_F(InteractiveTest, Doc) {
  const auto command = terminal_->FindCommand("terminal");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->ShortDesc(), "Run commands interactively until 'close', 'exit', or EOF");
  // The help text is compared whole, so a change to the flag's description or to the column layout
  // must be repeated here.
  EXPECT_EQ(command->Doc(),
            "\nCommand: terminal\nDescription: Run commands interactively until 'close', 'exit', "
            "or EOF\n\nFlags:\n  --strict             stop the terminal session on command error "
            "(bool)\n");
}

}  // namespace
}  // namespace vorn::terminal

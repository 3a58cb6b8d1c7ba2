/*
 * Drives run:parallel through the fixture's terminal, with two helper commands that make
 * concurrent tasks observable: one appends to a list under a mutex, the other waits for
 * cancellation. The tests move from argument checks, to a failure ending the other tasks, to a
 * completion task ending them, to the expansion of bodies and the location in their errors. Where
 * two tasks record marks, the matchers ignore order, because nothing fixes which task gets there
 * first.
 */
#include "scripts/scommands/runc/parallel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// run:parallel on the fixture's terminal, with "mark --name=X" recording X and "block" waiting
// until its context ends (then failing with the context's error).
class ParallelTest : public terminal::testing::TerminalFixture {
 protected:
  // The command is registered on the same terminal that it later runs its tasks on, so the task
  // bodies find mark and block there.
  ParallelTest() {
    terminal_->SetCommand("run:parallel", std::make_shared<ParallelCommand>(*terminal_));
    AddCommand("mark",
               [this](const Context&, const terminal::testing::RecordingCommand::Values& v) {
                 // Tasks of one run can reach this handler at the same time, so the list is
                 // changed under the lock.
                 const std::scoped_lock lock(mu_);
                 std::string mark = v.Name;
                 // Arguments after the name are joined with spaces: "mark --name=two -- --who=me"
                 // records "two --who=me".
                 for (const std::string& arg : v.Args) mark += " " + arg;
                 marks_.push_back(mark);
                 return Ok();
               });
    AddCommand(
        "block",
        [](const Context& ctx, const terminal::testing::RecordingCommand::Values&) -> Status {
          // The deadline bounds the wait. An ok result means that 30 seconds passed with the
          // context still alive, which is turned into a failure so that a missing cancellation
          // shows up as an error and not as a hang.
          const Status waited = ctx.WaitUntil(Context::DeadlineAfter(std::chrono::seconds(30)));
          if (waited) return Fail("block was not cancelled");
          return waited;
        });
  }

  std::mutex mu_;
  std::vector<std::string> marks_;  // guarded by mu_
};

// The rows also pin precedence. With "--task:a=" before "--task:a=mark" the empty body is
// reported, not the duplicate name, and a body of a space and a newline counts as empty.
TEST_F(ParallelTest, ArgumentsAreReadInOrder) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"run:parallel"}, "at least one parallel task is required"},
      {{"run:parallel", "x"}, "invalid parallel task argument \"x\""},
      {{"run:parallel", "--task:a"}, "parallel task \"--task:a\" must use --name=body format"},
      {{"run:parallel", "--web=x"}, "parallel tasks must use --task:name=body format"},
      {{"run:parallel", "--task:=x"}, "parallel tasks must use --task:name=body format"},
      {{"run:parallel", "--task:a= \n"}, "parallel task \"a\" body cannot be empty"},
      {{"run:parallel", "--task:a=mark", "--task:a=mark"},
       "parallel task \"a\" defined more than once"},
      {{"run:parallel", "--task:a=", "--task:a=mark"}, "parallel task \"a\" body cannot be empty"},
      {{"run:parallel", "--cancel-on-complete=a", "--cancel-on-complete=a"},
       "cancel-on-complete can only be specified once"},
      {{"run:parallel", "--cancel-on-complete= "}, "cancel-on-complete requires a task name"},
      {{"run:parallel", "--task:a=mark", "--cancel-on-complete=b"},
       "cancel-on-complete task \"b\" is not defined"},
  };
  for (const auto& c : cases) {
    // The first word is the command's own name, so the trace shows the second, which the first row
    // does not have.
    SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "no argument");
    EXPECT_THAT(RunWords(c.words), ErrorContains(c.error));
  }
  // Some rows hold a valid "mark" task next to the bad word. An empty list shows that no body
  // starts before the whole argument list has been accepted.
  EXPECT_EQ(marks_.size(), 0u);
}

TEST_F(ParallelTest, TheFirstFailureCancelsTheOthers) {
  // Task b cannot end early by itself, so the command returns before the 30 second deadline
  // because the failure of a cancels b.
  const Status status = RunWords({"run:parallel", "--task:a=nosuch", "--task:b=block"});
  ASSERT_FALSE(status);
  const std::string message = status.error().message();
  // The unknown command is recorded first, as b fails in consequence of it. The joined message
  // therefore begins with a's line and has b's on a later one.
  EXPECT_THAT(message, StartsWith("a: Unknown command: nosuch\n"));
  EXPECT_THAT(message, HasSubstr("\nb: "));
  // The code comes from b's cancellation error and is still found through the task name prefix and
  // the join.
  EXPECT_TRUE(status.error().HasCode(ErrorCode::kCancelled));
}

TEST_F(ParallelTest, TheCompletionTaskEndsTheOthers) {
  // Tasks b and c end with an error when they are cancelled, so an ok status shows that failures
  // after the completion task's success are dropped.
  ASSERT_THAT(RunWords({"run:parallel", "--task:a=mark --name=a", "--task:b=block",
                        "--task:c=block", "--cancel-on-complete=a"}),
              IsOk());
  EXPECT_THAT(marks_, ElementsAre("a"));
  // A completion task that fails is an ordinary failure.
  EXPECT_THAT(RunWords({"run:parallel", "--task:a=nosuch", "--task:b=mark --name=b",
                        "--cancel-on-complete=a"}),
              ErrorContains("a: Unknown command: nosuch"));
}

TEST_F(ParallelTest, BodiesRunLaterWithTheCallersArguments) {
  WriteFile("p.vorn",
            "run:parallel --task:one='mark --name=one-{{args.who}}' --task:two=<<EOF\n"
            "mark --name=two -- {{args}}\n"
            "EOF\n");
  // The script's arguments must still be known when the bodies run: "{{args.who}}" becomes "me"
  // and "{{args}}" becomes "--who=me".
  ASSERT_THAT(terminal_->RunCommandsFileWithArgs(ctx_, dir_ + "/p.vorn", {"--who=me"}), IsOk());
  EXPECT_THAT(marks_, UnorderedElementsAre("one-me", "two --who=me"));
  // An error of a body's line names where the body was written. The other task only waits:
  // a failure cancels it, so it could otherwise end before doing anything.
  WriteFile("q.vorn",
            "run:parallel --task:one=block --task:two=<<EOF\n"
            "mark --name=two -- {{args}}\n"
            "nosuch\n"
            "EOF\n");
  const Status status = terminal_->RunCommandsFileWithArgs(ctx_, dir_ + "/q.vorn", {"--who=you"});
  ASSERT_FALSE(status);
  // The marks of the first script are still in the list, so the new one is added to the two
  // checked above.
  EXPECT_THAT(marks_, UnorderedElementsAre("one-me", "two --who=me", "two --who=you"));
  EXPECT_THAT(status.error().message(),
              HasSubstr("two: " + dir_ + "/q.vorn:3: Unknown command: nosuch"));
}

}  // namespace
}  // namespace vorn::runc

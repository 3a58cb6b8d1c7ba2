/*
 * Runs flow:try and run:lock on the fixture's terminal and judges them by the returned Status and
 * by what small helper commands leave behind. Blocks call record and probe, which append to seen_
 * and probe_free_ in the order they run, so the tests read those vectors for which blocks ran, in
 * what order and in which context. Locks are contested through a second open file on the same
 * path. Waiting is steered through the fixture's clock: either sleeps advance it, or a helper
 * thread waits for the command to sleep and then releases the lock, advances the clock or cancels.
 */
#include "app/terminal/flow_try.h"
#include "app/terminal/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

// What one run of the record command saw.
struct Seen {
  std::string name;
  // Taken while the block runs, not afterwards: it tells whether the block was handed a context
  // that was already cancelled.
  bool done = false;
  // Empty when the context has no deadline. The tests use this to tell the caller's own context
  // from the detached clean-up context, which has one.
  std::optional<Context::Clock::time_point> deadline;
};

// A file descriptor of its own on a lock file, to hold or probe the lock from outside the
// command under test (flock locks belong to the open file, so this competes like another
// process would).
class Probe {
 public:
  // A failed open leaves fd_ at -1; flock then fails too, so TryLock answers false just as it does
  // for a busy lock.
  explicit Probe(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {}
  // Two copies would close the same descriptor twice, and the first close would already drop the
  // lock the other copy relies on.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    // Closing the descriptor also gives up a lock still held through it, so the lifetime of a
    // Probe bounds how long it can block the command.
    if (fd_ >= 0) ::close(fd_);
  }
  // LOCK_NB makes a busy lock return at once; without it a probe inside a run:lock body would wait
  // for a lock that is released only after that body ends.
  bool TryLock() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void Unlock() const { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

// The terminal fixture with: record (remembers what each run saw), fail (fails with --name),
// cancel (cancels the test's context) and probe (whether the lock file --name is free).
class GuardTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    AddCommand("record", [this](const Context& ctx, const RecordingCommand::Values& v) {
      seen_.push_back(Seen{v.Name, ctx.Done(), ctx.Deadline()});
      return Ok();
    });
    terminal_->SetCommand("fail", testing::FailingCommand());
    AddCancelCommand();
    // Reports whether another open file of the lock can take the lock right now.
    AddCommand("probe", [this](const Context&, const RecordingCommand::Values& v) {
      // The probe lives for this one call, so a lock it manages to take is gone again on return
      // and cannot disturb a later probe or run:lock.
      const Probe probe(dir_ + "/" + v.Name);
      probe_free_.push_back(probe.TryLock());
      return Ok();
    });
  }

  // Keeps the order of the runs, so comparing with an expected list checks sequence and repetition
  // as well as which blocks ran.
  std::vector<std::string> SeenNames() const {
    std::vector<std::string> names;
    for (const Seen& s : seen_) names.push_back(s.name);
    return names;
  }

  std::vector<Seen> seen_;
  // One entry per run of probe, in order: true when the lock could be taken at that moment.
  std::vector<bool> probe_free_;
};

TEST_F(GuardTest, ParseChecks) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {W({"flow:try"}), "invalid flow:try arguments"},
      {W({"flow:try", "--body="}), "invalid flow:try arguments"},
      {W({"flow:try", "--body=record", "pos"}), "invalid flow:try arguments"},
      {W({"run:lock", "--body=record"}), "invalid run:lock arguments"},
      {W({"run:lock", "--path=l", "--body="}), "invalid run:lock arguments"},
      {W({"run:lock", "--path=l", "--body=record", "--timeout=-1s"}), "invalid run:lock arguments"},
      {W({"run:lock", "--path=l", "--body=record", "pos"}), "invalid run:lock arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(RunWords(c.words), ErrorIs(c.want));
  }
  // Options of the other name are undeclared.
  EXPECT_THAT(RunWords(W({"flow:try", "--body=record", "--path=l"})), ErrorContains("path"));
  EXPECT_THAT(RunWords(W({"run:lock", "--path=l", "--body=record", "--catch=x"})),
              ErrorContains("catch"));
  // The body is not trimmed: a body of blanks is a block without lines.
  EXPECT_THAT(RunWords(W({"flow:try", "--body= "})), IsOk());
  // Nothing above clears seen_, so this one check covers all the refused commands: none of them
  // got as far as running its record body.
  EXPECT_TRUE(seen_.empty());
}

// The fail command leaves no entry in seen_, so a failing block shows up only in want_error. In
// the row with a successful body the failing catch must not run, which is why "c" is missing from
// its error. The last row shows that a block stops at its first failing line: "after" is never
// recorded.
TEST_F(GuardTest, TryRunsCatchOnFailureAndFinallyAlways) {
  struct Case {
    std::string body, catch_block, finally_block;
    std::string want_error;  // empty: success
    std::vector<std::string> want_seen;
  } cases[] = {
      {"record --name=body", "record --name=catch", "record --name=finally", "",
       W({"body", "finally"})},
      {"fail --name=b", "record --name=catch", "record --name=finally", "b",
       W({"catch", "finally"})},
      {"fail --name=b", "fail --name=c", "", "b\nc", {}},
      {"fail --name=b", "fail --name=c", "fail --name=f", "b\nc\nf", {}},
      {"fail --name=b", "", "fail --name=f", "b\nf", {}},
      {"record --name=body", "fail --name=c", "fail --name=f", "f", W({"body"})},
      {"fail --name=b\nrecord --name=after", "", "", "b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.catch_block + " / " + c.finally_block);
    // All rows share one fixture object, so entries of the previous row have to go before
    // SeenNames is compared.
    seen_.clear();
    std::vector<std::string> words = {"flow:try", "--body=" + c.body};
    // An empty string in the table means the option is left out, not passed with an empty value.
    if (!c.catch_block.empty()) words.push_back("--catch=" + c.catch_block);
    if (!c.finally_block.empty()) words.push_back("--finally=" + c.finally_block);
    const Status result = RunWords(words);
    if (c.want_error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, ErrorIs(c.want_error));
    }
    EXPECT_EQ(SeenNames(), c.want_seen);
  }
}

TEST_F(GuardTest, TryKeepsEveryPartOfTheJoinedErrorMatchable) {
  // The commands below capture these two errors by reference, so both must stay alive until Run
  // has returned.
  const Error body("body failed");
  const Error cleanup("finally failed");
  terminal_->SetCommand("fail-body", std::make_shared<RecordingCommand>(
                                         [&](const Context&, const RecordingCommand::Values&) {
                                           return Status(Fail(body));
                                         }));
  terminal_->SetCommand("fail-finally", std::make_shared<RecordingCommand>(
                                            [&](const Context&, const RecordingCommand::Values&) {
                                              return Status(Fail(cleanup));
                                            }));
  const Status result =
      Run("flow:try --body=fail-body --catch='record --name=c' --finally=fail-finally");
  ASSERT_FALSE(result);
  // Matches the error object through the chain rather than its text, so a join that merely
  // concatenated messages would fail here.
  EXPECT_TRUE(result.error().Is(body));
  EXPECT_TRUE(result.error().Is(cleanup));
  EXPECT_EQ(result.error().message(), "t.vorn:1: body failed\nt.vorn:1: finally failed");
}

TEST_F(GuardTest, TryOfALiveContextCleansUpInIt) {
  ASSERT_THAT(RunWords({"flow:try", "--body=fail --name=b", "--catch=record --name=c",
                        "--finally=record --name=f"}),
              ErrorIs("b"));
  ASSERT_EQ(seen_.size(), 2u);
  for (const Seen& s : seen_) {
    EXPECT_FALSE(s.done);
    // A deadline here would mean the clean-up was detached although nothing was cancelled.
    EXPECT_FALSE(s.deadline.has_value()) << s.name;
  }
}

TEST_F(GuardTest, TryCancelledDuringTheBodyStillCleansUpWithinOneBudget) {
  // The moment of detachment is not visible from outside, so it is bracketed: with before at 10.0s
  // and after at 10.2s, the deadline has to lie between 40.0s and 40.2s.
  const auto before = Context::Clock::now();
  const Status result =
      RunWords({"flow:try", "--body=cancel\nrecord --name=never", "--catch=record --name=catch",
                "--finally=record --name=finally"});
  const auto after = Context::Clock::now();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  ASSERT_EQ(SeenNames(), W({"catch", "finally"}));
  for (const Seen& s : seen_) {
    SCOPED_TRACE(s.name);
    // The test's own context is cancelled by now; a false value shows that the clean-up blocks did
    // not inherit that.
    EXPECT_FALSE(s.done);
    ASSERT_TRUE(s.deadline.has_value());
    EXPECT_GE(*s.deadline, before + kCleanupBudget);
    EXPECT_LE(*s.deadline, after + kCleanupBudget);
  }
  EXPECT_EQ(seen_[0].deadline, seen_[1].deadline);  // one budget shared by catch and finally
}

// Here the context is still alive when the catch block starts and is cancelled inside it, so the
// switch to the detached context has to be decided again before finally. The catch adds no error
// of its own, which leaves just "b".
TEST_F(GuardTest, TryCancelledDuringTheCatchMovesFinallyToTheBudget) {
  const Status result = RunWords(
      {"flow:try", "--body=fail --name=b", "--catch=cancel", "--finally=record --name=finally"});
  EXPECT_THAT(result, ErrorIs("b"));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_FALSE(seen_[0].done);
  EXPECT_TRUE(seen_[0].deadline.has_value());
}

TEST_F(GuardTest, TryIsRefusedInUntrustedModeWhileFlowIfRuns) {
  // The predicate returns true for names that may run, so the three listed names are refused and
  // flow:if and record pass.
  const Context untrusted = WithUntrusted(ctx_, [](std::string_view name) {
    return name != "flow:try" && name != "run:lock" && name != "terminal";
  });
  EXPECT_THAT(terminal_->RunCommandsStringAt(
                  untrusted,
                  "flow:if --test=eq --left=a --right=a --then='record --name=if'\n"
                  "flow:try --body='record --name=try'\n",
                  {"u.vorn", 1}),
              ErrorIs("u.vorn:2: command \"flow:try\" is not allowed in untrusted mode"));
  EXPECT_EQ(SeenNames(), W({"if"}));
}

TEST_F(GuardTest, LockHoldsTheLockForTheBlockAndLeavesTheFileAlone) {
  { std::ofstream(dir_ + "/held.lock") << "keep me"; }
  // The first three probes run in the locked body, in the nested flow:try body and in its finally
  // block, and must find the lock taken. The fourth runs after run:lock has returned and must find
  // it free.
  ASSERT_THAT(Run("run:lock --path=held.lock --body=<<EOF\n"
                  "probe --name=held.lock\n"
                  "flow:try --body='probe --name=held.lock' --finally='probe --name=held.lock'\n"
                  "EOF\n"
                  "probe --name=held.lock\n"),
              IsOk());
  EXPECT_EQ(probe_free_, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(ReadFile("held.lock"), "keep me");
}

TEST_F(GuardTest, LockCreatesAMissingFileWithMode0600) {
  // The ".." has to cancel out: the file is expected as new.lock directly under the working
  // directory.
  ASSERT_THAT(RunWords({"run:lock", "--path=sub/../new.lock", "--body=record --name=ran"}), IsOk());
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/new.lock").c_str(), &info), 0);
  // The mask selects the owner's execute bit and all group and other bits: 0644 would leave 044
  // and fail, while 0600 or 0400 leaves 0.
  EXPECT_EQ(info.st_mode & 0177, 0u);  // 0600 narrowed by the umask: never more than the owner
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(SeenNames(), W({"ran"}));
}

TEST_F(GuardTest, LockIsReleasedOnEveryWayOut) {
  EXPECT_THAT(RunWords({"run:lock", "--path=l.lock", "--body=fail '--name=body failed'"}),
              ErrorIs("body failed"));
  // The temporary Probe closes at the end of this statement and so frees the lock again. A named
  // one would keep it, and the next run:lock on the same file would fail with "lock is busy".
  EXPECT_TRUE(Probe(dir_ + "/l.lock").TryLock());
  EXPECT_THAT(RunWords({"run:lock", "--path=l.lock", "--body=nosuch"}),
              ErrorIs("Unknown command: nosuch"));
  EXPECT_TRUE(Probe(dir_ + "/l.lock").TryLock());
  EXPECT_THAT(RunWords({"run:lock", "--path=l.lock", "--body=cancel\nrecord --name=never"}),
              ErrorIs("context canceled"));
  EXPECT_TRUE(Probe(dir_ + "/l.lock").TryLock());
  EXPECT_TRUE(seen_.empty());
}

TEST_F(GuardTest, BusyLockWithoutTimeoutFailsAtOnce) {
  const Probe holder(dir_ + "/busy.lock");
  ASSERT_TRUE(holder.TryLock());
  EXPECT_THAT(Run("run:lock --path=busy.lock --body='record --name=never'"),
              ErrorIs("t.vorn:1: lock is busy"));
  // A zero timeout means a single attempt, so not even one poll interval may be slept.
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_TRUE(seen_.empty());
}

TEST_F(GuardTest, BusyLockIsRetriedUntilTheDeadline) {
  // Stays in scope for the whole test, so every retry meets a busy lock.
  const Probe holder(dir_ + "/busy.lock");
  ASSERT_TRUE(holder.TryLock());
  const auto start = clock_.MonotonicNow();
  EXPECT_THAT(
      RunWords({"run:lock", "--path=busy.lock", "--timeout=120ms", "--body=record --name=never"}),
      ErrorIs("lock is busy"));
  // Polled every 25ms: at 0, 25, 50, 75 and 100ms it waits again, at 125ms it gives up.
  EXPECT_EQ(clock_.sleeps(), std::vector<clock::Clock::Duration>(5, kLockPollInterval));
  EXPECT_GE(clock_.MonotonicNow() - start, std::chrono::milliseconds(120));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(GuardTest, BusyLockIsTakenOnceTheHolderLetsGo) {
  // With automatic advancing off, the command's sleep lasts until the other thread moves the
  // clock, which fixes the order of events.
  clock_.set_advance_on_sleep(false);
  const Probe holder(dir_ + "/busy.lock");
  ASSERT_TRUE(holder.TryLock());
  // Waiting for a sleeper proves that the first attempt has already failed. The lock must be freed
  // before the clock moves: the other way round, the retry could find it still busy and sleep
  // again with nobody left to advance the clock. Declared after holder, the thread is joined
  // before holder is destroyed.
  std::jthread releaser([&] {
    if (!clock_.AwaitWaiters(1)) return;
    holder.Unlock();
    clock_.Advance(kLockPollInterval);
  });
  EXPECT_THAT(
      RunWords({"run:lock", "--path=busy.lock", "--timeout=20s", "--body=record --name=ran"}),
      IsOk());
  EXPECT_EQ(SeenNames(), W({"ran"}));
  // Exactly one interval: the first attempt failed and the second succeeded.
  EXPECT_EQ(clock_.sleeps(), std::vector<clock::Clock::Duration>{kLockPollInterval});
}

TEST_F(GuardTest, CancellingWhileWaitingForTheLockStops) {
  clock_.set_advance_on_sleep(false);
  const Probe holder(dir_ + "/busy.lock");
  ASSERT_TRUE(holder.TryLock());
  // Nothing advances the clock in this test, so the one-hour timeout cannot pass and only the
  // cancellation can end the wait.
  std::jthread canceller([&] {
    if (clock_.AwaitWaiters(1)) cancel_->Cancel();
  });
  const Status result =
      RunWords({"run:lock", "--path=busy.lock", "--timeout=1h", "--body=record --name=never"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(GuardTest, TheLongestTimeoutDoesNotOverflowTheDeadline) {
  // The largest duration the option accepts; the deadline saturates instead of wrapping.
  const std::string longest = "--timeout=2562047h47m16.854775807s";
  // The option equals 9223372036854775807ns, the largest signed 64-bit count, so adding it to any
  // positive clock reading would overflow. This first run meets a free lock; the second below has
  // to wait and so depends on the deadline.
  EXPECT_THAT(RunWords({"run:lock", "--path=l.lock", longest, "--body=record --name=free"}),
              IsOk());
  EXPECT_EQ(SeenNames(), W({"free"}));

  clock_.set_advance_on_sleep(false);
  const Probe holder(dir_ + "/l.lock");
  ASSERT_TRUE(holder.TryLock());
  std::jthread canceller([&] {
    // A deadline that wrapped into the past would have failed with "lock is busy" at once.
    if (clock_.AwaitWaiters(1)) cancel_->Cancel();
  });
  const Status result = RunWords({"run:lock", "--path=l.lock", longest, "--body=record"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  // Still only the entry of the first run: the cancelled one never reached its body.
  EXPECT_EQ(SeenNames(), W({"free"}));
}

TEST_F(GuardTest, LockPathMustStayInsideTheWorkingDirectory) {
  EXPECT_THAT(RunWords({"run:lock", "--path=../outside.lock", "--body=record"}),
              ErrorIs("path \"../outside.lock\" must be within the current working directory"));
  // The path tmp-link/x.lock looks local as text but leads to /tmp, so a check that only looked
  // for ".." would let it through.
  std::filesystem::create_directory_symlink("/tmp", dir_ + "/tmp-link");
  EXPECT_THAT(RunWords({"run:lock", "--path=tmp-link/x.lock", "--body=record"}),
              ErrorIs("path \"tmp-link/x.lock\" must be within the current working directory"));
  // The path must be refused before the file is opened, because opening creates a missing file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/../outside.lock"));
}

TEST_F(GuardTest, Docs) {
  EXPECT_EQ(
      terminal_->FindCommand("run:lock")->Doc(),
      "run:lock --path=FILE [--timeout=0s] --body=SCRIPT\nHolds an OS lock through the entire "
      "block, including cleanup; never remove the lock file.\n");
  // The expected text spells out 30s instead of deriving it from kCleanupBudget, so a change of
  // that constant has to be carried over here by hand.
  EXPECT_EQ(terminal_->FindCommand("flow:try")->Doc(),
            "flow:try --body=SCRIPT [--catch=SCRIPT] [--finally=SCRIPT]\nRuns catch on failure and "
            "finally always, preserving the original error. Cancellation cleanup has a shared 30s "
            "budget.\n");
  EXPECT_EQ(terminal_->FindCommand("run:lock")->ShortDesc(), "Execute a guarded Vorn block");
  EXPECT_EQ(terminal_->FindCommand("flow:try")->ShortDesc(), "Execute a guarded Vorn block");
}

}  // namespace
}  // namespace vorn::terminal

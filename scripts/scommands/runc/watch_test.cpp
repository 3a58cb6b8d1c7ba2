/*
 * Exercises watch:changes through a real terminal, and the snapshot functions under it directly.
 * The command runs on its own thread while the test thread changes files or cancels the context,
 * and a shared Log carries the printed lines back so that a test waits for an event instead of
 * sleeping. Small script commands play the part of the onchange and run blocks; they share flags
 * and recorded names with the test under one mutex. A test calls Start, waits for the output it
 * needs, causes the change, and reads the result through Wait. The snapshot tests need neither
 * thread nor poller.
 */
#include "scripts/scommands/runc/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/scommands/runc/docker.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
using RecordingValues = terminal::testing::RecordingCommand::Values;
using namespace std::chrono_literals;

// An output stream that several threads may write, which a test waits on.
class Log : public std::streambuf {
 public:
  // Returns a copy taken under the lock, so a caller can search it while script threads go on
  // writing.
  std::string text() {
    const std::scoped_lock lock(mu_);
    return text_;
  }
  // Waits (at most 20 s) until `text` occurs `count` times.
  bool WaitFor(std::string_view text, int count = 1) {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait, so text that was written earlier counts at
    // once. After 20 s the result is whatever the predicate says then, which lets a test fail
    // through ASSERT_TRUE instead of hanging.
    return written_.wait_for(lock, 20s, [&] { return Count(text_, text) >= count; });
  }
  // Counts matches that do not overlap, because each search resumes after the previous match: "aa"
  // occurs twice in "aaaa", at 0 and 2. The needle needs at least one character, since its length
  // is what moves the search on.
  static int Count(std::string_view haystack, std::string_view needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
      ++n;
    }
    return n;
  }

 protected:
  // No put area is ever set, so single characters arrive here. Passing them to xsputn keeps the
  // locking and the wake-up in one place.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      const std::scoped_lock lock(mu_);
      text_.append(s, static_cast<std::size_t>(n));
    }
    // Notified after the inner scope has released the mutex, so a woken waiter can take it at
    // once. Every write wakes the waiters, since the text they look for may be completed by any
    // piece.
    written_.notify_all();
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable written_;
  std::string text_;  // guarded by mu_
};

// watch:changes on a terminal of its own that prints to a Log, polling every 10 ms on the
// real clock. Script commands: "mark --name=X" records X; "block" waits until its context
// ends and fails with its error; "fail --name=M" fails with M; "hang" ignores cancellation
// until the test releases it; "cleanup" waits for its context, then fails as a container left
// behind does.
class WatchTest : public terminal::testing::TerminalFixture {
 protected:
  WatchTest() {
    auto watch = std::make_shared<WatchChangesCommand>(*term_, terminal::testing::RealOutside().clock);
    watch->pollInterval = 10ms;
    // Replaces the 30 s default, so the test of a block that never stops reaches its deadline
    // quickly.
    watch->shutdownMargin = 200ms;
    term_->SetCommand("watch:changes", watch);
    term_->SetCommand("run:docker", std::make_shared<DockerCommand>(outside_.outside()));
    // The name is recorded before the hook runs, so the hook sees its own call in marks_ (size 1
    // on the first). The hook runs with mu_ held: it may read marks_ directly but must not call
    // Marks() or Release(), which lock the same mutex.
    Add("mark", [this](const Context&, const RecordingValues& v) {
      const std::scoped_lock lock(mu_);
      marks_.push_back(v.Name);
      if (on_mark_) on_mark_(v.Name);
      return Ok();
    });
    Add("block", [](const Context& ctx, const RecordingValues&) -> Status {
      const Status waited = ctx.WaitUntil(Context::DeadlineAfter(30s));
      // A successful wait means that the full 30 s passed without cancellation, so it is turned
      // into a failure. Otherwise the context's own error is returned, as a cancelled script would
      // do.
      if (waited) return Fail("block was not cancelled");
      return waited;
    });
    term_->SetCommand("fail", terminal::testing::FailingCommand());
    Add("hang", [this](const Context&, const RecordingValues&) -> Status {
      std::unique_lock lock(mu_);
      hanging_ = true;
      // The same condition variable serves both directions: here it tells the test that the body
      // is running, and below it waits for the test's release. The 30 s limit keeps a forgotten
      // release from blocking for good.
      released_cv_.notify_all();
      released_cv_.wait_for(lock, 30s, [this] { return released_; });
      return Ok();
    });
    Add("flaky", [this](const Context&, const RecordingValues& v) -> Status {
      const std::scoped_lock lock(mu_);
      // Only the first call fails, with the given name as its message; later calls succeed, so a
      // retry after a change gets past this block.
      if (flaky_calls_++ == 0) return Fail(v.Name);
      return Ok();
    });
    Add("cleanup", [](const Context& ctx, const RecordingValues&) -> Status {
      // The wait's own error is dropped on purpose: the script has to end with the cleanup error
      // and not with a cancellation.
      IgnoreError(ctx.WaitUntil(Context::DeadlineAfter(30s)), "ends with the context");
      return Fail(NewDockerCleanupError(Error("remove docker container \"c\": boom")));
    });
    WriteFile("src/a.txt", "one");
  }
  // Lets a test that stopped early at a failed assertion still finish: the release frees "hang"
  // and the cancellation ends the watch, so the join in the destructor of runner_ can return.
  ~WatchTest() override {
    Release();
    cancel_->Cancel();
  }

  void Add(const std::string& name, terminal::testing::RecordingCommand::RunFn run) {
    term_->SetCommand(name, std::make_shared<terminal::testing::RecordingCommand>(std::move(run)));
  }
  void Release() {
    {
      const std::scoped_lock lock(mu_);
      // Set under the mutex, so a waiter cannot check the flag, miss the notification and then go
      // to sleep.
      released_ = true;
    }
    released_cv_.notify_all();
  }
  std::vector<std::string> Marks() {
    const std::scoped_lock lock(mu_);
    return marks_;
  }
  // Starts the watch with `args` after the command name; Wait() gives its result.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), "watch:changes");
    // The words are captured by value because the thread outlives this call. result_ is written on
    // that thread without a lock, so it may be read only after the join in Wait.
    runner_ = std::jthread([this, args] { result_ = term_->RunCommand(ctx_, args); });
  }
  // Call it once for each Start: a thread that has been joined cannot be joined again. The join
  // also makes the write to result_ visible here.
  Status Wait() {
    runner_.join();
    return result_;
  }
  // The lines printed so far.
  std::vector<std::string> Lines() {
    // Text after the last newline is left out, so a line still being written does not appear:
    // "a\nb" gives only "a".
    std::vector<std::string> lines;
    const std::string text = log_.text();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  Log log_;
  std::ostream log_stream_{&log_};
  // Built after the log and its stream, whose addresses it is given, and declared before runner_,
  // so the thread is joined before the terminal is destroyed.
  std::unique_ptr<terminal::Terminal> term_ = terminal::NewTerminal(
      terminal::TerminalParams{.AppDef = {.Terminal = {"VORN"}},
                               .Stdin = &in_,
                               .Stdout = &log_stream_,
                               .Outside = &outside_.outside()});
  std::mutex mu_;
  std::vector<std::string> marks_;                 // guarded by mu_
  std::function<void(const std::string&)> on_mark_;  // guarded by mu_
  bool released_ = false;                          // guarded by mu_
  bool hanging_ = false;                           // guarded by mu_
  int flaky_calls_ = 0;                            // guarded by mu_
  // Used with mu_ to announce changes of both hanging_ and released_.
  std::condition_variable released_cv_;
  std::jthread runner_;
  Status result_ = Ok();
};

// Several rows for a bad word also lack a watch or a run block, yet they expect the message for
// the word: words are judged before the check for required arguments. The last two rows hold only
// good words and so reach that check. "--stop-timeout=5" fails for want of a unit, and
// "--Debounce" shows that names are case-sensitive.
TEST_F(WatchTest, ParseRefusesBadArgumentsInOrder) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } kCases[] = {
      {{"src"}, "invalid watch argument \"src\""},
      {{"--watch:src"}, "watch argument \"--watch:src\" must use --name=value format"},
      {{"--watch:src= "}, "watch argument \"watch:src\" cannot be empty"},
      {{"--debounce=-1s"}, "invalid --debounce duration"},
      {{"--debounce=soon"}, "invalid --debounce duration"},
      {{"--stop-timeout=5"}, "invalid --stop-timeout duration"},
      {{"--on-error=WAIT"}, "--on-error must be wait or exit"},
      {{"--watch:=src"}, "watch name cannot be empty"},
      {{"--watch:a=src", "--watch:a=lib"}, "watch \"a\" defined more than once"},
      {{"--onchange:=x"}, "onchange name cannot be empty"},
      {{"--onchange:b=x", "--onchange:b=y"}, "onchange \"b\" defined more than once"},
      {{"--run:=x"}, "run name cannot be empty"},
      {{"--run:s=x", "--run:s=y"}, "run \"s\" defined more than once"},
      {{"--x=1"}, "unsupported watch argument \"x\""},
      {{"--Debounce=1s"}, "unsupported watch argument \"Debounce\""},
      {{"--run:s=x"}, "at least one --watch:<name>=path argument is required"},
      {{"--watch:a=src", "--onchange:b=x"}, "at least one --run:<name>=body argument is required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words.front());
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "watch:changes");
    EXPECT_THAT(term_->RunCommand(ctx_, words), ErrorContains(c.error));
  }
  EXPECT_THAT(Marks(), IsEmpty());
}

// The first cycle needs no change. The exact list of lines proves the order of a restart: the old
// server is cancelled before the build runs again, and the new server starts only after that build
// has finished.
TEST_F(WatchTest, RunsOnchangeThenRunAndRestartsAfterAChange) {
  Start({"--watch:src=src", "--debounce=0s", "--onchange:build=mark --name=build",
         "--run:server=block"});
  ASSERT_TRUE(log_.WaitFor("run:server starting"));
  // "two" is as long as "one", so only the content hash can reveal this change.
  WriteFile("src/a.txt", "two");
  // Waits for the second occurrence; a count of 1 would be met at once by the first start.
  ASSERT_TRUE(log_.WaitFor("run:server starting", 2));
  cancel_->Cancel();
  const Status status = Wait();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(ErrCanceled()));
  EXPECT_THAT(Lines(), ElementsAre("onchange:build starting", "onchange:build finished",
                                   "run:server starting", "run:server canceled",
                                   "onchange:build starting", "onchange:build finished",
                                   "run:server starting", "run:server canceled"));
}

TEST_F(WatchTest, AChangeWhileOnchangeRunsRunsItAgainFirst) {
  {
    const std::scoped_lock lock(mu_);
    // The first build writes a watched file and waits for the poller to see it.
    on_mark_ = [this](const std::string&) {
      // marks_ is read without locking because the hook already runs under mu_. The size test
      // limits the write to the first build.
      if (marks_.size() == 1) {
        WriteFile("src/generated.txt", "made");
        // Spans about ten polls of 10 ms, so the new file is noticed while this build is still
        // running.
        std::this_thread::sleep_for(100ms);
      }
    };
  }
  Start({"--watch:src=src", "--debounce=0s", "--onchange:build=mark --name=build",
         "--run:server=block"});
  ASSERT_TRUE(log_.WaitFor("run:server starting"));
  cancel_->Cancel();
  ASSERT_FALSE(Wait());
  const std::vector<std::string> lines = Lines();
  // Guards begin() + 5 below. Only the first five lines are compared, as the cancellation may add
  // more after them.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre("onchange:build starting", "onchange:build finished",
                          "onchange:build starting", "onchange:build finished",
                          "run:server starting"));
}

// Block a returns success by itself, which prints "stopped" and not "canceled", and does not take
// b down with it.
TEST_F(WatchTest, ARunBlockThatEndsIsStoppedWhileTheOthersGoOn) {
  Start({"--watch:src=src", "--run:a=mark --name=a", "--run:b=block"});
  ASSERT_TRUE(log_.WaitFor("run:a stopped"));
  // Must be checked before the cancellation, which makes b print this very line.
  EXPECT_THAT(log_.text(), ::testing::Not(HasSubstr("run:b canceled")));
  cancel_->Cancel();
  EXPECT_THAT(Wait(), ErrorContains("context canceled"));
  EXPECT_THAT(log_.text(), HasSubstr("run:b canceled"));
}

// Nothing is cancelled by the test: the failure of a alone ends the command, as the default
// on-error mode is exit. The result joins the errors of both blocks, each after its block's name,
// and only b, which was interrupted, is reported as canceled.
TEST_F(WatchTest, TheFirstFailureCancelsTheOtherRunBlocks) {
  Start({"--watch:src=src", "--run:a=fail --name=boom", "--run:b=block"});
  const Status status = Wait();
  EXPECT_THAT(status, ErrorContains("a: boom"));
  EXPECT_THAT(status, ErrorContains("b: "));
  EXPECT_THAT(log_.text(), HasSubstr("run:b canceled\n"));
  EXPECT_THAT(log_.text(), ::testing::Not(HasSubstr("run:a canceled")));
}

// Two cycles reach both messages. In the first the build fails and the server is not started; the
// file change begins a second, in which the build succeeds and the server fails. Neither failure
// ends the command, so the final error is the cancellation.
TEST_F(WatchTest, OnErrorWaitReportsAndWaitsForAChange) {
  // The build fails the first time; the server fails always.
  Start({"--watch:src=src", "--on-error=wait", "--debounce=0s",
         "--onchange:build=flaky --name=bad", "--run:server=fail --name=oops"});
  ASSERT_TRUE(log_.WaitFor("waiting for source changes"));
  // Needed to go on: after a failure the command stays idle until a watched file changes.
  WriteFile("src/a.txt", "two");
  ASSERT_TRUE(log_.WaitFor("watch: task failed"));
  cancel_->Cancel();
  EXPECT_THAT(Wait(), ErrorContains("context canceled"));
  const std::string text = log_.text();
  EXPECT_THAT(text, HasSubstr("watch: generation failed: build: bad; waiting for source changes\n"));
  EXPECT_THAT(text, HasSubstr("watch: task failed: server: oops; waiting for source changes\n"));
}

// With a stop timeout of 0 s and the fixture's margin of 200 ms, the command gives up about 0.2 s
// after the cancellation, while the body would hold on for up to 30 s.
TEST_F(WatchTest, ABlockThatNeverStopsEndsTheCommandAtTheDeadline) {
  Start({"--watch:src=src", "--stop-timeout=0s", "--run:server=hang"});
  {
    std::unique_lock lock(mu_);
    // Cancelling earlier could end the command before the body had begun, and then there would be
    // nothing to abandon.
    ASSERT_TRUE(released_cv_.wait_for(lock, 20s, [this] { return hanging_; }));
  }
  cancel_->Cancel();
  const Status status = Wait();
  EXPECT_THAT(status, ErrorContains("watch: tasks did not stop before shutdown deadline"));
  // The deadline error is joined to the cancellation, so both can be found in the result.
  EXPECT_TRUE(status.error().Is(ErrCanceled()));
  // Lets the abandoned body return now instead of after its 30 s limit.
  Release();
}

// The file change makes the watch stop the script, whose context then ends and brings out the
// cleanup error. That the start line occurs once shows that no new server was started over the
// container left behind.
TEST_F(WatchTest, AContainerLeftBehindEndsTheCommandAtARestart) {
  Start({"--watch:src=src", "--debounce=0s", "--run:server=cleanup"});
  ASSERT_TRUE(log_.WaitFor("run:server starting"));
  WriteFile("src/a.txt", "two");
  const Status status = Wait();
  EXPECT_THAT(status, ErrorContains("docker cleanup: remove docker container \"c\": boom"));
  EXPECT_NE(status.error().As<DockerCleanupError>(), nullptr);
  EXPECT_EQ(Log::Count(log_.text(), "run:server starting"), 1);
}

TEST_F(WatchTest, TheStopTimeoutLowersRunDockersGracePeriod) {
  // The container runs until the watch is interrupted.
  outside_.launcher.set_handler([this](const process::Command& command) {
    if (command.args[0] == "image") return process::FakeResponse{.exit_code = 1};
    if (command.args[0] == "run") {
      IgnoreError(ctx_.WaitUntil(Context::DeadlineAfter(30s)), "ends with the test's context");
      // A real client dies because the run's own context ended; this one watches the root,
      // whose cancellation reaches the run's context a moment later.
      std::this_thread::sleep_for(100ms);
      return process::FakeResponse{.signal = 15};
    }
    return process::FakeResponse{};
  });
  // The script text sets no grace period of its own, so the 5 in the expected stop command can
  // only come from --stop-timeout=5s.
  Start({"--watch:src=src", "--stop-timeout=5s",
         "--run:server=run:docker --image img --body 'sleep 100'"});
  ASSERT_TRUE(log_.WaitFor("run:server starting"));
  // Wait until the container was asked for.
  for (int i = 0; i < 2000 && outside_.launcher.commands().size() < 2; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  cancel_->Cancel();
  EXPECT_THAT(Wait(), ErrorContains("context canceled"));
  std::vector<std::vector<std::string>> stops;
  for (const process::Command& command : outside_.launcher.commands()) {
    if (command.args[0] == "stop") stops.push_back(command.args);
  }
  // Used only in the failure message below, to show which commands were launched and in what
  // order.
  std::string asked;
  for (const process::Command& command : outside_.launcher.commands()) {
    asked += command.args[0] + " ";
  }
  ASSERT_EQ(stops.size(), 1u) << asked << log_.text();
  EXPECT_THAT(stops[0], ElementsAre("stop", "--time", "5", ::testing::StartsWith("vorn-run-")));
}

// The path leaves the working directory, so resolving it fails. Wait returns without a
// cancellation and no mark is recorded, which shows that the first snapshot is taken before any
// block runs.
TEST_F(WatchTest, AFailedFirstSnapshotRunsNothing) {
  Start({"--watch:out=../elsewhere", "--onchange:build=mark --name=build", "--run:server=block"});
  EXPECT_THAT(Wait(), ErrorContains("watch:out resolve path: "));
  EXPECT_THAT(Marks(), IsEmpty());
}

// A snapshot that fails while polling ends the command, even with --on-error=wait.
TEST_F(WatchTest, AWatchThatLaterLeadsOutsideEndsTheCommand) {
  vorn::testing::ScopedTempDir elsewhere{"vorn-watch-elsewhere"};
  Start({"--watch:src=src", "--on-error=wait", "--run:server=block"});
  ASSERT_TRUE(log_.WaitFor("run:server starting"));
  // The directory and the link trade places at once, so no poll sees src missing.
  const std::string link = dir_ + "/src-link";
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
  ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, (dir_ + "/src").c_str(),
                        RENAME_EXCHANGE),
            0);
  // After the exchange this name holds the original directory and src is the link, so the old tree
  // is removed and the target elsewhere is left alone.
  std::filesystem::remove_all(link);
  const Status status = Wait();
  // A poll that resolved src just before the exchange meets the link when it looks at it.
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("watch:src "));
  EXPECT_THAT(status.error().message(),
              AnyOf(AllOf(HasSubstr("resolve path: "),
                          HasSubstr("must be within the current working directory")),
                    HasSubstr("\"src\": path is outside the allowed directory")));
  // The failing poll also stops the running server before the command returns.
  EXPECT_THAT(log_.text(), HasSubstr("run:server canceled"));
}

// ---- snapshots -------------------------------------------------------------------------------

class WatchSnapshotTest : public terminal::testing::TerminalFixture {
 protected:
  WatchSnapshot Take(const std::map<std::string, std::string>& watches) {
    Expected<WatchSnapshot> snapshot = BuildNamedWatchSnapshot(ctx_, watches);
    EXPECT_THAT(snapshot, IsOk());
    // A failed snapshot has already been recorded as a test failure; the empty map lets the test
    // go on without reading a value that is not there.
    return snapshot ? *snapshot : WatchSnapshot{};
  }
};

TEST_F(WatchSnapshotTest, ContentAndPresenceChangeASnapshotTimesDoNot) {
  WriteFile("src/a.txt", "one");
  WriteFile("src/sub/b.txt", "two");
  WriteFile("single.txt", "x");
  const std::map<std::string, std::string> watches = {
      {"src", "src"}, {"one", "single.txt"}, {"later", "later.txt"}};
  const WatchSnapshot before = Take(watches);
  EXPECT_EQ(before.size(), 5u);  // src, src/a.txt, src/sub, src/sub/b.txt, single.txt
  // Keys hold resolved paths, so the expected key starts from the canonical form of the directory,
  // which may itself be reached through a link.
  EXPECT_TRUE(before.contains("src::" + std::filesystem::canonical(dir_).string() + "/src/a.txt"));

  // A new modification time, the same content: no change.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/src/a.txt").c_str(), nullptr, 0), 0);
  EXPECT_THAT(ChangedWatchNames(before, Take(watches)), IsEmpty());

  // The cases build on one another and must keep their order. "uno" has the size of "one", so the
  // hash must tell them apart. The empty later.txt has size 0 and hash 0, so its key appearing is
  // the whole change. The last case changes src first by name order's reverse, yet expects the
  // names sorted.
  const struct {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> want;
  } kCases[] = {
      {"same size, new content", [this] { WriteFile("src/a.txt", "uno"); }, {"src"}},
      {"a file deleted", [this] { std::filesystem::remove(dir_ + "/src/sub/b.txt"); }, {"src"}},
      {"a missing path created", [this] { WriteFile("later.txt", ""); }, {"later"}},
      {"two watches", [this] { WriteFile("single.txt", "y"); WriteFile("src/n.txt", ""); },
       {"one", "src"}},
  };
  WatchSnapshot previous = before;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.change();
    const WatchSnapshot next = Take(watches);
    EXPECT_EQ(ChangedWatchNames(previous, next), c.want);
    // Moves the baseline on, so each case reports its own change and not those before it.
    previous = next;
  }
}

// Links are read through only while their target lies inside the working directory; FIFOs
// are never opened, so a poll cannot block.
TEST_F(WatchSnapshotTest, LinksAndSpecialFilesNeitherLeakNorBlock) {
  vorn::testing::ScopedTempDir outside_dir{"vorn-watch-outside"};
  vorn::testing::WriteFile(outside_dir.path() + "/secret", "s1");
  WriteFile("src/target.txt", "t1");
  WriteFile("lib/keep.txt", "k");
  ASSERT_EQ(::symlink("target.txt", (dir_ + "/src/inside").c_str()), 0);
  ASSERT_EQ(::symlink((outside_dir.path() + "/secret").c_str(), (dir_ + "/src/outside").c_str()), 0);
  // Reading this device never reaches an end, so the snapshot finishes only if the link is not
  // read through.
  ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/src/zero").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir_ + "/src/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/src/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", (dir_ + "/src/to_fifo").c_str()), 0);
  // The watch named lib is given this link and not the directory, to cover a watched path that is
  // itself a link.
  ASSERT_EQ(::symlink("lib", (dir_ + "/linked").c_str()), 0);
  const std::map<std::string, std::string> watches = {{"src", "src"}, {"lib", "linked"}};
  const WatchSnapshot before = Take(watches);
  const std::string top = std::filesystem::canonical(dir_).string();
  // The link's target does not exist, so it gets no entry and causes no error.
  EXPECT_FALSE(before.contains("src::" + top + "/src/dangling"));
  EXPECT_TRUE(before.contains("src::" + top + "/src/fifo"));
  EXPECT_EQ(before.at("src::" + top + "/src/fifo").Hash, 0u);
  EXPECT_EQ(before.at("src::" + top + "/src/to_fifo").Hash, 0u);
  // A watch of a link to a directory walks the directory it leads to.
  EXPECT_TRUE(before.contains("lib::" + top + "/lib/keep.txt"));

  // A change outside shows nowhere; a change of the inside target shows through its link.
  vorn::testing::WriteFile(outside_dir.path() + "/secret", "s2");
  // The outside file went from "s1" to "s2", but the link is hashed by its own text, which is
  // still the same.
  EXPECT_THAT(ChangedWatchNames(before, Take(watches)), IsEmpty());
  WriteFile("src/target.txt", "t2");
  const WatchSnapshot after = Take(watches);
  // "t1" and "t2" are both two bytes long, so the entries differ by hash alone.
  EXPECT_NE(after.at("src::" + top + "/src/inside"), before.at("src::" + top + "/src/inside"));
}

// Only the first separator divides the key, so a path that contains "::" itself does not disturb
// the name.
TEST(WatchNameFromKey, IsTheTextBeforeTheFirstSeparator) {
  EXPECT_EQ(WatchNameFromKey("src::/p/a::b"), "src");
  EXPECT_EQ(WatchNameFromKey("plain"), "plain");
}

}  // namespace
}  // namespace vorn::runc

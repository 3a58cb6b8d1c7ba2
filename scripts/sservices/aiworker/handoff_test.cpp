// Checkpoints of stopped runs and the calls that finish them, with real Git against the
// forge's test server and the fake worker API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/handoff.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "scripts/sservices/aiworker/task_branch.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using net::testing::FakeReply;
using net::testing::FakeRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using vorn::testing::IsOk;

// Checks the field helpers first, then checkpointQuota for the run kinds, the finishing calls, and
// last whole runs through `execute`. The tests build a run with Claim, put Git runners into
// repositoryGits, and read back from the fake API which bodies and events arrived. Refuse scripts
// the API's error replies, so retries and refusals can be told apart by counting. Time comes from
// a fake clock, which the tests advance themselves or let jump at each pause. Since finishing
// calls return errRunReleased when they succeed, a good outcome shows here as a Status without a
// value.
constexpr char kRunID[] = "7a8b9c0d-0000-4000-8000-0000000000bb";
// 2023-11-14T22:13:20Z and a half.
const clock::Clock::WallTime kReset =
    clock::Clock::WallTime(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(500);

// kReset lies half a second past :20, so the expected time shows that the fraction is cut and not
// rounded up.
TEST(CheckpointFieldsTest, LimitCodeTimeAndProgress) {
  EXPECT_EQ(limitCode("claude"), "claude_limit");
  EXPECT_EQ(limitCode("codex"), "codex_limit");
  EXPECT_EQ(limitCode(""), "codex_limit");
  EXPECT_EQ(checkpointTime(kReset), "2023-11-14T22:13:20Z");

  // 70,000 bytes whose last 65,536 begin inside a three-byte character.
  std::string text = "a";
  while (text.size() < 70'000) text += "\xE2\x82\xAC";  // the euro sign
  // One byte and 23,333 characters of three bytes. The cut drops 4,464 bytes and lands on the
  // third byte of a character; that stray byte goes too, which leaves 65,535 bytes, or 21,845
  // whole characters.
  ASSERT_EQ(text.size(), 70'000u);
  const std::string progress = checkpointProgress(text);
  EXPECT_EQ(progress.size(), 65'535u);
  EXPECT_THAT(progress, StartsWith("\xE2\x82\xAC"));
  EXPECT_EQ(progress, text.substr(70'000 - 65'535));
  EXPECT_EQ(checkpointProgress("short"), "short");
  EXPECT_EQ(checkpointProgress(""), "");
}

// Adds to the Git fixture the means to read sent checkpoints, to inspect checkouts and to make the
// fake API refuse calls.
class HandoffTest : public RunGitTest {
 protected:
  // The "handoff" member of the last body sent to a path ending in `suffix`.
  json::Value Handoff(std::string_view suffix) {
    const std::vector<json::Value> bodies = Bodies(suffix);
    EXPECT_FALSE(bodies.empty());
    // gtest's ASSERT macros cannot be used in a function that returns a value, so the helper
    // records the failure and hands back an empty value instead of reading past the end.
    if (bodies.empty()) return json::Value();
    const json::Value* handoff = bodies.back().Find("handoff");
    EXPECT_NE(handoff, nullptr);
    return handoff != nullptr ? *handoff : json::Value();
  }
  // Gives the member as compact JSON, so a string compares with its quotes. A missing member gives
  // no text at all, while a present but empty string gives two quotes.
  static std::string Member(const json::Value& value, std::string_view key) {
    const json::Value* member = value.Find(key);
    return member != nullptr ? json::WriteCompact(*member) : "";
  }
  std::string Head(const Git& git) { return Sh("git -C " + git.Dir + " rev-parse HEAD"); }
  std::string Porcelain(const Git& git) {
    return Sh("git -C " + git.Dir + " status --porcelain");
  }
  // Commit and PublishedSHA stay unset, so a commit found in a checkpoint later must have been
  // written by the code under test.
  static WorkerRepository Repository(const std::string& alias, const std::string& branch,
                                     bool merged = false) {
    WorkerRepository repository;
    repository.Alias = alias;
    repository.Branch = branch;
    repository.Merged = merged;
    return repository;
  }
  // Answers requests to paths ending in `suffix` with `status` and the code `code`, and
  // counts them.
  void Refuse(std::string suffix, int status, std::string code) {
    // The strings are captured by value because the script outlives this call. Returning nullopt
    // leaves the request to the fake API's usual answer, and a new Refuse replaces the script
    // before it.
    api_->Script = [this, suffix, status, code](const FakeRequest& r) -> std::optional<FakeReply> {
      if (!r.target.ends_with(suffix)) return std::nullopt;
      ++refused_;
      return FakeReply{.status = status, .headers = {{"Content-Type", "application/json"}},
                       .body = R"({"error":")" + code + R"("})"};
    };
  }
  // Atomic because the script can run on another thread than the test body, as when `execute` runs
  // on a thread of its own.
  std::atomic<int> refused_ = 0;
};

TEST_F(HandoffTest, APlanRunSendsItsRedactedProgressPortableWithoutRepositories) {
  for (const char* agent : {"codex", "claude"}) {
    SCOPED_TRACE(agent);
    // An id for each agent keeps the bodies of the two rounds apart, so exactly one is expected
    // under each path.
    const std::string id = std::string(kRunID) + agent;
    std::unique_ptr<execution> e =
        Claim(aiworker::Run{.ID = id, .Kind = "plan", .Branch = "vorn/plan"}, agent);
    ASSERT_NE(e, nullptr);
    // The lease token stands in the agent's output on purpose: the sent progress must show
    // [redacted] in its place.
    e->partialText = "Step 1 uses " + e->lease.Token + " to fetch";
    std::optional<quotaCheckpoint> checkpoint = e->checkpointQuota(ctx_, kReset);
    ASSERT_TRUE(checkpoint.has_value());
    const vorn::Status finished = e->finishHandoff(ctx_, *checkpoint);
    ASSERT_FALSE(finished.has_value());
    EXPECT_TRUE(finished.error().Is(errRunReleased()));
    const std::vector<json::Value> bodies = Bodies("/runs/" + id + "/handoff");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(Member(bodies[0], "lease"), "\"" + e->lease.Token + "\"");
    // The whole text is compared, which also fixes the order of the keys and the absence of
    // "repositories" for a run that has none.
    EXPECT_EQ(Member(bodies[0], "handoff"),
              std::string(R"({"error":")") + limitCode(agent) +
                  R"(","resume_at":"2023-11-14T22:13:20Z","portable":true,)"
                  R"("progress":"Step 1 uses [redacted] to fetch"})");
  }
  EXPECT_THAT(Log(), HasSubstr("Quota continuation queued (portable: true)\n"));
}

// The checkpoint of an execute run: what each state of its repositories makes of `portable`.
TEST_F(HandoffTest, ExecuteCheckpoints) {
  // A case with a `log` is also one whose repository must stay untouched: the checks below expect
  // an empty Commit for it. `committed` and `portable` are separate, since work can be pushed and
  // still not be complete enough for another worker.
  const struct {
    const char* name;
    bool task_branch;
    std::function<void(Git&)> arrange;
    bool module_without_runner;
    bool portable;
    bool committed;   // a WIP commit was made and pushed
    const char* log;  // a line logged, or null
  } cases[] = {
      {"clean work on a task branch", true,
       [](Git& git) { WriteAll(git.Dir + "/work.txt", "work\n"); }, false, true,
       true, nullptr},
      {"no task branch", false,
       [](Git& git) { WriteAll(git.Dir + "/work.txt", "work\n"); }, false, false,
       false, nullptr},
      {"a merge in progress", true,
       [this](Git& git) {
         // README changes both on the task branch and on main, so the merge stops at a conflict
         // and leaves MERGE_HEAD behind. The merge's failing exit is swallowed, because it is the
         // state wanted here.
         Commit(git.Dir, "README", "task\n");
         Advance("main", "README");
         Sh("git -C " + git.Dir + " fetch --quiet origin main && (git -C " + git.Dir +
              " merge --no-edit FETCH_HEAD >/dev/null 2>&1 || true)");
       },
       false, false, false, "Keeping unfinished work of project on this worker"},
      {"a file above the limit", true,
       [this](Git& git) {
         WriteAll(git.Dir + "/work.txt", "work\n");
         // 60 MiB, written as a sparse file so that it takes hardly any disk space. It is left out
         // of the WIP commit, while work.txt beside it is committed and pushed; hence committed
         // but not portable.
         SparseFile(git.Dir + "/big.bin", 60LL << 20);
       },
       false, false, true, nullptr},
      {"a module without runner", true,
       [](Git& git) { WriteAll(git.Dir + "/work.txt", "work\n"); }, true, false,
       true, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string(kRunID) + std::to_string(n);
    const std::string branch = "vorn-task/c" + std::to_string(n);
    aiworker::Run run{.TaskBranch = c.task_branch, .ID = id, .Kind = "execute", .Branch = branch};
    // "done" is merged and has no Git runner. It must be skipped before the runner is looked up,
    // or the first case could not be portable.
    run.Repositories = {Repository("project", branch), Repository("done", branch, true)};
    // "lost" is not merged and has no runner either, which makes the checkpoint local although
    // "project" is still pushed.
    if (c.module_without_runner) run.Repositories.push_back(Repository("lost", branch));
    std::unique_ptr<execution> e = Claim(run);
    ASSERT_NE(e, nullptr);
    // `n` grows only here, after the id and the branch were formed from it, so the three names of
    // a case share one number.
    std::shared_ptr<Git> git = TaskCheckout("work" + std::to_string(n++), branch);
    c.arrange(*git);
    // Taken after the arrangement, so commits made by the case itself do not count as a WIP
    // commit.
    const std::string before = Head(*git);
    e->repositoryGits["project"] = git;
    // The log is shared by the cases; only what is added from here on belongs to this one.
    const std::size_t logged = Log().size();
    std::optional<quotaCheckpoint> checkpoint = e->checkpointQuota(ctx_, kReset);
    ASSERT_TRUE(checkpoint.has_value());
    EXPECT_EQ(checkpoint->Portable, c.portable);
    ASSERT_EQ(checkpoint->Repositories.size(), run.Repositories.size());
    const WorkerRepository& project = checkpoint->Repositories[0];
    // A repository kept on this worker is left as it was.
    EXPECT_EQ(project.Commit, c.log == nullptr ? Head(*git) : "");
    EXPECT_EQ(checkpoint->Repositories[1].Commit, "");
    if (c.committed) {
      EXPECT_NE(Head(*git), before);
      // The forge's branch, the recorded commit and the published one must agree, since that
      // equality is part of what makes a checkpoint portable.
      EXPECT_EQ(ForgeHead(branch), project.Commit);
      EXPECT_EQ(project.PublishedSHA, project.Commit);
      EXPECT_EQ(ForgeSubject(branch), std::string("WIP: interrupted board task (") + id + ")");
    } else {
      EXPECT_EQ(Head(*git), before);
    }
    const std::string log = Log().substr(logged);
    if (c.log != nullptr) {
      EXPECT_THAT(log, HasSubstr(c.log));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("Keeping")));
    }
  }
}

// The checkpoint of an integrate run is its saved integration state, which only this worker
// can continue: it is saved even when the run's context has ended, or there is no hand-off.
TEST_F(HandoffTest, IntegrateCheckpoints) {
  worker_->Root = tmp_.path() + "/state";
  std::filesystem::create_directories(worker_->Root);
  // Cancelled before any case runs. A save that used this context directly would fail, so the
  // "saved" case proves the detachment.
  auto [ended, cancel] = ctx_.WithCancel();
  cancel.Cancel();
  const struct {
    const char* name;
    bool progress;       // the run has an integration state
    bool module_runner;  // the module not merged has its runner
    const char* log;     // the failure logged; null when saved
  } cases[] = {
      {"saved", true, true, nullptr},
      {"no integration state",
       false, true, "Cannot hand off retained integration: integration checkpoint unavailable"},
      {"a repository without its runner", true, false,
       "Cannot hand off retained integration: integration checkpoint missing repository mod"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string(kRunID) + "i" + std::to_string(n);
    const std::string branch = "vorn/work-i" + std::to_string(n);
    aiworker::Run run{.ID = id, .TaskID = "task-1", .WorkID = "work-1", .Kind = "integrate",
                      .Branch = branch};
    // "done" has no runner in any case here: a merged repository must not be reported as missing,
    // while "mod" without its runner must.
    run.Repositories = {Repository("mod", branch), Repository("done", branch, true),
                        Repository("project", branch)};
    std::unique_ptr<execution> e = Claim(run);
    ASSERT_NE(e, nullptr);
    std::shared_ptr<Git> git = TaskCheckout("integ" + std::to_string(n++), branch);
    e->repositoryGits["project"] = git;
    // Both aliases share one checkout, so the same head is expected for "mod" and "project" below.
    if (c.module_runner) e->repositoryGits["mod"] = git;
    if (c.progress) {
      // The state that the work would have built up: "mod" is done and its task head is known.
      // Without it there is nothing to save, and checkpointQuota returns no checkpoint.
      e->integrationState = integrationCheckpoint{
          .Done = std::map<std::string, bool>{{"mod", true}},
          .Squashed = std::map<std::string, std::string>{},
          .TaskHeads = std::map<std::string, std::string>{{"mod", "t1"}}};
    }
    const std::size_t logged = Log().size();
    const std::optional<quotaCheckpoint> checkpoint = e->checkpointQuota(ended, kReset);
    if (c.log != nullptr) {
      EXPECT_FALSE(checkpoint.has_value());
      EXPECT_THAT(Log().substr(logged), HasSubstr(c.log));
      continue;
    }
    ASSERT_TRUE(checkpoint.has_value());
    // Every repository here could be saved, but the state file lies on this worker's disk, so the
    // checkpoint is not portable.
    EXPECT_FALSE(checkpoint->Portable);
    ASSERT_EQ(checkpoint->Repositories.size(), 3u);
    EXPECT_EQ(checkpoint->Repositories[0].Commit, Head(*git));
    EXPECT_EQ(checkpoint->Repositories[1].Commit, "");
    EXPECT_EQ(checkpoint->Repositories[2].Commit, Head(*git));
    const Expected<std::string> path = e->integrationCheckpointPath();
    ASSERT_TRUE(path.has_value());
    // The file itself is read back to show that the state was written to disk together with the
    // task and work ids, and not just kept in memory.
    std::ifstream saved(*path);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr(R"("TaskID":"task-1","WorkID":"work-1","Done":{"mod":true})"));
  }
}

TEST_F(HandoffTest, AFinalRefusalEndsAtOnceAndTransientOnesAreRetriedFor60Seconds) {
  // Each pause moves the fake clock at once, so the 60 seconds of retries pass without real
  // waiting.
  clock_.set_advance_on_sleep(true);
  std::unique_ptr<execution> e = Claim(aiworker::Run{.ID = kRunID, .Kind = "plan"});
  ASSERT_NE(e, nullptr);
  const quotaCheckpoint checkpoint{.Error = "codex_limit", .ResumeAt = "2023-11-14T22:13:20Z",
                                   .Portable = true};

  Refuse("/handoff", 409, "run_conflict");
  const vorn::Status refused = e->finishHandoff(ctx_, checkpoint);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "quota handoff: worker API HTTP 409: run_conflict");
  // The APIError must still be found beneath the "quota handoff" wrapping, so that callers can
  // read its status.
  ASSERT_NE(refused.error().As<APIError>(), nullptr);
  EXPECT_EQ(refused.error().As<APIError>()->Status, 409);
  // One attempt and no pause: a 409 is final and is not sent again.
  EXPECT_EQ(refused_, 1);
  EXPECT_THAT(clock_.sleeps(), IsEmpty());

  // The refusal above has already been counted, so the counter starts over for the retries.
  refused_ = 0;
  Refuse("/handoff", 503, "unavailable");
  const vorn::Status busy = e->finishHandoff(ctx_, checkpoint);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message(), "quota handoff: worker API HTTP 503: unavailable");
  using std::chrono::seconds;
  // 1 + 2 + 3 + 4 makes 10 seconds, and ten pauses of 5 make the other 50.
  std::vector<clock::Clock::Duration> want = {seconds(1), seconds(2), seconds(3), seconds(4)};
  for (int i = 0; i < 10; ++i) want.push_back(seconds(5));
  EXPECT_EQ(clock_.sleeps(), want);  // 60 s in all: the budget ends in the last pause
  // One attempt before each of the 14 pauses and none after the last, because the budget is used
  // up by then.
  EXPECT_EQ(refused_, 14);
  EXPECT_THAT(Log(), Not(HasSubstr("Quota continuation queued")));

  // The other finishing calls return the last failure unchanged.
  Refuse("/suspend", 403, "lease_lost");
  // No "quota handoff" prefix is expected here, as that wrapping belongs to finishHandoff alone.
  const vorn::Status suspended = e->finishInputSuspension(ctx_, checkpoint);
  ASSERT_FALSE(suspended.has_value());
  EXPECT_EQ(suspended.error().message(), "worker API HTTP 403: lease_lost");
  Refuse("/control-checkpoint", 400, "invalid_request");
  const vorn::Status controlled = e->finishWorkerControl(ctx_, checkpoint);
  ASSERT_FALSE(controlled.has_value());
  EXPECT_EQ(controlled.error().message(), "worker API HTTP 400: invalid_request");
}

// The suspension must clear the journal records whose commit the server now knows, and leave the
// others on disk.
TEST_F(HandoffTest, AnInputSuspensionAcknowledgesTheRecordsOfItsCommits) {
  std::unique_ptr<execution> e = Claim(aiworker::Run{.ID = kRunID, .Kind = "execute"});
  ASSERT_NE(e, nullptr);
  // Two records whose result is the commit of their repository, one whose repository has
  // none.
  quotaCheckpoint checkpoint{.Error = "codex_limit", .ResumeAt = "2023-11-14T22:13:20Z"};
  for (const char* alias : {"project", "alpha", "beta"}) {
    auto git = std::make_shared<Git>(NewGit(alias));
    git->recovery = commitRecovery{tmp_.path() + "/" + alias + ".record", kRunID};
    // The record's "after" equals the Commit given to "project" and "alpha" below; this match is
    // what lets the record go.
    WriteAll(git->recovery->Path, R"({"version":1,"after":"c0ffee"})");
    e->repositoryGits[alias] = git;
    WorkerRepository repository = Repository(alias, "b");
    // "beta" has a runner and a record but reports no commit, so its record must outlive the call.
    if (std::string(alias) != "beta") repository.Commit = "c0ffee";
    checkpoint.Repositories.push_back(repository);
  }
  const vorn::Status finished = e->finishInputSuspension(ctx_, checkpoint);
  ASSERT_FALSE(finished.has_value());
  EXPECT_TRUE(finished.error().Is(errRunReleased()));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/project.record"));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/alpha.record"));
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() + "/beta.record"));
  // Portable was not set above, so the checkpoint's default of false is what gets sent and logged.
  EXPECT_EQ(Member(Handoff("/runs/" + std::string(kRunID) + "/suspend"), "portable"), "false");
  EXPECT_THAT(Log(), HasSubstr("Input suspension saved; task slot released (portable: false)\n"));
}

TEST_F(HandoffTest, AChatSuspensionSendsAnUpdateWithTheReasonAndResumeTime) {
  std::unique_ptr<execution> e = Claim(aiworker::Run{.ID = kRunID, .Kind = "chat"});
  ASSERT_NE(e, nullptr);
  e->chatTurnID = "turn-1";
  e->partialText = "so far";
  // A resume time left at its default is not sent at all, whereas an empty reason is still written
  // as an empty string.
  const struct {
    const char* reason;
    clock::Clock::WallTime resume;
    const char* update;
  } cases[] = {
      {"", clock::Clock::WallTime{},
       R"({"sequence":0,"kind":"","data":{"progress":"so far","reason":""}})"},
      {"claude_limit", kReset,
       R"({"sequence":0,"kind":"","data":{"progress":"so far","reason":"claude_limit"},)"
       R"("resume_at":"2023-11-14T22:13:20Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const vorn::Status finished = e->finishChatSuspension(ctx_, c.reason, c.resume);
    ASSERT_FALSE(finished.has_value());
    EXPECT_TRUE(finished.error().Is(errRunReleased()));
    // Both rounds post to the same path for the same run, so the last body is the one of this
    // round.
    const std::vector<json::Value> bodies = Bodies("/chat/suspend");
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(Member(bodies.back(), "update"), c.update);
    EXPECT_EQ(Member(bodies.back(), "turn_id"), "\"turn-1\"");
    EXPECT_EQ(Member(bodies.back(), "lease"), "\"" + e->lease.Token + "\"");
  }
  EXPECT_THAT(Log(), HasSubstr("Chat suspended; chat slot released\n"));
}

// The way out of the work records the checkpoint only for the stops that keep the run.
TEST_F(HandoffTest, RecordHandoffOnlyForLimitsInputAndWorkerControl) {
  // An ordinary failure, which must not leave a checkpoint behind.
  const Error other("codex_failed");
  auto [control, cancel] = ctx_.WithCancel();
  // The context ends with a cause. The work's own error in that case is only a wrapped
  // cancellation, so recordHandoff has to find the request through the context.
  cancel.Cancel(errWorkerControlRequested());
  const struct {
    const char* name;
    const Context* ctx;
    std::optional<Error> failure;
    const char* resume_at;  // null: no checkpoint
  } cases[] = {
      {"success", &ctx_, std::nullopt, nullptr},
      {"other failure", &ctx_, other, nullptr},
      {"usage limit", &ctx_, Error::Wrap("agent turn", newQuotaError(kReset)),
       "2023-11-14T22:13:20Z"},
      {"input required", &ctx_, errInputRequired(), "2023-11-14T22:13:20Z"},
      {"worker control", &control, Error::Wrap("agent turn", ErrCanceled()),
       "2023-11-14T22:13:20Z"},
  };
  clock_.Advance(std::chrono::milliseconds(300));  // the checkpoint's own time has a fraction
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly and not claimed: for a "plan" run the checkpoint needs no repositories and no
    // call to the server. A fresh execution for each case also means that a `handoff` from an
    // earlier one cannot linger.
    execution e(*worker_, "codex", Lease{.Run = aiworker::Run{.ID = kRunID, .Kind = "plan"}});
    e.recordHandoff(*c.ctx, c.failure ? vorn::Status(Fail(*c.failure)) : vorn::Status());
    // A checkpoint must exist exactly when the case names a resume time.
    ASSERT_EQ(e.handoff.has_value(), c.resume_at != nullptr);
    if (e.handoff) {
      EXPECT_EQ(e.handoff->ResumeAt, c.resume_at);
    }
  }
  EXPECT_EQ(newQuotaError(kReset).message(), "agent quota exhausted; preparing continuation");
  EXPECT_NE(newQuotaError(kReset).As<quotaError>(), nullptr);
}

// A work that runs until its context ends, as an agent turn does.
vorn::Status WaitForTheEnd(const Context& ctx, clock::Clock& clock) {
  while (pause(ctx, clock, std::chrono::hours(1))) {
  }
  return Fail(Error::Wrap("agent turn", ErrCanceled()));
}

// Whole runs: how `execute` saves the work and finishes each kind of stop.
TEST_F(HandoffTest, AQuotaStopOfATaskBranchRunIsCommittedPushedAndHandedOff) {
  const std::string branch = "vorn-task/quota";
  aiworker::Run run{.AgentHandoff = true, .TaskBranch = true, .ID = kRunID, .Kind = "execute",
                    .Branch = branch};
  run.Repositories = {Repository("project", branch)};
  std::unique_ptr<execution> e = Claim(run);
  ASSERT_NE(e, nullptr);
  // Takes the place of the run's work. It records the checkpoint before it returns, and `execute`
  // then sends what it finds in `handoff`.
  worker_->Work = [&](const Context& ctx, execution& x) -> vorn::Status {
    std::shared_ptr<Git> git = TaskCheckout("work", branch);
    WriteAll(git->Dir + "/work.txt", "half done\n");
    x.repositoryGits["project"] = git;
    x.dir = git->Dir;
    // The quota error is wrapped, so recordHandoff must look through the wrapping to find the
    // reset time.
    const vorn::Status result = Fail(Error::Wrap("agent turn", newQuotaError(kReset)));
    x.recordHandoff(ctx, result);
    return result;
  };
  const vorn::Status result = e->execute(ctx_);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errRunReleased()));
  EXPECT_EQ(ForgeSubject(branch), std::string("WIP: interrupted board task (") + kRunID + ")");
  const json::Value handoff = Handoff("/runs/" + std::string(kRunID) + "/handoff");
  EXPECT_EQ(Member(handoff, "portable"), "true");
  EXPECT_THAT(Member(handoff, "repositories"), HasSubstr("\"commit\":\"" + ForgeHead(branch)));
  EXPECT_THAT(Log(), HasSubstr("Quota continuation queued (portable: true)\n"));
  // No failure event and no saving of interrupted work beside the checkpoint.
  EXPECT_THAT(api_->events(kRunID), IsEmpty());
  // Exactly one commit ahead of main: the checkpoint's. A second saving of interrupted work would
  // have made it two.
  EXPECT_EQ(Sh("git -C " + bare_ + " rev-list --count main.." + branch), "1");
}

TEST_F(HandoffTest, AWorkerControlRequestSendsTheCheckpointWithoutFailureOrWIPCommit) {
  aiworker::Run run{.ID = kRunID, .Kind = "execute", .Branch = "vorn/work"};
  run.Repositories = {Repository("project", "vorn/work")};
  std::unique_ptr<execution> e = Claim(run);
  ASSERT_NE(e, nullptr);
  std::shared_ptr<Git> git = TaskCheckout("work", "vorn/work");
  WriteAll(git->Dir + "/work.txt", "half done\n");
  const std::string before = Head(*git);
  // The heartbeat's refusal with this code is how the worker control request reaches the run; it
  // ends the context the work is waiting on.
  Refuse("/heartbeat", 409, "worker_control_requested");
  worker_->Work = [&](const Context& ctx, execution& x) -> vorn::Status {
    x.repositoryGits["project"] = git;
    const vorn::Status result = WaitForTheEnd(ctx, clock_);
    x.recordHandoff(ctx, result);
    return result;
  };
  vorn::Status result;
  // `execute` blocks until the clock moves, so it runs beside the test. `result` is read only
  // after the join.
  std::thread carried([&] { result = e->execute(ctx_); });
  // The clock may move only when both are waiting on it; an advance made earlier would be missed
  // by a wait that begins after it.
  ASSERT_TRUE(clock_.AwaitWaiters(2));  // the heartbeat and the work
  clock_.Advance(std::chrono::seconds(10));
  carried.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errRunReleased()));
  const json::Value handoff = Handoff("/runs/" + std::string(kRunID) + "/control-checkpoint");
  // The run has no task branch, so its head is recorded but nothing is committed or pushed, and
  // only this worker can go on.
  EXPECT_EQ(Member(handoff, "portable"), "false");
  EXPECT_THAT(Member(handoff, "repositories"), HasSubstr("\"commit\":\"" + before + "\""));
  // The clock's time at the stop, ten seconds after its start at 22:13:20, and not a quota reset.
  EXPECT_EQ(Member(handoff, "resume_at"), "\"2023-11-14T22:13:30Z\"");
  EXPECT_THAT(api_->events(kRunID), IsEmpty());
  EXPECT_EQ(Head(*git), before);
  // The work is still there as an untracked file, just as the run left it.
  EXPECT_EQ(Porcelain(*git), "?? work.txt");
}

// How `execute` ends a plan run that stopped with a checkpoint.
TEST_F(HandoffTest, ExecuteFinishesEachStopWithItsCall) {
  // The kind of stop selects the path of the finishing call. Only the refused hand-off turns into
  // a failure of the run, and its event then names the failed operation and not the usage limit.
  const struct {
    const char* name;
    Error stop;
    const char* refuse;  // a path suffix the server refuses with 409, or null
    const char* call;    // the finishing call's path suffix
    const char* result;  // the run's result
    const char* event;   // the error field of the failure event, or null for none
  } cases[] = {
      {"input", errInputRequired(), nullptr, "/suspend", "run released for quota continuation",
       nullptr},
      {"limit", Error::Wrap("turn", newQuotaError(kReset)), nullptr, "/handoff",
       "run released for quota continuation", nullptr},
      {"refused hand-off", Error::Wrap("turn", newQuotaError(kReset)), "/handoff", "/handoff",
       "quota handoff: worker API HTTP 409: run_conflict", "worker_operation_failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string(kRunID) + std::to_string(n++);
    std::unique_ptr<execution> e = Claim(aiworker::Run{.ID = id, .Kind = "plan"});
    ASSERT_NE(e, nullptr);
    // Removes the refusal an earlier case may have set, so that each case begins with a server
    // that accepts.
    api_->Script = nullptr;
    if (c.refuse != nullptr) Refuse(c.refuse, 409, "run_conflict");
    worker_->Work = [&](const Context& ctx, execution& x) -> vorn::Status {
      const vorn::Status result = Fail(c.stop);
      x.recordHandoff(ctx, result);
      return result;
    };
    const vorn::Status result = e->execute(ctx_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.result);
    // One call also for the refused hand-off, since a 409 ends the retries.
    EXPECT_EQ(Bodies("/runs/" + id + c.call).size(), 1u);
    const std::vector<Update> events = api_->events(id);
    if (c.event == nullptr) {
      EXPECT_THAT(events, IsEmpty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].Error, c.event);
    }
  }
}

TEST_F(HandoffTest, AFailedTaskBranchRunSavesItsWorkBeforeTheFailureReport) {
  const std::string branch = "vorn-task/failed";
  aiworker::Run run{.TaskBranch = true, .ID = kRunID, .Kind = "execute", .Branch = branch};
  run.Repositories = {Repository("project", branch)};
  std::unique_ptr<execution> e = Claim(run);
  ASSERT_NE(e, nullptr);
  // This work returns without calling recordHandoff, so there is no checkpoint and `execute` has
  // to save the interrupted work itself.
  worker_->Work = [&](const Context&, execution& x) -> vorn::Status {
    std::shared_ptr<Git> git = TaskCheckout("work", branch);
    WriteAll(git->Dir + "/work.txt", "half done\n");
    x.repositoryGits["project"] = git;
    return Fail(Error("codex_failed"));
  };
  const vorn::Status result = e->execute(ctx_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "codex_failed");
  EXPECT_EQ(ForgeSubject(branch), std::string("WIP: interrupted board task (") + kRunID + ")");
  const std::vector<Update> events = api_->events(kRunID);
  // The order matters: the "wip" event with the pushed commit comes first, so the server knows
  // where the work lies before the run is reported as failed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, "wip");
  ASSERT_EQ(events[0].Repositories.size(), 1u);
  EXPECT_EQ(events[0].Repositories[0].Commit, ForgeHead(branch));
  EXPECT_EQ(events[1].Kind, "error");
  EXPECT_EQ(events[1].Error, "codex_failed");
  // A plain failure ends the run; no continuation may be queued for it.
  EXPECT_THAT(Bodies("/handoff"), IsEmpty());
}

}  // namespace
}  // namespace vorn::aiworker

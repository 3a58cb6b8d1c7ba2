// The life of one claimed run, against a recording worker API, a fake disk, a FakeClock and a
// recording script runner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using fs::FakeFileSystem;
using testing::FakeRequester;
using testing::FakeResponse;
using testing::FakeScriptRunner;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vorn::testing::IsOk;

// Runs execute and removePlanDirectory against fakes and checks what reaches the server, what
// stays on the disk and what the log says. The fixture's Answer plays the worker API for each
// request, and the tests steer a run by setting profile_, beat_ or the worker's Work hook first.
// Time moves only when a test advances the FakeClock, so the heartbeat can be triggered at an
// exact moment. Afterwards Events reads the updates back from the recorded requests, and HomesGone
// checks that the temporary Git home was removed.
constexpr char kRunID[] = "1a2b3c4d-0000-4000-8000-000000000001";
constexpr char kCheckout[] = "/state/w1/checkout";
constexpr char kProfile[] =
    R"({"author_name":"Task","author_email":"t@example.com","username":"task-user",)"
    R"("token":"GIT-secret","has_token":true})";

// One run on a worker whose server answers the credentials with kProfile (or `profile_`),
// the heartbeat with `beat_` and every event with 200.
class RunExecutionTest : public ::testing::Test {
 protected:
  // The handler captures this and reads profile_, beat_, clock_ and start_ when a request arrives,
  // not during construction. The client refers to auth_ and the worker to client_ and clock_, so
  // worker_ is declared after them.
  RunExecutionTest()
      : auth_([this](const Context&, const SeenRequest& seen) { return Answer(seen); }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    worker_.Output = &log_;
    worker_.Disk = &disk_;
    worker_.Scripts = &scripts_;
    worker_.TempDir = "/tmp";
    scripts_.offerReleaseSources = true;
    // HomesGone lists this directory and takes a failed listing as "not gone", so it has to exist
    // even before a run makes its home.
    disk_.AddDir("tmp");
    disk_.AddFile("state/w1/checkout/README", "x");
  }

  // The heartbeat thread and the thread inside execute both send requests, hence the lock around
  // the shared answers and beats_.
  FakeResponse Answer(const SeenRequest& seen) {
    const std::scoped_lock lock(mu_);
    if (seen.path.ends_with("/credentials")) return profile_;
    if (seen.path.ends_with("/heartbeat")) {
      // Stored as the distance from the fixture's start, so a test can expect a plain 10 s instead
      // of a clock reading.
      beats_.push_back(clock_.MonotonicNow() - start_);
      return beat_;
    }
    return FakeResponse{.status = 200, .body = "{}"};
  }

  execution Run(std::string kind, std::string origin = "https://git.example.com") {
    // The token is a recognisable text, so a test can search the log for it. The default https
    // origin is one that the credentials step accepts together with the token in kProfile.
    return execution(worker_, "codex",
                     Lease{.Run = aiworker::Run{.ID = kRunID,
                                                .Kind = std::move(kind),
                                                .Project = {.Origin = std::move(origin)}},
                           .Token = "LEASE-secret"});
  }

  // The updates the run sent, as parsed JSON objects.
  std::vector<json::Value> Events() const {
    std::vector<json::Value> out;
    for (const SeenRequest& seen : auth_.requests) {
      // Credential and heartbeat requests are recorded in the same list and are skipped here.
      if (!seen.path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      EXPECT_THAT(body, IsOk());
      out.push_back(*body->Find("update"));
    }
    return out;
  }

  // Returns compact JSON, not the bare value: a string keeps its quotes, as in "\"failed\"", and a
  // missing member gives an empty string, so the two can't be confused.
  static std::string Member(const json::Value& update, std::string_view key) {
    const json::Value* member = update.Find(key);
    return member != nullptr ? json::WriteCompact(*member) : "";
  }

  // True when the fake disk has no run Git home left.
  bool HomesGone() const {
    // A home left behind shows up as an entry in tmp, because execute creates its directory there
    // and removes it on the way out.
    Expected<std::vector<fs::DirEntry>> entries = disk_.ReadDir("tmp");
    return entries && entries->empty();
  }

  std::mutex mu_;
  FakeResponse profile_{.status = 200, .body = kProfile};
  FakeResponse beat_{.status = 200, .body = "{}"};
  std::vector<clock::Clock::Duration> beats_;
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  // Reads clock_, so it must be declared after it.
  clock::Clock::MonotonicTime start_ = clock_.MonotonicNow();
  FakeFileSystem disk_;
  FakeScriptRunner scripts_;
  std::ostringstream log_;
  Worker worker_;
};

// Which runs keep their checkout, what reaches the server, and that the sources are released
// and the Git home removed every time.
TEST_F(RunExecutionTest, CheckoutRemovalAndReportByKindAndResult) {
  // The expected error follows from the form of the message: "base_conflict" and "codex_failed"
  // are sent as they are, while "checkout: exit status 128" has spaces and a colon and is replaced
  // by the general code. The released review is a failure without an event.
  const struct {
    const char* kind;
    std::optional<Error> failure;
    bool removed;
    const char* error;  // of the one failure event; null: no event
  } cases[] = {
      {"plan", std::nullopt, true, nullptr},
      {"plan", Error("checkout: exit status 128"), true, "\"worker_operation_failed\""},
      {"review", Error::Wrap("review", errReviewReleased()), true, nullptr},
      {"integrate", std::nullopt, true, nullptr},
      {"integrate", Error("base_conflict"), false, "\"base_conflict\""},
      {"execute", std::nullopt, false, nullptr},
      {"execute", Error("codex_failed"), false, "\"codex_failed\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.failure ? " " + c.failure->message() : " ok"));
    // An earlier row may have removed the checkout, so each row puts it back; otherwise a row that
    // expects it to stay would fail.
    disk_.AddFile("state/w1/checkout/README", "x");
    auth_.requests.clear();
    // A new runner for each row keeps calls() down to the releases of that row alone.
    FakeScriptRunner scripts;
    scripts.offerReleaseSources = true;
    worker_.Scripts = &scripts;
    std::string home;
    // The hook stands in for the work and sets dir, which the removal and both releases use. It
    // runs after the credentials and the home are ready, so it can check them while they exist.
    worker_.Work = [&](const Context&, execution& e) -> Status {
      e.dir = kCheckout;
      home = e.gitHome;
      EXPECT_FALSE(HomesGone());
      EXPECT_TRUE(e.gitAuth.has_value());
      if (c.failure) return Fail(*c.failure);
      return Ok();
    };
    execution run = Run(c.kind);
    const Status result = run.execute(Context::Background());
    EXPECT_EQ(result.has_value(), !c.failure.has_value());
    EXPECT_THAT(home, StartsWith("/tmp/vorn-task-git-"));
    EXPECT_TRUE(HomesGone());
    // The fake disk names paths without the leading slash that kCheckout has; both mean the same
    // directory.
    EXPECT_EQ(!disk_.Lstat("state/w1/checkout").has_value(), c.removed);
    // Released after the work and once more on the way out (a second release does nothing).
    EXPECT_THAT(scripts.calls(), ElementsAre(std::string("ReleaseSources ") + kCheckout,
                                              std::string("ReleaseSources ") + kCheckout));
    const std::vector<json::Value> events = Events();
    if (c.error == nullptr) {
      EXPECT_THAT(events, IsEmpty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Member(events[0], "status"), "\"failed\"");
    EXPECT_EQ(Member(events[0], "error"), c.error);
  }
  EXPECT_THAT(log_.str(), ::testing::Not(HasSubstr("Could not remove")));
}

// With no Work hook set, execute falls back to the built-in work, whose refusal contains spaces.
// The event therefore carries the general code, and the full text moves to the diagnostic. The
// report language is empty because Run sets none for the project.
TEST_F(RunExecutionTest, AFailingWorkIsReportedWithItsWholeText) {
  // The built-in work of this build.
  execution run = Run("plan");
  const Status result = run.execute(Context::Background());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "run kind plan is not available in this build");
  const std::vector<json::Value> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Member(events[0], "kind"), "\"error\"");
  EXPECT_EQ(Member(events[0], "error"), "\"worker_operation_failed\"");
  EXPECT_EQ(Member(events[0], "data"),
            R"({"diagnostic":"run kind plan is not available in this build",)"
            R"("message_code":"worker_failed","report_language":""})");
  EXPECT_TRUE(HomesGone());
}

// The credential origin, and the failures that end a run before its work with no report.
TEST_F(RunExecutionTest, CredentialOriginAndEarlyFailures) {
  // The first row also shows that the host is put into lower case. Both SSH rows use the same
  // origin, so the token alone decides between the placeholder and a refusal.
  const struct {
    const char* name;
    const char* origin;
    FakeResponse profile;
    const char* want_origin;  // null: the run fails before its work
    const char* want_error;
  } cases[] = {
      {"https project", "https://Git.Example.com", {.status = 200, .body = kProfile},
       "https://git.example.com", nullptr},
      {"no origin, no token", "", {.status = 200, .body = R"({"username":""})"},
       "https://git.vorn.invalid", nullptr},
      {"ssh origin, no token", "ssh://git@example.com/x", {.status = 200, .body = "{}"},
       "https://git.vorn.invalid", nullptr},
      {"ssh origin with a token", "ssh://git@example.com/x", {.status = 200, .body = kProfile},
       nullptr, "task Git credentials require an HTTPS origin and valid login"},
      {"credentials refused", "https://git.example.com", {.status = 409, .body = R"({"error":"lease_lost"})"},
       nullptr, "worker API HTTP 409: lease_lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth_.requests.clear();
    profile_ = c.profile;
    std::string origin;
    // The hook records the origin only if the work starts, so an empty origin afterwards proves
    // that the run ended earlier.
    worker_.Work = [&](const Context&, execution& e) -> Status {
      origin = e.gitAuth->Origin();
      return Ok();
    };
    execution run = Run("execute", c.origin);
    const Status result = run.execute(Context::Background());
    if (c.want_origin != nullptr) {
      EXPECT_THAT(result, IsOk());
      EXPECT_EQ(origin, c.want_origin);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_THAT(result.error().message(), HasSubstr(c.want_error));
      EXPECT_EQ(origin, "");
    }
    // Empty in every row for two reasons: a successful run sends no failure event, and a
    // credential failure returns from execute before reportFailure is reached.
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_TRUE(HomesGone());
  }
}

// A work that runs until its context ends, as an agent turn does: ends with a plain
// cancellation around which the run's cause is restored.
Status WaitForTheEnd(const Context& ctx, clock::Clock& clock) {
  // The hour is far longer than the 10 s the clock is moved, so the end of the context is what
  // breaks the loop, not the passing of time.
  while (pause(ctx, clock, std::chrono::hours(1))) {
  }
  return Fail(Error::Wrap("agent turn", ErrCanceled()));
}

TEST_F(RunExecutionTest, ALostLeaseStopsTheRunAtOnceAsInterrupted) {
  // Set before the run's thread starts; a 409 with this code is final, so the first beat ends the
  // run without waiting for the 35 s of lease life.
  beat_ = FakeResponse{.status = 409, .body = R"({"error":"lease_lost"})"};
  worker_.Work = [this](const Context& ctx, execution&) { return WaitForTheEnd(ctx, clock_); };
  execution run = Run("execute");
  Status result;
  // execute blocks until the work ends, so it needs its own thread while this one moves the clock.
  std::thread carried([&] { result = run.execute(Context::Background()); });
  // Advancing before the heartbeat sleeps would be lost on it: its 10 s would start after the
  // jump, and with no further advance the join would hang.
  ASSERT_TRUE(clock_.AwaitWaiters(2));  // the heartbeat and the work
  clock_.Advance(std::chrono::seconds(10));
  carried.join();
  EXPECT_THAT(beats_, ElementsAre(std::chrono::seconds(10)));
  ASSERT_FALSE(result.has_value());
  // The work returned only "agent turn" with a plain cancellation, so this text shows that execute
  // put the heartbeat's cause back.
  EXPECT_THAT(result.error().message(), StartsWith("heartbeat rejected: worker API HTTP 409: lease_lost"));
  const std::vector<json::Value> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Member(events[0], "status"), "\"interrupted\"");
  EXPECT_EQ(Member(events[0], "error"), "\"worker_disconnected\"");
  EXPECT_TRUE(HomesGone());
  // No secret of the run in its log or its events.
  for (const SeenRequest& seen : auth_.requests) {
    if (seen.path.ends_with("/events")) {
      EXPECT_THAT(seen.body, ::testing::Not(HasSubstr("GIT-secret")));
    }
  }
  EXPECT_THAT(log_.str(), HasSubstr("Heartbeat rejected 10s after the last acknowledgement"));
  EXPECT_THAT(log_.str(), ::testing::Not(HasSubstr("LEASE-secret")));
  EXPECT_THAT(log_.str(), ::testing::Not(HasSubstr("GIT-secret")));
}

TEST_F(RunExecutionTest, AStoppingWorkerReportsWorkerStoppedAndARunWithin10sSendsNoHeartbeat) {
  auto [worker_ctx, stop] = Context::Background().WithCancel();
  // The stop comes from inside the work, while the clock stands still. The heartbeat is thus never
  // past its first 10 s pause and sends nothing.
  worker_.Work = [&](const Context& ctx, execution&) {
    stop.Cancel();
    return WaitForTheEnd(ctx, clock_);
  };
  execution run = Run("execute");
  const Status result = run.execute(worker_ctx);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(beats_, IsEmpty());
  const std::vector<json::Value> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Member(events[0], "status"), "\"interrupted\"");
  // Both contexts are done here, and the worker's stop takes precedence over
  // "worker_disconnected".
  EXPECT_EQ(Member(events[0], "error"), "\"worker_stopped\"");
}

// removePlanDirectory asks the runner only when a plain removal lacks permission.
TEST_F(RunExecutionTest, RemovePlanDirectoryFallsBackOnPermissionFailures) {
  // The error code, not the wording, is what makes removePlanDirectory turn to the runner; the
  // last row has another code and must not reach it.
  const Error denied("unlinkat state/w1/checkout/README: permission denied",
                     ErrorCode::kPermissionDenied);
  const struct {
    const char* name;
    Error failure;
    bool offer;
    std::optional<Error> runner_failure;
    bool asked;
    const char* want;  // null: success
  } cases[] = {
      {"permission, runner removes", denied, true, std::nullopt, true, nullptr},
      {"permission, runner fails", denied, true, Error("docker: no such image"), true,
       "unlinkat state/w1/checkout/README: permission denied\ndocker: no such image"},
      {"permission, no runner operation", denied, false, std::nullopt, false,
       "unlinkat state/w1/checkout/README: permission denied"},
      {"other failure", Error("unlinkat: input/output error", ErrorCode::kUnknown), true,
       std::nullopt, false, "unlinkat: input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk_.AddFile("state/w1/checkout/README", "x");
    FakeScriptRunner scripts;
    scripts.offerRemoveDirectory = c.offer;
    scripts.removeDirectoryError = c.runner_failure;
    worker_.Scripts = &scripts;
    // Makes the plain removal fail with the row's error, so that whatever happens next depends on
    // that error's code and on whether the runner offers the operation.
    disk_.FailAt(FakeFileSystem::Operation::kRemove, 1, c.failure);
    const Status removed = worker_.removePlanDirectory(Context::Background(), kCheckout);
    if (c.want == nullptr) {
      EXPECT_THAT(removed, IsOk());
    } else {
      ASSERT_FALSE(removed.has_value());
      // When both attempts fail, the joined message has the disk's error first and the runner's on
      // the next line.
      EXPECT_EQ(removed.error().message(), c.want);
    }
    // Counts calls even in rows that fail anyway, so a runner asked needlessly is noticed.
    EXPECT_EQ(scripts.calls().size(), c.asked ? 1u : 0u);
  }
  // A missing tree is removed already.
  EXPECT_THAT(worker_.removePlanDirectory(Context::Background(), "/state/none"), IsOk());
}

}  // namespace
}  // namespace vorn::aiworker

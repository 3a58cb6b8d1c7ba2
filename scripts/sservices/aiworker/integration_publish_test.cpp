// The publication of an integrate run's work branches and pull requests, with real Git over
// the forge's test server and the fake worker API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/integration.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using net::testing::FakeReply;
using net::testing::FakeRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::IsOk;

constexpr char kRunID[] = "run-integration-publish-1";
constexpr char kBranch[] = "vorn/work-1";
constexpr char kPulls[] = "/api/v1/repos/owner/name/pulls";

class IntegrationPublishTest : public RunGitTest {
 protected:
  void SetUp() override {
    RunGitTest::SetUp();
    if (HasFatalFailure()) return;
    // Git runs for real, through the fixture's launcher; the forge is reached over HTTP.
    git_world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, system_clock_, launcher_, *http_, random_, fake_.in, fake_.out,
                         fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    worker_->World = git_world_.get();
    worker_->Http = http_.get();
    launcher_.before = [this](const process::Command& c) {
      if (std::find(c.args.begin(), c.args.end(), "push") == c.args.end()) return;
      // Another run pushes to the work branch just before this push.
      if (moves_ > 0) {
        --moves_;
        Advance(kBranch, "other" + std::to_string(++moved_));
      }
    };
  }

  // An integrate run of "Greet the user" whose squash made one commit on kBranch of the
  // project, not yet pushed.
  std::unique_ptr<execution> Start(std::optional<ToolContext> tool = std::nullopt) {
    aiworker::Run run;
    run.ID = kRunID;
    run.Kind = "integrate";
    run.TaskID = "task-1";
    run.WorkID = "work-1";
    run.Branch = kBranch;
    run.Tool = std::move(tool);
    run.Integration = TaskIntegration{.TaskID = "task-1", .Title = "Greet the user"};
    std::unique_ptr<execution> exec = Claim(run);
    if (!exec) return nullptr;
    project_ = TaskCheckout("work", kBranch);
    exec->dir = project_->Dir;
    exec->repositoryGits["project"] = project_;
    WorkerRepository entry;
    entry.Alias = "project";
    entry.Origin = server_->Origin();
    entry.Repository = "owner/name";
    entry.Base = "main";
    entry.Path = ".";
    entry.Branch = kBranch;
    entry.BaseSHA = Head();
    entry.Commit = Commit(project_->Dir, "greeting.txt", "hello\n");
    exec->lease.Run->Repositories = {entry};
    return exec;
  }
  WorkerRepository& Project(execution& exec) { return exec.lease.Run->Repositories.front(); }
  std::string Head() { return Sh("git -C " + project_->Dir + " rev-parse HEAD"); }

  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const Update& update : api_->events(kRunID)) out.push_back(update.Kind);
    return out;
  }
  std::size_t PublishCalls() const {
    std::size_t n = 0;
    for (const testing::ApiCall& call : api_->calls()) n += call.target.ends_with("/publish");
    return n;
  }
  std::string PullUrl(int number) const {
    return fmt::format("{}/owner/name/pulls/{}", server_->Origin(), number);
  }
  std::string PullJson(int number, std::string state, std::string body,
                       bool merged = false) const {
    PullRequest pull{.Number = number, .State = std::move(state), .Merged = merged,
                     .URL = PullUrl(number), .Body = std::move(body)};
    return json::WriteCompact(PullRequestJson().Write(pull));
  }
  // The forge opens pull request `number` for kBranch, which then reads back with "old".
  void RoutePulls(int number) {
    server_->Route(std::string(kPulls) + "?state=open&limit=50&page=1&sort=newest",
                   {.body = "[]"});
    server_->Route(kPulls, {.status = 201, .body = PullJson(number, "open", "")});
    server_->Route(fmt::format("{}/{}", kPulls, number),
                   {.body = PullJson(number, "open", "old")});
  }
  std::vector<FakeRequest> ForgeCalls(std::string_view method) const {
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : server_->requests()) {
      if (r.method == method && r.target.starts_with("/api/")) out.push_back(r);
    }
    return out;
  }
  std::string Subjects(const std::string& rev) {
    return Sh("git -C " + bare_ + " log --format=%s " + rev);
  }

  std::unique_ptr<outside::Outside> git_world_;
  std::shared_ptr<Git> project_;
  // The pushes still to be refused by a move of the forge's work branch, and the moves made.
  std::atomic<int> moves_ = 0;
  std::atomic<int> moved_ = 0;
};

// Pushed, proposed with the integration's section, and every pull request's links refreshed.
TEST_F(IntegrationPublishTest, TheSquashIsPushedAndProposed) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  const std::string squash = Project(*exec).Commit;
  RoutePulls(5);
  ASSERT_THAT(exec->publishIntegration(ctx_), IsOk());

  EXPECT_EQ(ForgeHead(kBranch), squash);
  EXPECT_EQ(Project(*exec).PublishedSHA, squash);
  EXPECT_EQ(Project(*exec).PR, 5);
  EXPECT_EQ(Project(*exec).PRURL, PullUrl(5));
  EXPECT_EQ(PublishCalls(), 1u);
  EXPECT_THAT(Kinds(), ElementsAre("pushed", "pushed"));
  const std::vector<FakeRequest> posts = ForgeCalls("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(std::string(*json::Parse(posts[0].body)->Find("body")->IfString()),
              HasSubstr(std::string("<!-- vorn-run:") + kRunID +
                        " -->\n### task-1\nChange set: work-1\nRepository: project\n"
                        "Integrated task: Greet the user\n"));
  const std::vector<FakeRequest> patches = ForgeCalls("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target, std::string(kPulls) + "/5");
  EXPECT_EQ(*json::Parse(patches[0].body),
            json::Value(json::Object{
                {"body", "old" + std::string(kChangeSetLinksMarker) + "- project: " + PullUrl(5) +
                             "\n"}}));
}

// A work branch without a new commit is not pushed; once published it is still proposed, and
// without a push the links are left alone.
TEST_F(IntegrationPublishTest, NoPushForAnEmptyOrPublishedCommit) {
  const struct {
    const char* name;
    bool empty;      // the squash made no commit and nothing was published
    bool proposed;   // a pull request is opened
  } cases[] = {
      {"an empty commit", true, false},
      {"an already published commit", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<execution> exec = Start();
    ASSERT_NE(exec, nullptr);
    if (c.empty) {
      Project(*exec).Commit.clear();
    } else {
      Sh("git -C " + project_->Dir + " push --quiet " + bare_ + " HEAD:refs/heads/" + kBranch);
      Project(*exec).PublishedSHA = Project(*exec).Commit;
    }
    RoutePulls(5);
    const std::size_t publish_calls = PublishCalls();
    const std::size_t events = Kinds().size();
    const std::size_t posts = ForgeCalls("POST").size();
    const std::size_t patches = ForgeCalls("PATCH").size();
    ASSERT_THAT(exec->publishIntegration(ctx_), IsOk());
    EXPECT_EQ(PublishCalls(), publish_calls);
    EXPECT_EQ(ForgeCalls("POST").size(), posts + (c.proposed ? 1 : 0));
    EXPECT_EQ(Kinds().size(), events + (c.proposed ? 1 : 0));
    EXPECT_EQ(ForgeCalls("PATCH").size(), patches);
    EXPECT_EQ(Project(*exec).PR, c.proposed ? 5 : 0);
    Sh("git -C " + bare_ + " update-ref -d refs/heads/" + std::string(kBranch) +
       " 2>/dev/null; rm -rf " + project_->Dir);
  }
}

// A refused push merges the moved work branch in before the next attempt; the third refusal
// ends the publication.
TEST_F(IntegrationPublishTest, RefusedPushesMergeTheMovedBranchAtMostThreeTimes) {
  const struct {
    const char* name;
    int moves;
    bool published;
  } cases[] = {
      {"two refusals then a push", 2, true},
      {"three refusals", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<execution> exec = Start();
    ASSERT_NE(exec, nullptr);
    const std::string squash = Project(*exec).Commit;
    RoutePulls(5);
    const std::size_t logged = Log().size();
    const std::size_t publish_calls = PublishCalls();
    moves_ = c.moves;
    const Status result = exec->publishIntegration(ctx_);
    const std::string log = Log().substr(logged);
    std::size_t merges = 0;
    for (std::size_t at = 0;
         (at = log.find("Push of project was rejected; merging the changed work branch\n",
                        at)) != std::string::npos;
         ++at) {
      ++merges;
    }
    EXPECT_EQ(PublishCalls() - publish_calls, 3u);
    if (c.published) {
      ASSERT_THAT(result, IsOk());
      EXPECT_EQ(merges, 2u);
      EXPECT_EQ(ForgeHead(kBranch), Project(*exec).Commit);
      EXPECT_EQ(Project(*exec).PublishedSHA, Project(*exec).Commit);
      // The squash and both moves of the branch, joined by two merges.
      EXPECT_EQ(Sh("git -C " + bare_ + " merge-base --is-ancestor " + squash + " " + kBranch +
                   " && echo contained"),
                "contained");
      EXPECT_EQ(Sh("git -C " + bare_ + " log --merges --format=%s " + kBranch + " | wc -l"),
                "2");
      EXPECT_EQ(Project(*exec).PR, 5);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_THAT(result.error().message(), ::testing::StartsWith("push project: "));
      EXPECT_EQ(merges, 2u);
      EXPECT_NE(ForgeHead(kBranch), Project(*exec).Commit);
      EXPECT_EQ(Project(*exec).PublishedSHA, "");
      EXPECT_EQ(Project(*exec).PR, 0);
    }
    Sh("git -C " + bare_ + " update-ref -d refs/heads/" + std::string(kBranch) + "; rm -rf " +
       project_->Dir);
  }
}

// A tool run publishes only the sources it was given: a moved work branch ends it at once,
// whether found before the push or by the push's refusal, and nothing is merged.
TEST_F(IntegrationPublishTest, AToolRunsMovedBranchFailsAtOnce) {
  const struct {
    const char* name;
    bool moved_before;  // the branch moved before the publication started
  } cases[] = {
      {"moved before the push", true},
      {"moved during the push", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reviewed = Advance(kBranch, std::string("reviewed-") + c.name[6]);
    std::unique_ptr<execution> exec = Start(ToolContext{.SourceHeads = {{"project", reviewed}}});
    ASSERT_NE(exec, nullptr);
    Sh("git -C " + project_->Dir + " fetch --quiet origin " + kBranch +
       " && git -C " + project_->Dir + " reset --quiet --hard FETCH_HEAD");
    Project(*exec).Commit = Commit(project_->Dir, "tool.txt", "tool\n");
    const std::size_t logged = Log().size();
    if (c.moved_before) {
      Advance(kBranch, std::string("later-") + c.name[6]);
    } else {
      moves_ = 1;
    }
    const std::string forge_head_before_push = c.moved_before ? ForgeHead(kBranch) : "";
    const Status result = exec->publishIntegration(ctx_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "tool_source_changed: project");
    EXPECT_THAT(Log().substr(logged), Not(HasSubstr("was rejected")));
    EXPECT_NE(ForgeHead(kBranch), Project(*exec).Commit);
    if (c.moved_before) {
      EXPECT_EQ(ForgeHead(kBranch), forge_head_before_push);
    }
    EXPECT_EQ(Sh("git -C " + project_->Dir + " log --merges --format=%s | wc -l"), "0");
    Sh("git -C " + bare_ + " update-ref -d refs/heads/" + std::string(kBranch) + "; rm -rf " +
       project_->Dir);
    moves_ = 0;
  }
}

// A pull request that was merged or closed is replaced by a new one, silently.
TEST_F(IntegrationPublishTest, AReplacedPullRequestIsOpenedAnew) {
  for (const bool merged : {true, false}) {
    SCOPED_TRACE(merged ? "merged" : "closed");
    std::unique_ptr<execution> exec = Start();
    ASSERT_NE(exec, nullptr);
    Project(*exec).PR = 3;
    Project(*exec).PRURL = PullUrl(3);
    server_->Route(std::string(kPulls) + "/3",
                   {.body = PullJson(3, merged ? "open" : "closed", "", merged)});
    RoutePulls(6);
    const std::size_t logged = Log().size();
    const std::size_t posts = ForgeCalls("POST").size();
    ASSERT_THAT(exec->publishIntegration(ctx_), IsOk());
    EXPECT_EQ(Project(*exec).PR, 6);
    EXPECT_EQ(Project(*exec).PRURL, PullUrl(6));
    EXPECT_EQ(ForgeCalls("POST").size(), posts + 1);
    EXPECT_THAT(Log().substr(logged), Not(HasSubstr("no longer open")));
    Sh("git -C " + bare_ + " update-ref -d refs/heads/" + std::string(kBranch) + "; rm -rf " +
       project_->Dir);
  }
}

// The worker API's refusal of "publish" is the result, and nothing is pushed.
TEST_F(IntegrationPublishTest, APublishRefusalPushesNothing) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  api_->Script = [](const FakeRequest& r) -> std::optional<FakeReply> {
    if (!r.target.ends_with("/publish")) return std::nullopt;
    return FakeReply{.status = 409, .headers = {{"Content-Type", "application/json"}},
                     .body = R"({"error":"run_not_publishable"})"};
  };
  const Status result = exec->publishIntegration(ctx_);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message(), HasSubstr("run_not_publishable"));
  EXPECT_EQ(Sh("git -C " + bare_ + " rev-parse -q --verify refs/heads/" + std::string(kBranch) +
               " || true"),
            "");
  EXPECT_EQ(Project(*exec).PublishedSHA, "");
  EXPECT_THAT(Kinds(), IsEmpty());
  EXPECT_THAT(ForgeCalls("POST"), IsEmpty());
}

}  // namespace
}  // namespace vorn::aiworker

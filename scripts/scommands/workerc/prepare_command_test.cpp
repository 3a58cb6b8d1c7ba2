/*
 * Tests the prepare command with a lambda in place of the script runner, so no recipe file is
 * needed. A test fills declarations_ and recipe_status_, runs the command, and then looks at what
 * the lambda recorded and at the schedule file. The cases cover a captured schedule, failures
 * while the recipe runs, and refusals before it starts.
 */
#include "scripts/scommands/workerc/prepare_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/base/process_env.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/sservices/scheduler/job.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::workerc {
namespace {

namespace stdfs = std::filesystem;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// An empty stage leaves it to the command to fill one in. "90s" is spelled differently from the
// normalised "1m30s", so the written file shows which form was kept.
scheduler::Job Tick(std::string stage = "") {
  return scheduler::Job{.Name = "tick", .Script = "herd/t.vorn", .Stage = std::move(stage),
                        .Every = "90s"};
}

// The command on the fixture's terminal with a stand-in for run:script that records the line
// and the VORN_STAGE it sees, then hands each of `declarations` to the scheduler's hook.
class PrepareCommandTest : public terminal::testing::TerminalFixture {
 protected:
  void SetUp() override {
    terminal_->SetCommand(
        "worker:orchestrator:prepare",
        std::make_shared<PrepareOrchestratorCommand>(
            [this](const Context& ctx, std::span<const std::string> words) -> Status {
              // Copied, because the span only views words owned by the caller.
              line_.assign(words.begin(), words.end());
              seen_stage_ = terminal::LookupEnv(ctx, "VORN_STAGE");
              for (const scheduler::Definition& declared : declarations_) {
                const scheduler::Prepared prepared = scheduler::Prepare(ctx, declared);
                // Without this check, a command that forgot to install its hook would look like a
                // recipe that declared nothing.
                if (!prepared.handled) return Fail("no preparation hook");
                // Stops at the first refused declaration, as a failing script would, and hands the
                // error back to the command.
                VORN_TRY(prepared.status, "");
              }
              return recipe_status_;
            }));
  }

  Status Prepare(std::vector<std::string> extra = {"--path=prep.vorn", "--stage=prod"}) {
    std::vector<std::string> words{"worker:orchestrator:prepare"};
    words.insert(words.end(), extra.begin(), extra.end());
    return terminal_->RunCommand(ctx_, words);
  }
  std::string schedule() const { return dir_ + "/.vorn-infra/schedule.json"; }

  std::vector<scheduler::Definition> declarations_;
  Status recipe_status_ = Ok();
  std::vector<std::string> line_;
  // Stays empty when the variable is not set, which differs from being set to an empty string.
  std::optional<std::string> seen_stage_;
};

TEST_F(PrepareCommandTest, CapturesTheLastDeclarationWithTheCommandsStage) {
  // One job names the command's stage and the other names none; both must be accepted.
  declarations_ = {scheduler::Definition{.Jobs = {Tick("prod")}},
                   scheduler::Definition{.Jobs = {Tick()}}};
  ASSERT_THAT(Prepare(), IsOk());
  EXPECT_EQ(line_, (std::vector<std::string>{"run:script", "--path=prep.vorn"}));
  EXPECT_EQ(seen_stage_, "prod");
  // The stage is set in the script's context only and must not leak into the process environment.
  EXPECT_EQ(LookupProcessEnv("VORN_STAGE"), std::nullopt);
  // One job and not two: a later declaration replaces the earlier one. The missed, overlap and
  // timeout values were not declared by Tick; they come from the normalised definition.
  EXPECT_EQ(vorn::testing::ReadFile(schedule()),
            R"({"schema":1,"jobs":[{"name":"tick","script":"herd/t.vorn","stage":"prod",)"
            R"("every":"1m30s","missed":"skip","overlap":"skip","timeout":"30m0s"}]})");
  EXPECT_EQ(stdfs::status(schedule()).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(PrepareCommandTest, FailuresWriteNoSchedule) {
  struct Case {
    const char* name;
    std::vector<scheduler::Definition> declarations;
    Status recipe;
    std::string want;
  };
  // The first two fail inside the hook, the first at the stage check and the second when the
  // definition is applied. The third declares nothing and fails in the recipe itself.
  const Case cases[] = {
      {"another stage", {scheduler::Definition{.Jobs = {Tick("staging")}}}, Ok(),
       "prepared schedule crosses stage boundary"},
      {"an invalid definition", {scheduler::Definition{.Schema = 2}}, Ok(),
       "invalid scheduler definition"},
      {"a failing recipe", {}, Fail("line 3: boom"), "line 3: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    declarations_ = c.declarations;
    recipe_status_ = c.recipe;
    EXPECT_THAT(Prepare(), ErrorIs(c.want));
    // The cases share a directory, so this also relies on no earlier case having written the file.
    EXPECT_FALSE(stdfs::exists(schedule()));
  }
}

TEST_F(PrepareCommandTest, RefusesBeforeTheRecipeRuns) {
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  // The arguments are the ones that succeed elsewhere, so only the context can cause this refusal.
  EXPECT_THAT(terminal_->RunCommand(untrusted, std::vector<std::string>{
                                                   "worker:orchestrator:prepare",
                                                   "--path=prep.vorn", "--stage=prod"}),
              ErrorIs("preparation requires trusted CI"));
  // A missing stage, a missing path, a stage with a slash, a stage with a carriage return, and a
  // positional argument.
  const std::vector<std::vector<std::string>> refused = {
      {"--path=prep.vorn"},
      {"--stage=prod"},
      {"--path=prep.vorn", "--stage=a/b"},
      {"--path=prep.vorn", "--stage=a\rb"},
      {"--path=prep.vorn", "--stage=prod", "extra"},
  };
  for (const std::vector<std::string>& words : refused) {
    // The last word is different in each row, so it identifies the failing one.
    SCOPED_TRACE(words.back());
    EXPECT_THAT(Prepare(words), ErrorIs("path and stage are required"));
  }
  // Only the lambda fills line_, so an empty one proves that the recipe was not started by any of
  // the refused runs.
  EXPECT_TRUE(line_.empty());
  EXPECT_FALSE(stdfs::exists(schedule()));
}

}  // namespace
}  // namespace vorn::workerc

#include "scripts/scommands/schedulerc/scheduler_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommands/schedulerc/apply_command.h"
#include "scripts/scommands/schedulerc/register.h"
#include "scripts/sservices/scheduler/job.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::schedulerc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

const std::string kTick = "--definitions=add:job --name=tick --script=herd/t.vorn --every=90s";

class SchedulerCommandTest : public terminal::testing::TerminalFixture {
 protected:
  SchedulerCommandTest() { RegisterCommands(*terminal_, outside_.outside()); }

  Status Scheduler(std::vector<std::string> words) {
    words.insert(words.begin(), "scheduler");
    return RunWords(words);
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(dir_ + "/" + rel); }
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ + "/" + rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }
  json::Value State() const { return *json::Parse(ReadFile(std::string(kStatePath))); }
};

TEST_F(SchedulerCommandTest, RefusesBadCommandLinesBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const Case cases[] = {
      {{}, "--definitions is required (an explicit empty value clears pending jobs)"},
      {{"--check"}, "--definitions is required (an explicit empty value clears pending jobs)"},
      {{"-definitions=x"}, "--definitions is required (an explicit empty value clears pending jobs)"},
      {{"--definitions=", "extra"}, "scheduler accepts no positional arguments"},
      {{"--definitions", "add:job --name=x --script=x.vorn --every=1m", "more"},
       "scheduler accepts no positional arguments"},
      {{"--definitions=cron:job --name=x"}, "scheduler line 1: only add:job is allowed"},
      {{"--definitions=add:job --name=x --script=x.vorn --every=500ms"},
       "job x: every/after must be a fixed duration of at least 1s (for example 5m or 24h)"},
      {{"--definitions=add:job --name=x --script=x.vorn --every=1m", "--check=maybe"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
    const Status status = Scheduler(c.words);
    ASSERT_FALSE(status.has_value());
    if (!c.want.empty()) {
      EXPECT_EQ(status.error().message(), c.want);
    }
    EXPECT_FALSE(Exists(".vorn/scheduler"));
  }
}

TEST_F(SchedulerCommandTest, InstallsTheDefinitionIntoThePrivateStateFile) {
  WriteFile("herd/t.vorn", "");
  ASSERT_THAT(Scheduler({kTick}), IsOk());
  EXPECT_EQ(ReadFile(std::string(kStatePath)),
            R"({
  "schema": 1,
  "definition": {
    "schema": 1,
    "jobs": [
      {
        "name": "tick",
        "script": "herd/t.vorn",
        "every": "1m30s",
        "missed": "skip",
        "overlap": "skip",
        "timeout": "30m0s"
      }
    ]
  },
  "jobs": {
    "tick": {
      "fingerprint": "56e62b913bd6335ed2b861dec3aba00945d4931d256abced2aaaf0bdc2919c5c",
      "activated_at": "2023-11-14T22:13:20Z",
      "next": "2023-11-14T22:14:50Z"
    }
  },
  "runs": []
}
)");
  EXPECT_EQ(Mode(std::string(kStatePath)), 0600u);
  EXPECT_EQ(Mode(std::string(kKeepPath)), 0600u);
  EXPECT_EQ(ReadFile(std::string(kKeepPath)), "");
  EXPECT_TRUE(Exists(std::string(kLockPath)));
  EXPECT_EQ(Mode(std::string(kLockPath)), 0600u);
}

TEST_F(SchedulerCommandTest, UnchangedJobsKeepTheirTimesAndChangedOnesAreActivatedAgain) {
  WriteFile("herd/t.vorn", "");
  WriteFile("herd/d.vorn", "");
  const std::string daily = "\nadd:job --name=daily --script=herd/d.vorn --daily-at=03:17";
  ASSERT_THAT(Scheduler({kTick + daily}), IsOk());
  const std::string first = ReadFile(std::string(kStatePath));

  clock_.Advance(std::chrono::hours(1));
  ASSERT_THAT(Scheduler({kTick + daily}), IsOk());
  EXPECT_EQ(ReadFile(std::string(kStatePath)), first);

  ASSERT_THAT(Scheduler({kTick + " --timeout=10m" + daily}), IsOk());
  const json::Value state = State();
  EXPECT_EQ(state.Find("jobs")->Find("tick")->Find("activated_at")->IfString(),
            "2023-11-14T23:13:20Z");
  EXPECT_EQ(state.Find("jobs")->Find("tick")->Find("next")->IfString(), "2023-11-14T23:14:50Z");
  EXPECT_EQ(state.Find("jobs")->Find("daily")->Find("activated_at")->IfString(),
            "2023-11-14T22:13:20Z");
  EXPECT_EQ(state.Find("jobs")->Find("daily")->Find("next")->IfString(), "2023-11-15T03:17:00Z");
}

TEST_F(SchedulerCommandTest, AnEmptyBlockRemovesTheJobsAndKeepsTheHistory) {
  WriteFile(std::string(kStatePath),
            R"({"schema":1,"jobs":{"old":{"fingerprint":"f"}},)"
            R"("runs":[{"id":"r","status":"succeeded","job":{"name":"old"}}]})");
  ASSERT_THAT(Scheduler({"--definitions="}), IsOk());
  const json::Value state = State();
  EXPECT_EQ(json::WriteCompact(*state.Find("definition")), R"({"schema":1,"jobs":[]})");
  EXPECT_EQ(json::WriteCompact(*state.Find("jobs")), "{}");
  ASSERT_EQ(state.Find("runs")->IfArray()->size(), 1u);
  EXPECT_EQ((*state.Find("runs")->IfArray())[0].Find("id")->IfString(), "r");
}

TEST_F(SchedulerCommandTest, MalformedStateFilesAreRefusedAndLeftAsTheyWere) {
  WriteFile("herd/t.vorn", "");
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {R"({"schema":1,"extra":1})", "invalid persisted scheduler state: json: unknown field \"extra\""},
      {R"({"runs":[{"id":"r","job":{"name":"x","cron":"* * * * *"}}]})",
       "invalid persisted scheduler state: json: unknown field \"cron\""},
      {R"({"schema":"1"})", "invalid persisted scheduler state: json: cannot unmarshal string"},
      {R"({"jobs":{"a":{"next":"tomorrow"}}})", "invalid persisted scheduler state: parsing time"},
      {"{", "invalid persisted scheduler state: "},
      {"", "invalid persisted scheduler state: "},
      {"{} {}", "invalid trailing scheduler state data"},
      {"{}x", "invalid trailing scheduler state data"},
      {R"({"schema":2})", "unsupported scheduler state schema"},
      {R"({"schema":0})", "unsupported scheduler state schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(std::string(kStatePath), c.content);
    const Status status = Scheduler({kTick});
    ASSERT_FALSE(status.has_value());
    EXPECT_THAT(status.error().message(), StartsWith(c.want));
    EXPECT_EQ(status.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(ReadFile(std::string(kStatePath)), c.content);
  }
  // An empty object is the empty state; white space may follow it.
  WriteFile(std::string(kStatePath), "{}\n \t\r\n");
  EXPECT_THAT(Scheduler({kTick}), IsOk());
  EXPECT_EQ(*State().Find("schema")->AsInt64(), 1);
}

TEST_F(SchedulerCommandTest, CheckValidatesTheScriptsAndWritesNothing) {
  const std::string backup =
      "--definitions=add:job --name=backup --script=herd/backup.vorn --daily-at=03:17";
  const Status missing = Scheduler({"--check", backup});
  EXPECT_THAT(missing, ErrorContains("job backup: project script is unavailable: "));
  EXPECT_THAT(missing, ErrorContains("no such file or directory"));
  WriteFile("herd/backup.vorn", "# nightly\n");
  EXPECT_THAT(Scheduler({"--check", backup}), IsOk());
  EXPECT_FALSE(Exists(".vorn"));
  // Without --check the scripts are checked before anything is written.
  EXPECT_THAT(Scheduler({backup + "\nadd:job --name=after --script=herd/none.vorn --every=1h"}),
              ErrorContains("job after: project script is unavailable: "));
  EXPECT_FALSE(Exists(".vorn"));
}

TEST_F(SchedulerCommandTest, ScriptsOutsideTheWorkingDirectoryAreUnavailable) {
  const vorn::testing::ScopedTempDir outside("vorn-scheduler-outside");
  vorn::testing::WriteFile(outside.path() + "/x.vorn", "");
  std::filesystem::create_directories(dir_ + "/herd");
  std::filesystem::create_symlink(outside.path() + "/x.vorn", dir_ + "/herd/x.vorn");
  EXPECT_THAT(
      Scheduler({"--check", "--definitions=add:job --name=x --script=herd/x.vorn --every=1h"}),
      ErrorContains("job x: project script is unavailable: path \"herd/x.vorn\" must be within "
                    "the current working directory"));
}

TEST_F(SchedulerCommandTest, ABusyLockFailsAfterFiveSecondsOfTheClock) {
  WriteFile("herd/t.vorn", "");
  ASSERT_THAT(Scheduler({kTick}), IsOk());
  const std::string before = ReadFile(std::string(kStatePath));
  const Expected<std::unique_ptr<fs::FileLock>> held =
      disk_->TryLockFile(dir_.substr(1) + "/" + std::string(kLockPath), 0600);
  ASSERT_THAT(held, IsOk());
  const auto start = clock_.MonotonicNow();
  EXPECT_THAT(Scheduler({kTick + " --timeout=1m"}), ErrorIs("lock is busy"));
  EXPECT_GE(clock_.MonotonicNow() - start, std::chrono::seconds(5));
  EXPECT_LT(clock_.MonotonicNow() - start, std::chrono::seconds(6));
  EXPECT_EQ(ReadFile(std::string(kStatePath)), before);
}

TEST_F(SchedulerCommandTest, UntrustedContextsAreRefusedBeforeAnythingIsRead) {
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  const std::vector<std::string> line = {"scheduler", kTick};
  EXPECT_THAT(terminal_->RunCommand(untrusted, line),
              ErrorIs("scheduler requires the trusted project provisioning context"));
  EXPECT_FALSE(Exists(".vorn"));
}

TEST_F(SchedulerCommandTest, APreparationHookTakesTheDefinitionInsteadOfTheStateFile) {
  WriteFile("herd/a.vorn", "");
  WriteFile("herd/b.vorn", "");
  std::vector<scheduler::Definition> seen;
  const Context prepared =
      scheduler::WithPreparation(ctx_, [&seen](const scheduler::Definition& d) -> Status {
        seen.push_back(d);
        return seen.size() == 1 ? Ok() : FailInvalid("staged twice");
      });
  const std::vector<std::string> line = {
      "scheduler",
      "--definitions=add:job --name=b --script=herd/b.vorn --every=90s\n"
      "add:job --name=a --script=herd/a.vorn --daily-at=15:17,03:17"};
  ASSERT_THAT(terminal_->RunCommand(prepared, line), IsOk());
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].Jobs.size(), 2u);
  EXPECT_EQ(seen[0].Jobs[0].Name, "a");
  EXPECT_EQ(seen[0].Jobs[0].DailyAt, (std::vector<std::string>{"03:17", "15:17"}));
  EXPECT_EQ(seen[0].Jobs[1].Every, "1m30s");
  EXPECT_THAT(terminal_->RunCommand(prepared, line), ErrorIs("staged twice"));
  EXPECT_FALSE(Exists(".vorn"));
}

TEST_F(SchedulerCommandTest, ApplyTakesNoWords) {
  terminal_->SetCommand("apply", std::make_shared<ApplyCommand>(scheduler::Definition{}, clock_));
  EXPECT_THAT(RunWords({"apply", "now"}), ErrorIs("apply accepts no arguments"));
  EXPECT_THAT(RunWords({"apply"}), IsOk());
  EXPECT_EQ(*State().Find("schema")->AsInt64(), 1);
}

TEST_F(SchedulerCommandTest, HelpShowsTheHelpLinesAndTheRules) {
  const std::string doc = terminal_->FindCommand("scheduler")->Doc();
  EXPECT_THAT(doc, StartsWith("\nCommand: scheduler\nDescription: Declare project-local jobs "
                              "using every, at, after or daily-at\n\nFlags:\n"));
  EXPECT_THAT(doc, HasSubstr("validate declarations and script paths without saving (bool)\n"));
  EXPECT_THAT(doc, HasSubstr("declaration-only add:job subterminal (string)\n\n"
                             "Only add:job is accepted inside --definitions. Job options:\n"));
  EXPECT_THAT(doc, ::testing::EndsWith(
                       "execution must be provided by the project orchestrator's sandbox.\n"));
  EXPECT_THAT(doc, ::testing::Not(HasSubstr("validate only")));
}

}  // namespace
}  // namespace vorn::schedulerc

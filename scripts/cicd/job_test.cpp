/*
 * Checks how a claimed job is read from JSON: the contract's bytes survive unchanged, a missing or
 * null contract leaves no trace, and a contract with an unusable stage is refused. Each test goes
 * through Job::UnmarshalJSON alone, so the field tables are covered only by way of it.
 */
#include "scripts/cicd/job.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::cicd {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

TEST(JobUnmarshal, KeepsTheContractBytesAsReceived) {
  const std::string contract =
      R"({"branch":"main","orchestrator":"o","operation":"rollback","package_only":true,)"
      R"("schema":1,"stage":"prod","commit":"c", "scripts":{"prepare":"p.vorn"},"x":"\u003c"})";
  Expected<Job> job = Job::UnmarshalJSON(
      R"({"id":"r","Commit":"c","lease":"l","timeout_seconds":60,"stage":{"stage":"s"},)"
      R"("pipeline":{"test":{"id":"t","path":"t.vorn"}},"infrastructure": )" + contract + "}");
  ASSERT_THAT(job, IsOk());
  EXPECT_EQ(job->Manifest, contract);
  EXPECT_EQ(job->Commit, "c");
  EXPECT_EQ(job->Timeout, 60);
  EXPECT_EQ(job->Stage.text, R"({"stage":"s"})");
  ASSERT_TRUE(job->Pipeline.Test.has_value());
  EXPECT_EQ(job->Pipeline.Test->path, "t.vorn");
  ASSERT_TRUE(job->Infrastructure.has_value());
  EXPECT_EQ(job->Infrastructure->Orchestrator, "o");
  EXPECT_TRUE(job->Infrastructure->PackageOnly);
  EXPECT_EQ(job->Infrastructure->Scripts.Prepare, "p.vorn");
}

TEST(JobUnmarshal, WithoutAContractThereIsNoManifest) {
  for (const char* text : {R"({"id":"r"})", R"({"id":"r","infrastructure":null})"}) {
    SCOPED_TRACE(text);
    Expected<Job> job = Job::UnmarshalJSON(text);
    ASSERT_THAT(job, IsOk());
    EXPECT_FALSE(job->Infrastructure.has_value());
    EXPECT_TRUE(job->Manifest.empty());
  }
}

TEST(JobUnmarshal, RefusesAContractWithoutAUsableStage) {
  // These are JSON spellings: the third reaches the parser as a\\b and decodes to a\b, and the
  // last three decode to NUL, CR and LF.
  for (const char* stage : {"", "a/b", "a\\\\b", "a\\u0000b", "a\\rb", "a\\nb"}) {
    SCOPED_TRACE(stage);
    EXPECT_THAT(
        Job::UnmarshalJSON(std::string(R"({"infrastructure":{"stage":")") + stage + "\"}}"),
        ErrorIs("invalid infrastructure stage"));
  }
  EXPECT_FALSE(Job::UnmarshalJSON(R"({"infrastructure":[]})").has_value());
  EXPECT_FALSE(Job::UnmarshalJSON("[").has_value());
}

}  // namespace
}  // namespace vorn::cicd

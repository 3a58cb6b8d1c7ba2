/*
 * Checks Worker::script and Worker::pipelineScript on a checkout built on disk, with a small shell
 * script as the program they start. That script prints its arguments one a line, so the output
 * shows the exact command line, and creates a mark file, so a missing mark proves that a refusal
 * came before any child ran. The fixture is built anew for each test, so no mark is left over from
 * another.
 */
#include "scripts/cicd/worker.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripts/cicd/errors.h"
#include "scripts/cicd/real_world_test.h"
#include "scripts/sservices/projectscript/script.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

constexpr std::string_view kLabel = "vorn.ci.run=0123456789abcdef0123456789abcdef";

// A checkout DIR with a declared script herd/fix.vorn taking one argument "name", a test
// script ci/test.vorn, and a fake program standing for this one that prints its arguments,
// one a line, and leaves a mark that it ran.
class WorkerScriptTest : public ::testing::Test {
 protected:
  WorkerScriptTest() : worker_(world_.outside()) {
    vorn::testing::WriteFile(dir() + "/ci/test.vorn", "echo test\n");
    vorn::testing::WriteFile(dir() + "/herd/fix.vorn", "echo fix\n");
    vorn::testing::WriteFile(
        dir() + "/herd/project.json",
        R"({"ci":{"scripts":[{"arguments":[{"name":"name","label":"Name","type":"string"}],)"
        R"("id":"fix","label":"Fix","path":"herd/fix.vorn"}]}})");
    vorn::testing::WriteFile(temp_.path() + "/outside/away.vorn", "echo away\n");
    // The link lies inside the checkout but leads to a sibling directory. The text of
    // "away/away.vorn" is therefore valid, and only resolving it shows that the script is outside.
    stdfs::create_directory_symlink(temp_.path() + "/outside", dir() + "/away");
    vorn::testing::WriteFile(program(),
                             "#!/bin/sh\nprintf '%s\\n' \"$@\"\n: >\"" + mark() + "\"\n");
    ::chmod(program().c_str(), 0755);
    worker_.Vorn = program();
  }

  std::string dir() const { return temp_.path() + "/checkout"; }
  std::string program() const { return temp_.path() + "/fake-vorn"; }
  std::string mark() const { return temp_.path() + "/ran"; }

  // The argument, id, label and path repeat the declaration in herd/project.json, which Verify
  // compares against. A change to one side needs the same change on the other. Only the value is
  // free.
  static projectscript::Script Fix(std::string value) {
    return projectscript::Script{
        .arguments = {{.name = "name", .label = "Name", .type = "string"}},
        .values = {{"name", std::move(value)}},
        .id = "fix",
        .label = "Fix",
        .path = "herd/fix.vorn",
        .execution = "once"};
  }

  // Members are built in this order and destroyed in reverse. The worker keeps a pointer to the
  // outside world taken from world_, so world_ has to come before it.
  testing::RealWorld world_;
  const vorn::testing::ScopedTempDir temp_;
  const testing::FakeDocker docker_;
  Worker worker_;
};

TEST_F(WorkerScriptTest, RefusesPathsWithoutRunningAnything) {
  struct Case {
    std::string path;
    std::string output;
    std::string error;
  };
  const std::string invalid(kInvalidScriptPathOutput);
  const std::string invalid_error(kErrInvalidScriptPath);
  // The first ten rows fail on the text alone: "ci//test.vorn" and "ci/./test.vorn" name a file
  // that exists, yet are refused because they are not clean. The last two pass that check and fail
  // later, one when it is resolved, the other when its target is compared with the checkout.
  const Case cases[] = {
      {"", invalid, invalid_error},
      {"../test.vorn", invalid, invalid_error},
      {"..", invalid, invalid_error},
      {"/ci/test.vorn", invalid, invalid_error},
      {"-ci.vorn", invalid, invalid_error},
      {"ci//test.vorn", invalid, invalid_error},
      {"ci/./test.vorn", invalid, invalid_error},
      {"ci/test.sh", invalid, invalid_error},
      {"ci\\test.vorn", invalid, invalid_error},
      {"ci/te\nst.vorn", invalid, invalid_error},
      {"ci/missing.vorn", std::string(kScriptMissingOutput),
       "lstat " + dir() + "/ci/missing.vorn: no such file or directory"},
      {"away/away.vorn", std::string(kScriptOutsideOutput), std::string(kErrScriptOutside)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome out =
        worker_.script(Context::Background(), dir(), kLabel, c.path, "", {});
    EXPECT_EQ(out.output, c.output);
    EXPECT_THAT(out.status, ErrorIs(c.error));
  }
  // Nothing removes the mark between rows, so this one check covers them all.
  EXPECT_FALSE(stdfs::exists(mark()));
}

TEST_F(WorkerScriptTest, RunsTheScriptThroughTheProgram) {
  const Outcome out = worker_.script(Context::Background(), dir(), kLabel, "ci/test.vorn", "", {});
  EXPECT_THAT(out.status, IsOk());
  EXPECT_EQ(out.output, "run:script\n--path=ci/test.vorn\n");
}

TEST_F(WorkerScriptTest, PipelineScriptRunsADeclaredScriptWithItsValuesHidden) {
  const projectscript::Script fix = Fix("hunter2-value");
  const Outcome out =
      worker_.pipelineScript(Context::Background(), dir(), kLabel, "", &fix, "", {});
  EXPECT_THAT(out.status, IsOk());
  // The path argument is empty because a declared script brings its own. The secret is empty too,
  // so the redaction comes from the declared values; the name of the argument stays readable.
  EXPECT_EQ(out.output, "run:script\n--path=herd/fix.vorn\n--\n--name=[REDACTED]\n");
}

// Only the label differs from the declaration, so a matching id and path are not enough to be
// accepted.
TEST_F(WorkerScriptTest, PipelineScriptRefusesAnUndeclaredScript) {
  projectscript::Script other = Fix("x");
  other.label = "Another label";
  const Outcome out =
      worker_.pipelineScript(Context::Background(), dir(), kLabel, "", &other, "", {});
  EXPECT_EQ(out.output, kInvalidDeclaredOutput);
  EXPECT_THAT(out.status, ErrorIs("script is not declared in deployed project"));
  EXPECT_FALSE(stdfs::exists(mark()));
}

// A null declaration hands the call to script, so the output has no "--" and equals that of the
// direct call.
TEST_F(WorkerScriptTest, PipelineScriptWithoutADeclarationIsThePathForm) {
  const Outcome out =
      worker_.pipelineScript(Context::Background(), dir(), kLabel, "ci/test.vorn", nullptr, "", {});
  EXPECT_THAT(out.status, IsOk());
  EXPECT_EQ(out.output, "run:script\n--path=ci/test.vorn\n");
}

}  // namespace
}  // namespace vorn::cicd

/*
 * Drives the registry through recipe lines run on real runtimes, with the commands, the closing
 * and the written files all taking part. The fixture gives every top runtime the same registry, as
 * in a run where modules and the project register side by side. The tests register first, then
 * close through RunImplementations or implement:close, and look at files only after waiting for
 * the generator.
 */
#include "scripts/scommands/genc/commands/implement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

class ImplementTest : public RecipeProjectTest {
 protected:
  // Snapshot runtimes hold the registry and the registry holds them. Releasing the entries breaks
  // that circle for tests whose implementations never ran.
  void TearDown() override {
    registry_->Release();
    gen_->Save();
  }

  // A top runtime sharing the test's registry: the project's, or a confined module's.
  std::shared_ptr<Runtime> Top(bool module) {
    const Runtime::Env env = Env();
    auto rt = module ? Runtime::NewModuleRuntime(env, model_, root_ + "/m/gen/helpers",
                                                 root_ + "/m/gen/templates", {}, {})
                     : Runtime::NewRuntime(env, model_);
    EXPECT_THAT(rt, IsOk());
    if (!rt) return nullptr;
    (*rt)->UseImplementRegistry(registry_);
    return *rt;
  }
  std::shared_ptr<ImplementRegistry> registry_ = std::make_shared<ImplementRegistry>();
};

// Both bodies write api.txt, so the content "project" shows which of them ran. The overwrite comes
// from another runtime than the registration, and they meet only through the shared registry.
TEST_F(ImplementTest, ProjectOverwriteOfAModuleImplementationRunsAlone) {
  auto module = Top(true);
  auto project = Top(false);
  ASSERT_THAT(Lines(*module, "implement --name=api --body='gen:force --body=module --out=api.txt'"),
              IsOk());
  ASSERT_THAT(Lines(*project,
                    "implement:overwrite --name=api --body='gen:force --body=project --out=api.txt'"),
              IsOk());
  ASSERT_THAT(project->RunImplementations(ctx_), IsOk());
  EXPECT_TRUE(gen_->Wait().empty());
  EXPECT_EQ(Read("app/api.txt"), "project");
  // Closed now: the end of a run has nothing more to run.
  EXPECT_TRUE(registry_->Closed());
  // A direct second Run of the registry would fail as already closed. RunImplementations has to
  // treat a closed registry as success.
  EXPECT_THAT(project->RunImplementations(ctx_), IsOk());
  module->Close();
  project->Close();
}

// b is registered before a, and each fails for its own reason: a has no body or template, b has no
// --out. The failure of a must still fill the first line.
TEST_F(ImplementTest, FailuresJoinInNameOrder) {
  auto project = Top(false);
  ASSERT_THAT(Lines(*project, "implement --name=b --body='gen:force --body=x'\n"
                              "implement --name=a --body='gen:once --out=y'\n"),
              IsOk());
  const Status got = project->RunImplementations(ctx_);
  ASSERT_FALSE(got);
  const std::string message = got.error().message();
  const std::size_t line_end = message.find('\n');
  // Asserted, not just expected, because the two substr calls below split the message at this
  // position.
  ASSERT_NE(line_end, std::string::npos) << message;
  EXPECT_THAT(message.substr(0, line_end), HasSubstr("exactly one of --tmpl and --body"));
  EXPECT_THAT(message.substr(line_end + 1), HasSubstr("--out is required"));
  // A single line feed means two failures of one line each, with none at the end.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  project->Close();
}

// All cases share one registry, so each uses a name of its own. In the last two, the first line
// succeeds and the second is the one refused; the first overwrite of "two" passes although nothing
// is registered under that name.
TEST_F(ImplementTest, RegistrationRefusals) {
  auto project = Top(false);
  struct Case {
    std::string lines;
    std::string want;
  } cases[] = {
      {"implement --name=' ' --body=x", "--name is required"},
      {"implement --name=x --body=' '", "--body is required"},
      {"implement --name=one --body=x\nimplement --name=one --body=y",
       "implement --name \"one\": already registered"},
      {"implement:overwrite --name=two --body=x\nimplement:overwrite --name=two --body=y",
       "implement:overwrite --name \"two\": already overwritten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_THAT(Lines(*project, c.lines), ErrorContains(c.want));
  }
  project->Close();
}

// One stray overwrite stops everything: "real" is properly registered, yet its file must not
// appear.
TEST_F(ImplementTest, AnOverwriteOfANameNeverRegisteredFailsAtClosingAndNothingRuns) {
  auto project = Top(false);
  ASSERT_THAT(Lines(*project, "implement --name=real --body='gen:force --body=ran --out=r.txt'\n"
                              "implement:overwrite --name=ghost --body='gen:force --body=g --out=g.txt'"),
              IsOk());
  EXPECT_THAT(Lines(*project, "implement:close"),
              ErrorContains("implement:overwrite --name \"ghost\": no implementation registered "
                            "to overwrite"));
  // The failed closing above has closed the registry for good, so the second attempt meets a
  // different error and later registrations are refused.
  EXPECT_THAT(Lines(*project, "implement:close"),
              ErrorContains("implementation registry is already closed"));
  EXPECT_THAT(Lines(*project, "implement --name=late --body=x"),
              ErrorContains("implement --name \"late\": registration is closed"));
  EXPECT_THAT(project->RunImplementations(ctx_), IsOk());
  EXPECT_TRUE(gen_->Wait().empty());
  // Checked after RunImplementations as well, so the end of the run does not pick up the entries
  // left over from the failed closing.
  EXPECT_FALSE(stdfs::exists(root_ + "/app/r.txt"));
  project->Close();
}

}  // namespace
}  // namespace vorn::commands

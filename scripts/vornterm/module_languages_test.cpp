/*
 * Checks the language resolver with hand-written discovery and loading functions, so no real
 * module or model is read. The functions record what they were given or return chosen errors,
 * while the project root is still resolved on the real disk from a temporary working directory.
 * Together the tests cover the order of the sources, the empty case, and how an error from each of
 * the three steps reaches the caller.
 */
#include "scripts/vornterm/module_languages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::vornterm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::ScopedTempDir;

namespace fs = std::filesystem;
using terminal::testing::RealDiskContext;

// Follows one run from the working directory to the languages, checking what each service receives
// on the way.
TEST(ModuleSupportedLanguages, LoadsTheModulesModelScriptsInOrder) {
  const ScopedTempDir project("vorn-languages");
  const Context ctx = terminal::WithWorkingDirectory(RealDiskContext(), project.path());
  std::string discovered_root;
  int discovered_jobs = 0;
  std::vector<ModelSource> loaded;
  const ModuleLanguageServices services{
      .discover =
          [&](const Context&, const std::string& root, int jobs) {
            discovered_root = root;
            discovered_jobs = jobs;
            // The directories are deliberately out of alphabetical order, so sorting the modules
            // would fail the test, and the one without scripts sits between two that have some.
            return Expected<std::vector<ModuleModelScripts>>(std::vector<ModuleModelScripts>{
                {.Dir = "/m/b", .ModelScripts = {"/m/b/one.vorn", "/m/b/two.vorn"}},
                {.Dir = "/m/empty", .ModelScripts = {}},
                {.Dir = "/m/a", .ModelScripts = {"/m/a/model.vorn"}},
            });
          },
      .supported_languages =
          [&](const Context&, std::span<const ModelSource> sources) {
            // Copies the sources, since the span only views a list that is local to the resolver.
            loaded.assign(sources.begin(), sources.end());
            return Expected<std::vector<std::string>>(std::vector<std::string>{"en", "de"});
          },
  };
  EXPECT_THAT(ModuleSupportedLanguages(ctx, services), HasValue(ElementsAre("en", "de")));
  // The resolved root is compared in canonical form, because a temporary directory may be reached
  // through a symbolic link.
  EXPECT_EQ(discovered_root, fs::canonical(project.path()).string());
  EXPECT_EQ(discovered_jobs, 4);
  // Two scripts, none and one flatten to three sources, each paired with its own module's
  // directory; /m/empty leaves no trace.
  EXPECT_THAT(loaded, ElementsAre(ModelSource{"/m/b", "/m/b/one.vorn"},
                                  ModelSource{"/m/b", "/m/b/two.vorn"},
                                  ModelSource{"/m/a", "/m/a/model.vorn"}));
}

TEST(ModuleSupportedLanguages, NoModulesLoadAnEmptySnapshot) {
  const ScopedTempDir project("vorn-no-modules");
  const Context ctx = terminal::WithWorkingDirectory(RealDiskContext(), project.path());
  // Starts without a value, so a loader that is never called can be told from one called with zero
  // sources.
  std::optional<size_t> loaded;
  const ModuleLanguageServices services{
      .discover = [](const Context&, const std::string&,
                     int) { return Expected<std::vector<ModuleModelScripts>>(); },
      .supported_languages =
          [&](const Context&, std::span<const ModelSource> sources) {
            loaded = sources.size();
            return Expected<std::vector<std::string>>();
          },
  };
  EXPECT_THAT(ModuleSupportedLanguages(ctx, services), HasValue(IsEmpty()));
  // Fails if the resolver returns early on an empty module list instead of calling the loader.
  EXPECT_EQ(loaded, 0u);
}

// Each case breaks one service and leaves the other working, so the expected text shows which step
// failed and whether a prefix was added.
TEST(ModuleSupportedLanguages, Failures) {
  const ScopedTempDir project("vorn-failures");
  const Error discover_error("manifest broken");
  const Error load_error("model broken");
  const auto discover_ok = [](const Context&, const std::string&, int) {
    return Expected<std::vector<ModuleModelScripts>>();
  };
  const auto discover_fails = [&](const Context&, const std::string&,
                                  int) -> Expected<std::vector<ModuleModelScripts>> {
    return Fail(discover_error);
  };
  const auto load_ok = [](const Context&, std::span<const ModelSource>) {
    return Expected<std::vector<std::string>>();
  };
  const auto load_fails = [&](const Context&,
                              std::span<const ModelSource>) -> Expected<std::vector<std::string>> {
    return Fail(load_error);
  };
  struct Case {
    const char* name;
    ModuleLanguageServices services;
    std::string want;
    // Points at one of the error objects above, which outlive the table.
    const Error* cause;
  } cases[] = {
      {"discovery",
       {discover_fails, load_ok},
       "discover modules for translations: manifest broken",
       &discover_error},
      {"model loading", {discover_ok, load_fails}, "model broken", &load_error},
  };
  const Context ctx = terminal::WithWorkingDirectory(RealDiskContext(), project.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ModuleSupportedLanguages(ctx, c.services);
    // Stops the test if the call succeeded, so the error is read below only when there is one.
    ASSERT_THAT(result, ErrorIs(c.want));
    // The cause must still be recognised, even in the discovery case, where wrapping has changed
    // the message.
    EXPECT_TRUE(result.error().Is(*c.cause));
  }
  // A project root that cannot be resolved is returned as it is, before any discovery.
  bool discovered = false;
  // This directory is never created, so resolving "." against it fails.
  const Context missing =
      terminal::WithWorkingDirectory(RealDiskContext(), project.path() + "/missing");
  // The expected message comes from the resolver itself, which keeps the test free of the exact
  // wording.
  const auto want_root_error = ResolveProjectRoot(missing);
  ASSERT_FALSE(want_root_error.has_value());
  const auto result =
      ModuleSupportedLanguages(missing, {[&](const Context&, const std::string&, int) {
                                           discovered = true;
                                           return Expected<std::vector<ModuleModelScripts>>();
                                         },
                                         load_ok});
  EXPECT_THAT(result, ErrorIs(want_root_error.error().message()));
  // Still false only if the failed root ended the run before the discovery function was called.
  EXPECT_FALSE(discovered);
}

}  // namespace
}  // namespace vorn::vornterm

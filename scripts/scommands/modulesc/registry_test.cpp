/*
 * Writes small manifests below the fixture's directory, runs Discover or ReadPulls on them and
 * compares the resulting registry or the error text. Modules are declared blank, skipped, or
 * resolved through a workspace file wherever Discover runs, so no test gets as far as fetching
 * from the addresses in the manifests. The last test needs no project at all and exercises a
 * Registry built directly.
 */
#include "scripts/scommands/modulesc/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/modulesc/options.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::modulesc {
namespace {

// The process's real outside world: Git runs for real.
const outside::Outside& World() { return terminal::testing::RealOutside(); }

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::IsOk;
using vorn::testing::W;

// Manifest() gives the absolute path that error messages print, while WriteManifest takes the path
// below dir_, so both must go on naming the same file.
class RegistryTest : public terminal::testing::TerminalFixture {
 protected:
  std::string Manifest() const { return dir_ + "/herd/_modules.vorn"; }
  void WriteManifest(std::string_view text) const { WriteFile("herd/_modules.vorn", text); }
  // A module directory at the default place with its manifest.
  void WriteModule(const std::string& alias, std::string_view manifest) const {
    // A blank module accepts no source to fetch from, so a test has to put its files in place
    // before calling Discover.
    WriteFile(".vorn/modules/" + alias + "/_module_main.vorn", manifest);
  }
};

// Two refusals are kept apart here. "run:lock" and "terminal" are turned away by untrusted mode,
// whereas "module:model" is on the list of allowed commands and still fails as unknown, because
// the terminal of the project manifest never gets the commands of a module manifest.
TEST_F(RegistryTest, ReadPullsCollectsTheDeclarationsOnly) {
  // An empty want without a want_error means success with no declarations, as for the manifest
  // that holds only a comment. When want_error is set, want is not looked at.
  struct Case {
    std::string manifest;
    std::vector<PullSpec> want;
    std::string want_error;  // after "MANIFEST:"; empty: success
  } cases[] = {
      {"# none\n", {}},
      {"pull --name=lib --from=https://h/lib.git --tag=v1\n"
       "pull --type=blank --name=a.b_c-9\n"
       "pull -name lib2 -from u -commit abc\n",
       {{.Type = "git", .Name = "lib", .From = "https://h/lib.git", .Tag = "v1"},
        {.Type = "blank", .Name = "a.b_c-9"},
        {.Type = "git", .Name = "lib2", .From = "u", .Commit = "abc"}}},
      // The declaration context runs the allowed built-ins, and refuses the others.
      {"flow:if --test=eq --left=a --right=a --then=<<EOF\npull --name=x --from=u "
       "--branch=main\nEOF\n",
       {{.Type = "git", .Name = "x", .From = "u", .Branch = "main"}}},
      {"run:lock --path=l --body=x\n",
       {},
       "1: command \"run:lock\" is not allowed in untrusted mode"},
      {"terminal\n", {}, "1: command \"terminal\" is not allowed in untrusted mode"},
      {"module:model --path=x\n", {}, "1: Unknown command: module:model"},
      {"pull --type=svn --name=x\n", {}, "1: unsupported pull type \"svn\""},
      {"pull --name=.x --from=u\n", {}, "1: invalid --name \".x\""},
      {"pull --name=x/y --from=u\n", {}, "1: invalid --name \"x/y\""},
      {"pull --type=blank\n", {}, "1: invalid --name \"\""},
      {"pull --name=x\n", {}, "1: --from is required"},
      {"pull --name=x --from=u --branch=b --commit=c\n",
       {},
       "1: only one of --tag, --branch, and --commit may be used"},
      {"pull --type=blank --name=x --branch=b --commit=c\n",
       {},
       "1: only one of --tag, --branch, and --commit may be used"},
      {"pull --type=blank --name=x --commit=c\n",
       {},
       "1: --type=blank does not accept --from, --tag, --branch, or --commit"},
      {"pull --type=blank --name=x\n\npull --name=x --from=u\n",
       {},
       "3: module \"x\" is declared more than once"},
  };
  // Many cases declare the same alias "x". That works because each ReadPulls call starts without
  // earlier declarations, so only a repeat within one manifest counts as a duplicate.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    WriteManifest(c.manifest);
    const auto got = ReadPulls(ctx_, World(), dir_);
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(Manifest() + ":" + c.want_error));
      continue;
    }
    EXPECT_THAT(got, HasValue(c.want));
  }
}

TEST_F(RegistryTest, ReadPullsWithoutAManifestOrARefusedPath) {
  // Not even the herd directory exists yet, which counts as no declarations and not as an error.
  EXPECT_THAT(ReadPulls(ctx_, World(), dir_), HasValue(IsEmpty()));
  // The link gets an existing target, so the refusal below can only come from the link itself.
  std::filesystem::create_directories(dir_ + "/elsewhere");
  std::filesystem::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/linked");
  EXPECT_THAT(ReadPulls(ctx_, World(), dir_ + "/linked"),
              ErrorIs("application path \"" + dir_ + "/linked\" must not be a symlink"));
  // Discover puts "modules manifest: " before the same refusal that ReadPulls returns bare.
  EXPECT_THAT(
      Discover(ctx_, World(), dir_ + "/linked", 4),
      ErrorIs("modules manifest: application path \"" + dir_ + "/linked\" must not be a symlink"));
}

// "b" is declared before "a" so that declaration order differs from alphabetical order, and a
// registry that sorted its modules would fail.
TEST_F(RegistryTest, ModulesLoadInDeclarationOrderWithTheirScripts) {
  WriteManifest("pull --type=blank --name=b\npull --type=blank --name=a\n");
  WriteModule("b",
              "module:model --path=two.vorn\nmodule:generate --path=gen.vorn\n"
              "module:model --path=sub/../one.vorn\nmodule:translations --path=t.vorn\n"
              "files:copy --from=files --to=app --replace=a=>b --replace=c=>d "
              "--ignore-dirs=x,y --force\n");
  // Registering a script checks its file status, so each one must exist before Discover runs.
  // Neither "sub" nor "files" is created: "sub/../one.vorn" is reduced to "one.vorn" by its text
  // alone, and files:copy only records its request.
  for (const char* file : {"two.vorn", "one.vorn", "gen.vorn", "t.vorn"}) {
    WriteFile(std::string(".vorn/modules/b/") + file, "");
  }
  WriteModule("a", "module:model --path=m.vorn\n");
  WriteFile(".vorn/modules/a/m.vorn", "");
  const auto registry = Discover(ctx_, World(), dir_, 2);
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  const std::string b = dir_ + "/.vorn/modules/b";
  const std::string a = dir_ + "/.vorn/modules/a";
  // This has to be an ASSERT, since the lines after it index into Modules.
  ASSERT_EQ((*registry)->Modules.size(), 2u);
  const Module& first = *(*registry)->Modules[0];
  EXPECT_EQ(first.Name, "b");
  EXPECT_EQ(first.Dir, b);
  EXPECT_THAT(first.GenerateScripts, ElementsAre(b + "/gen.vorn"));
  EXPECT_THAT(first.TranslationScripts, ElementsAre(b + "/t.vorn"));
  // A repeated --replace adds one element each time, while a single --ignore-dirs is split at its
  // commas.
  EXPECT_THAT(first.Copies, ElementsAre(CopySpec{.From = "files",
                                                 .To = "app",
                                                 .Replace = {"a=>b", "c=>d"},
                                                 .IgnoreDirs = {"x", "y"},
                                                 .Force = true}));
  // "two.vorn" comes before "one.vorn" because it was registered first, although a generate
  // command stands between them in the manifest.
  EXPECT_THAT((*registry)->ModelScripts(),
              ElementsAre(b + "/two.vorn", b + "/one.vorn", a + "/m.vorn"));
  EXPECT_THAT((*registry)->ModelSources(), ElementsAre(modelinclude::Source{b, b + "/two.vorn"},
                                                       modelinclude::Source{b, b + "/one.vorn"},
                                                       modelinclude::Source{a, a + "/m.vorn"}));
}

// The module directory exists but has no manifest. The same project therefore passes when only
// fetched and fails once the manifests are to be run, which shows that the flag alone makes the
// difference.
TEST_F(RegistryTest, FetchOnlyLeavesTheModulesUnloaded) {
  WriteManifest("pull --type=blank --name=shop\n");
  std::filesystem::create_directories(dir_ + "/.vorn/modules/shop");
  const auto fetched = Discover(WithFetchOnly(ctx_, true), World(), dir_, 4);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_THAT((*fetched)->Modules, IsEmpty());
  EXPECT_THAT((*fetched)->pulls(), ElementsAre(PullSpec{.Type = "blank", .Name = "shop"}));
  EXPECT_THAT(Discover(WithFetchOnly(ctx_, false), World(), dir_, 4),
              ErrorIs("module \"shop\": required script _module_main.vorn: stat " + dir_ +
                      "/.vorn/modules/shop/_module_main.vorn: no such file or directory"));
}

// Module "b" would fail with a different message, about its required script, so an error naming
// "a" proves that the discovery ended there.
TEST_F(RegistryTest, AFailingModuleManifestStopsTheDiscovery) {
  WriteManifest("pull --type=blank --name=a\npull --type=blank --name=b\n");
  WriteModule("a", "module:model --path=gone.vorn\n");
  std::filesystem::create_directories(dir_ + "/.vorn/modules/b");  // no manifest: never read
  const std::string a = dir_ + "/.vorn/modules/a";
  EXPECT_THAT(Discover(ctx_, World(), dir_, 4),
              ErrorIs("module \"a\" manifest: " + a + "/_module_main.vorn:1: stat " + a +
                      "/gone.vorn: no such file or directory"));
  // The command pull belongs to the project manifest only, so a module cannot declare further
  // modules.
  WriteModule("a", "pull --name=x --from=u\n");
  EXPECT_THAT(Discover(ctx_, World(), dir_, 4), ErrorIs("module \"a\" manifest: " + a +
                                               "/_module_main.vorn:1: Unknown command: pull"));
}

TEST_F(RegistryTest, SkippedAliasesAndJobs) {
  // No manifest: nothing checked.
  EXPECT_THAT(Discover(ctx_, World(), dir_, 4, W({"../x"})), IsOk());
  // The job count is checked even though this project has no manifest yet.
  EXPECT_THAT(Discover(ctx_, World(), dir_, 0), ErrorIs("module jobs must be greater than zero"));
  WriteManifest("pull --name=lib --from=https://h/lib.git\npull --type=blank --name=shop\n");
  // An empty manifest is enough for a module to load; it just has to be there.
  WriteModule("shop", "");
  // The skipped module is removed before the workspace file, which would refuse its entry.
  WriteFile("ws.json", R"({"version":1,"projects":{"p":"."},"modules":{"lib":"../x"}})");
  const Context ctx = WithWorkspace(ctx_, dir_ + "/ws.json");
  const auto registry = Discover(ctx, World(), dir_, 4, W({"lib"}));
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  EXPECT_THAT((*registry)->pulls(), ElementsAre(PullSpec{.Type = "blank", .Name = "shop"}));
  // One malformed alias fails the whole call, even next to the valid "lib".
  EXPECT_THAT(Discover(ctx, World(), dir_, 4, W({"lib", "a/b"})),
              ErrorIs("invalid skipped module alias"));
  // Without the skip the entry for "lib" is applied, and "../x" leads out of the directory that
  // holds ws.json, so the call ends before any fetch.
  EXPECT_THAT(Discover(ctx, World(), dir_, 4),
              ErrorIs("module \"lib\": path \"../x\" escapes the workspace"));
}

TEST_F(RegistryTest, TheWorkspaceResolvesModulesInPlace) {
  // The project is reached through a link; the workspace names its real directory.
  WriteFile("ws/app/herd/_modules.vorn", "pull --name=shop --from=https://h/shop.git\n");
  WriteFile("ws/mods/shop/_module_main.vorn", "module:model --path=m.vorn\n");
  WriteFile("ws/mods/shop/m.vorn", "");
  WriteFile("ws/ws.json",
            R"({"version":1,"projects":{"app":"app"},"modules":{"shop":"mods/shop"}})");
  std::filesystem::create_directory_symlink(dir_ + "/ws", dir_ + "/via");
  // Nothing exists at the default place for "shop" and the frozen flag is set, so success means
  // the workspace directory was used as it stands.
  const Context ctx =
      WithWorkspace(WithOptions(ctx_, Options{.Frozen = true}), dir_ + "/ws/ws.json");
  const auto registry = Discover(ctx, World(), dir_ + "/via/app", 4);
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  const std::string shop = dir_ + "/ws/mods/shop";
  EXPECT_THAT((*registry)->ModelSources(),
              ElementsAre(modelinclude::Source{shop, shop + "/m.vorn"}));
  // The resolved directory is spelled through "ws", not through the link "via" by which the root
  // was given.
  EXPECT_EQ((*registry)->pulls().at(0).resolvedDir, shop);
}

TEST(RegistryWarnings, ConcurrentWarningsDoNotMix) {
  std::ostringstream out;
  // The path "/p" need not exist, as constructing a registry and warning through it do not look at
  // the project.
  Registry registry("/p", 4, Options{}, World(), out);
  {
    // The jthreads join when this block ends, so the stream is read only after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&registry] {
        for (int i = 0; i < 50; ++i) registry.Warn("module \"m\": warning: a whole line\n");
      });
    }
  }
  std::istringstream lines(out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line, "module \"m\": warning: a whole line");
  }
  // Four threads with 50 warnings each make 200 lines; a lower count would mean lost warnings even
  // if each remaining line were whole.
  EXPECT_EQ(count, 200);
  EXPECT_EQ(registry.ModulesDir(), "/p/.vorn/modules");
  EXPECT_EQ(Registry("/p", 4, Options{.Dir = "/m"}, World(), out).ModulesDir(), "/m");
}

}  // namespace
}  // namespace vorn::modulesc

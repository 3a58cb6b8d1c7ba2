/*
 * Runs modules:sync through a terminal and calls Sync directly, comparing exact error texts. No
 * case needs a network: a pull from "u" is refused for its URL, and blank or frozen modules are
 * looked up in directories that the tests create or leave out. Which error comes back shows how
 * far discovery got.
 */
#include "scripts/scommands/modulesc/sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/scommands/modulesc/register.h"
#include "testing/expected_matchers.h"

namespace vorn::modulesc {
namespace {

// The process's real outside world: Git runs for real.
const outside::Outside& World() { return terminal::testing::RealOutside(); }

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Registers the module commands on the fixture's terminal, so that a test can run a whole command
// line.
class SyncTest : public terminal::testing::TerminalFixture {
 protected:
  SyncTest() { RegisterCommands(*terminal_, World()); }
};

TEST_F(SyncTest, TheCommandSyncsTheWorkingDirectory) {
  // The pull of lib from "u" serves as a probe: success with --skip=lib shows that a skipped alias
  // is never fetched. Skipping only lib leaves gone to fail on its missing directory, and skipping
  // both succeeds.
  struct Case {
    std::string manifest;  // "" for none
    std::vector<std::string> line;
    std::string want_error;  // empty: success
  } cases[] = {
      {"", {"modules:sync"}, ""},
      {"", {"modules:sync", "x"}, "modules:sync accepts no arguments"},
      {"", {"modules:sync", "--skip=a", "--", "x"}, "modules:sync accepts no arguments"},
      {"pull --type=blank --name=shop\n", {"modules:sync"}, ""},
      {"pull --name=lib --from=u\npull --type=blank --name=shop\n",
       {"modules:sync", "--skip=lib"},
       ""},
      {"pull --name=lib --from=u\npull --type=blank --name=gone\n",
       {"modules:sync", "--skip=gone,lib"},
       ""},
      {"pull --name=lib --from=u\npull --type=blank --name=shop\n",
       {"modules:sync"},
       "module \"lib\": repository URL \"u\" is not allowed: use https://, ssh:// or "
       "user@host:path"},
      {"pull --name=lib --from=u\npull --type=blank --name=gone\n",
       {"modules:sync", "--skip=lib"},
       "module \"gone\": blank module directory \".vorn/modules/gone\" does not exist"},
  };
  // An empty script is enough for shop to load. It lies outside herd, so the removal in the loop
  // leaves it in place for each case.
  WriteFile(".vorn/modules/shop/_module_main.vorn", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest + ::testing::PrintToString(c.line));
    // Drops the module list of the previous case, so that a case with an empty manifest runs with
    // no herd directory.
    std::filesystem::remove_all(dir_ + "/herd");
    if (!c.manifest.empty()) WriteFile("herd/_modules.vorn", c.manifest);
    const Status got = RunWords(c.line);
    if (c.want_error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
    }
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(SyncTest, SyncAppliesItsOwnOptions) {
  WriteFile("herd/_modules.vorn", "pull --name=lib --from=u\n");
  // The request's options replace those of the context.
  const Context frozen = WithOptions(ctx_, Options{.Frozen = true});
  // Only the context is frozen here. Reaching the URL check proves that the request's unfrozen
  // default won; otherwise the error would be the frozen one below.
  EXPECT_THAT(Sync(frozen, World(), SyncRequest{.Root = dir_}),
              ErrorIs("module \"lib\": repository URL \"u\" is not allowed: use https://, ssh:// "
                      "or user@host:path"));
  const SyncRequest elsewhere{.Root = dir_, .Dir = dir_ + "/mods", .Frozen = true};
  EXPECT_THAT(
      Sync(ctx_, World(), elsewhere),
      ErrorIs("module \"lib\": frozen module directory \".vorn/modules/lib\" does not exist"));
  // The directory now satisfies the frozen check but is empty, so the manifest step is the next
  // one that can fail.
  std::filesystem::create_directories(dir_ + "/mods/lib");
  // Fetch-only stops before the module's manifest, which does not exist.
  SyncRequest fetch_only = elsewhere;
  fetch_only.FetchOnly = true;
  EXPECT_THAT(Sync(ctx_, World(), fetch_only), IsOk());
  EXPECT_THAT(Sync(ctx_, World(), elsewhere),
              ErrorIs("module \"lib\": required script _module_main.vorn: stat " + dir_ +
                      "/mods/lib/_module_main.vorn: no such file or directory"));
}

}  // namespace
}  // namespace vorn::modulesc

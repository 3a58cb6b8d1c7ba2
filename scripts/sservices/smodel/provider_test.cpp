// Loads of projects made in temporary directories: the limits of model file inclusion, module
// sources, the version file, and the provider's life (stored once, retried after a failure).

#include "scripts/sservices/smodel/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/gosem/strings.h"
#include "scripts/sservices/smodel/model_load.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::smodel {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Reduces a model to its role names in stored order. As the test model files mostly just add
// roles, this list shows which files ran and in what order.
std::vector<std::string> RoleNames(const appdef::Model& model) {
  std::vector<std::string> names;
  for (const auto& role : model.Roles.All) names.push_back(role.Name.SnakeCase);
  return names;
}

// A comment line that makes a file `size` bytes long with `text` (ending in a line feed)
// before it.
std::string Padded(std::string text, std::size_t size) {
  // The 2 stands for the "#" and the final line feed. With an empty text and size 10 the pad is 8,
  // giving "#", eight "x" and a line feed. The size must be at least text.size() + 2, as the
  // subtraction is unsigned and would wrap around.
  const std::size_t pad = size - text.size() - 2;
  return text + "#" + std::string(pad, 'x') + "\n";
}

// Gives each test its own project tree under root_ and a second tree under mod_ that plays the
// module repository. Tests write model files, call Load, then compare either the role names or the
// text from ErrorOf.
class LoadTest : public ::testing::Test {
 protected:
  // Writes what a project needs apart from herd/_model.vorn. That file is left to each test, and
  // one test relies on the herd directory being absent.
  void SetUp() override {
    Write("go.mod", "module example.com/shop\n");
    Write("version", "1.2.3\n");
  }
  void Write(const std::string& rel, std::string_view content) {
    vorn::testing::WriteFile(root_ + "/" + rel, content);
  }
  // A failed ASSERT here ends only this helper and marks the test as failed; the calling test goes
  // on running.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + rel).c_str()), 0);
  }
  // The working directory decides which project is loaded, so the context must carry root_ and not
  // the directory the test binary was started in.
  Context Ctx() const {
    return terminal::WithWorkingDirectory(terminal::testing::RealDiskContext(), root_);
  }
  // Goes through LoadSnapshotSources and so through a fresh provider on every call. A test can
  // therefore rewrite its files and load again without meeting a stored model; tests of the stored
  // model use a Provider of their own.
  Expected<appdef::Model> Load(std::vector<modelinclude::Source> sources = {}) {
    return LoadSnapshotSources(Ctx(), sources);
  }
  // The load's error with the project's path written "$ROOT" (and a second tree's "$MOD").
  std::string ErrorOf(const Expected<appdef::Model>& model) const {
    // An unexpected success yields this marker, so the comparison fails with readable text and
    // error() is not called on a result that holds a model.
    if (model) return "(loaded)";
    return gosem::ReplaceAll(gosem::ReplaceAll(model.error().message(), root_, "$ROOT"), mod_,
                             "$MOD");
  }

  // The directories are declared before root_ and mod_ because members are initialised in
  // declaration order and the two paths are read from them.
  vorn::testing::ScopedTempDir dir_{"vorn-smodel"};
  vorn::testing::ScopedTempDir mod_dir_{"vorn-smodel-mod"};
  const std::string root_ = dir_.path();
  const std::string mod_ = mod_dir_.path();
};

// Builds a chain in which each file includes the next. With 21 files it is _model.vorn plus n1 to
// n20, and only the deepest one adds a role, so finding that role proves the whole chain ran.
TEST_F(LoadTest, TwentyOneNestedFilesRunAndATwentySecondIsTooMany) {
  for (const int files : {21, 22}) {
    SCOPED_TRACE(files);
    Write("herd/_model.vorn", "include:model --path=n1.vorn\n");
    for (int i = 1; i < files; ++i) {
      // For files = 21, n19 includes n20 and n20 gets the role line. For files = 22, n20 is
      // overwritten with an include of n21, and the role line moves to n21.
      const std::string next = i + 1 < files ? "include:model --path=n" + std::to_string(i + 1) +
                                                   ".vorn\n"
                                             : "role:add --name=deepest\n";
      Write("herd/n" + std::to_string(i) + ".vorn", next);
    }
    const Expected<appdef::Model> model = Load();
    if (files == 21) {
      ASSERT_THAT(model, IsOk());
      EXPECT_THAT(RoleNames(*model), ::testing::ElementsAre("deepest"));
    } else {
      EXPECT_EQ(ErrorOf(model), "$ROOT/herd/n20.vorn:1: model imports too large");
    }
  }
}

// Counts files that lie side by side, where the test above counts nesting. They are empty, so the
// size limits play no part.
TEST_F(LoadTest, TheFortyFirstFileOfOneRootIsTooMany) {
  for (int i = 0; i < 20; ++i) {
    Write("herd/a/f" + std::to_string(10 + i) + ".vorn", "");
    Write("herd/b/f" + std::to_string(10 + i) + ".vorn", "");
  }
  Write("herd/_model.vorn", "include:model --path=a/*.vorn\ninclude:model --path=b/*.vorn\n");
  EXPECT_EQ(ErrorOf(Load()), "$ROOT/herd/_model.vorn:2: model imports too large");
  // Forty files in all, the project's own included, load.
  std::filesystem::remove(root_ + "/herd/b/f29.vorn");
  EXPECT_THAT(Load(), IsOk());
}

// Checks both size limits at the exact byte and one byte above. The two failures have different
// messages: a single file over its limit is an invalid model file, while a sum over the total is
// too many imports.
TEST_F(LoadTest, FileAndTotalSizeLimits) {
  Write("herd/_model.vorn", "include:model --path=big.vorn\n");
  Write("herd/big.vorn", Padded("role:add --name=big\n", kMaxModelFileBytes));
  EXPECT_THAT(Load(), IsOk());
  Write("herd/big.vorn", Padded("role:add --name=big\n", kMaxModelFileBytes + 1));
  EXPECT_EQ(ErrorOf(Load()), "$ROOT/herd/_model.vorn:1: invalid model file: $ROOT/herd/big.vorn");

  // Exactly 2 MiB together: three files at the file limit and one that makes up the rest.
  const std::string top = "include:model --path=parts/*.vorn\n";
  Write("herd/_model.vorn", top);
  std::filesystem::remove(root_ + "/herd/big.vorn");
  for (const std::string name : {"p1", "p2", "p3"}) {
    // These files hold only a comment line, so they use up bytes without adding a role.
    Write("herd/parts/" + name + ".vorn", Padded("", kMaxModelFileBytes));
  }
  // The including file counts towards the total as well, so its own length is subtracted along
  // with the three full parts.
  const std::size_t rest = kMaxModelBytes - 3 * kMaxModelFileBytes - top.size();
  Write("herd/parts/p4.vorn", Padded("role:add --name=last\n", rest));
  const Expected<appdef::Model> exact = Load();
  ASSERT_THAT(exact, IsOk());
  EXPECT_THAT(RoleNames(*exact), ::testing::ElementsAre("last"));
  // The extra byte has to break the total and not the limit of one file, so rest + 1 must stay
  // within kMaxModelFileBytes for the expected message to hold.
  Write("herd/parts/p4.vorn", Padded("role:add --name=last\n", rest + 1));
  EXPECT_EQ(ErrorOf(Load()), "$ROOT/herd/_model.vorn:1: model imports too large");
}

// The target of both links is a valid model file, so the link itself is the only reason for a
// refusal.
TEST_F(LoadTest, SymbolicLinksAreNeverFollowed) {
  Write("real/m.vorn", "role:add --name=linked\n");
  // Found by a pattern, a link is refused before it is read.
  Write("herd/_model.vorn", "include:model --path=parts/*.vorn\n");
  // symlink() does not create parent directories, so herd/parts must exist before the link is
  // placed in it.
  std::filesystem::create_directories(root_ + "/herd/parts");
  Link(root_ + "/real/m.vorn", "herd/parts/m.vorn");
  EXPECT_EQ(ErrorOf(Load()), "$ROOT/herd/_model.vorn:1: model include symlink: herd/parts/m.vorn");

  // A module file below a linked directory names that directory.
  Write("herd/_model.vorn", "");
  // Here the file itself is a regular one and the link sits in the middle of its path, so checking
  // just the last path element would not catch it.
  Link(root_ + "/real", "linked");
  EXPECT_EQ(ErrorOf(Load({{.Root = root_, .Path = "linked/m.vorn"}})),
            "load module model \"linked/m.vorn\": model symlink: $ROOT/linked");
}

// Covers the order of module sources and project file, the record that sources of one root share,
// and the errors a source can cause before the project file has its turn.
TEST_F(LoadTest, ModuleSources) {
  vorn::testing::WriteFile(mod_ + "/go.mod", "module example.com/mod\n");
  vorn::testing::WriteFile(mod_ + "/model.vorn",
                           "role:add --name=module_role\ninclude:model --path=common.vorn\n");
  vorn::testing::WriteFile(mod_ + "/other.vorn", "include:model --path=common.vorn\n");
  vorn::testing::WriteFile(mod_ + "/common.vorn", "role:add --name=common\n");
  vorn::testing::WriteFile(mod_ + "/bad.vorn", "\nbogus --x\n");
  Write("herd/_model.vorn", "role:add --name=project\n");

  // Two sources of one root share its record: the common file runs once.
  const Expected<appdef::Model> shared =
      Load({{.Root = mod_, .Path = "model.vorn"}, {.Root = mod_, .Path = mod_ + "/other.vorn"}});
  // The first source is given relative to its root and the second as an absolute path inside it;
  // both are accepted. "common" appears once although both files include it, and "project" comes
  // last because sources run before the project's model.
  ASSERT_THAT(shared, IsOk());
  EXPECT_THAT(RoleNames(*shared), ::testing::ElementsAre("module_role", "common", "project"));

  const struct {
    std::string name;
    modelinclude::Source source;
    std::string want;
  } cases[] = {
      {"relative root", {.Root = "mod", .Path = "model.vorn"},
       "load module model \"model.vorn\": registered model root must be absolute"},
      {"linked root", {.Root = root_ + "/modlink", .Path = "model.vorn"},
       "load module model \"model.vorn\": invalid or symlink model root: $ROOT/modlink"},
      {"failing script", {.Root = mod_, .Path = "bad.vorn"},
       "load module model \"bad.vorn\": $MOD/bad.vorn:2: Unknown command: bogus"},
      {"outside the root", {.Root = root_ + "/herd", .Path = mod_ + "/model.vorn"},
       "load module model \"$MOD/model.vorn\": model path escapes repository"},
  };
  // The table above holds only path strings, so the link need not exist until the loop loads the
  // "linked root" case.
  Link(mod_, "modlink");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(Load({c.source})), c.want);
  }
}

TEST_F(LoadTest, TheProjectModelFileIsOptionalOnlyWithSources) {
  vorn::testing::WriteFile(mod_ + "/model.vorn", "role:add --name=module_role\n");
  // The message names herd and not _model.vorn because the directory itself does not exist yet.
  EXPECT_EQ(ErrorOf(Load()), "lstat $ROOT/herd: no such file or directory");
  const Expected<appdef::Model> modules_only = Load({{.Root = mod_, .Path = "model.vorn"}});
  ASSERT_THAT(modules_only, IsOk());
  EXPECT_THAT(RoleNames(*modules_only), ::testing::ElementsAre("module_role"));
  // A missing file that a line of the project's model reaches is no missing project file.
  Write("herd/_model.vorn", "run:script --path=@/herd/none.vorn\n");
  EXPECT_EQ(ErrorOf(Load({{.Root = mod_, .Path = "model.vorn"}})),
            "$ROOT/herd/_model.vorn:1: model script not found: @/herd/none.vorn");
}

TEST_F(LoadTest, VersionFile) {
  Write("herd/_model.vorn", "");
  // Blanks, tabs and line feeds around the version are dropped, so the model gets "2.0.1".
  Write("version", " \t2.0.1 \n");
  const Expected<appdef::Model> model = Load();
  ASSERT_THAT(model, IsOk());
  EXPECT_EQ(model->AppDef.Version, "2.0.1");
  // A file of white space alone is trimmed to nothing and reported as empty, which differs from
  // the open error for an absent file below.
  Write("version", " \n\t");
  EXPECT_EQ(ErrorOf(Load()), "project version file \"$ROOT/version\" is empty");
  std::filesystem::remove(root_ + "/version");
  EXPECT_EQ(ErrorOf(Load()),
            "read project version file \"$ROOT/version\": open $ROOT/version: no such file or "
            "directory");
}

// Shows how the two statements resolve paths: include:model starts at the directory of the file
// holding the line, so sub/inner.vorn is found under herd, while run:script starts at the project
// root. They also differ on a pattern without a match: the include accepts it, the script run
// fails.
TEST_F(LoadTest, IncludeStatements) {
  Write("herd/sub/x.vorn", "role:add --name=x\n");
  Write("herd/sub/inner.vorn", "run:script --path=@/herd/sub/x.vorn\n");
  const struct {
    std::string model;
    std::string want;  // error, or the roles joined by ","
  } cases[] = {
      {"include:model --path=sub/nothing*.vorn\n", ""},
      {"include:model --path=sub/inner.vorn\n", "x"},
      {"run:script --path=herd/sub/x.vorn --cwd=.\n", "x"},
      {"run:script --path=herd/sub/x.vorn --cwd=herd\n",
       "$ROOT/herd/_model.vorn:1: unsupported model script cwd"},
      {"run:script --path=herd/none*.vorn\n",
       "$ROOT/herd/_model.vorn:1: model script not found: herd/none*.vorn"},
      {"include:model\n", "$ROOT/herd/_model.vorn:1: include:model requires a source file"},
      {"include:model --path=../../x.vorn\n",
       "$ROOT/herd/_model.vorn:1: invalid model include path"},
      {"include:model --path=sub/a**.vorn\n",
       "$ROOT/herd/_model.vorn:1: ** must occupy an entire path segment"},
      {"\n\ninclude:model --path=sub/bad.vorn\n", "$ROOT/herd/sub/bad.vorn:1: Unknown command: help"},
  };
  Write("herd/sub/bad.vorn", "help\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Write("herd/_model.vorn", c.model);
    const Expected<appdef::Model> model = Load();
    // The outcome picks what is compared with want. A case that loads when it should fail compares
    // its roles with an error text, and the reverse, so a wrong outcome shows up without a
    // separate flag in the table.
    if (model) {
      std::string roles;
      for (const std::string& name : RoleNames(*model)) roles += (roles.empty() ? "" : ",") + name;
      EXPECT_EQ(roles, c.want);
    } else {
      EXPECT_EQ(ErrorOf(model), c.want);
    }
  }
}

TEST_F(LoadTest, ACancelledContextStopsBeforeTheNextLine) {
  // The model is valid, so cancellation is the only thing that can make this load fail.
  Write("herd/_model.vorn", "role:add --name=never\n");
  auto [ctx, cancel] = Ctx().WithCancel();
  cancel.Cancel();
  Provider provider;
  EXPECT_THAT(provider.Get(ctx), ErrorIs("context canceled"));
  EXPECT_FALSE(provider.Initialized());
}

TEST_F(LoadTest, GetStoresTheFirstSuccessfulLoad) {
  Write("herd/_model.vorn", "role:add --name=first\n");
  Provider provider;
  // The path is absolute and has no root, and it names the same file the project load reaches by
  // itself. A second run would try to add the role again.
  ASSERT_THAT(provider.AddScript(root_ + "/herd/_model.vorn"), IsOk());
  // The module script is the project's file itself: it runs once.
  const Expected<appdef::Model> first = provider.Get(Ctx());
  ASSERT_THAT(first, IsOk());
  EXPECT_THAT(RoleNames(*first), ::testing::ElementsAre("first"));
  EXPECT_TRUE(provider.Initialized());

  // Nothing is read again, and no source may join.
  const std::string moved = root_ + ".moved";
  // With the project moved away, a second Get that touched the disk would fail.
  std::filesystem::rename(root_, moved);
  const Expected<appdef::Model> second = provider.Get(Ctx());
  // The directory is moved back before the ASSERT, since a failing ASSERT leaves the test at once
  // and the tree would stay under the other name.
  std::filesystem::rename(moved, root_);
  ASSERT_THAT(second, IsOk());
  EXPECT_THAT(RoleNames(*second), ::testing::ElementsAre("first"));
  EXPECT_THAT(provider.AddScript("x.vorn"), ErrorIs("model is already initialized"));
}

TEST_F(LoadTest, AFailedGetStoresNothingAndMayBeRetried) {
  Write("herd/_model.vorn", "role:add --name=ok\nbogus\n");
  Provider provider;
  EXPECT_EQ(ErrorOf(provider.Get(Ctx())), "$ROOT/herd/_model.vorn:2: Unknown command: bogus");
  EXPECT_FALSE(provider.Initialized());
  EXPECT_TRUE(provider.Model().Roles.All.empty());
  // A source may still join because the failed load left the provider uninitialised. The script is
  // registered before its file is written, so AddScript does not need the file to exist.
  ASSERT_THAT(provider.AddScript(root_ + "/herd/extra.vorn"), IsOk());
  Write("herd/extra.vorn", "role:add --name=extra\n");
  Write("herd/_model.vorn", "role:add --name=ok\n");
  const Expected<appdef::Model> model = provider.Get(Ctx());
  ASSERT_THAT(model, IsOk());
  EXPECT_THAT(RoleNames(*model), ::testing::ElementsAre("extra", "ok"));
}

TEST(ProviderTest, TwoThreadsLoadOnce) {
  // The fake disk records the files read, which lets the test count loads instead of inferring
  // them from equal results.
  fs::FakeFileSystem disk("/");
  disk.AddFile("p/go.mod", "module p\n");
  disk.AddFile("p/version", "1.0.0\n");
  disk.AddFile("p/herd/_model.vorn", "role:add --name=once\n");
  const Context ctx = terminal::WithWorkingDirectory(
      terminal::WithFileSystem(Context::Background(), disk), "/p");
  Provider provider;
  Expected<appdef::Model> results[2];
  // Each thread writes its own array element, and the results are read only after both joins, so
  // the test itself needs no lock.
  std::thread a([&] { results[0] = provider.Get(ctx); });
  std::thread b([&] { results[1] = provider.Get(ctx); });
  a.join();
  b.join();
  for (const auto& result : results) {
    ASSERT_THAT(result, IsOk());
    EXPECT_THAT(RoleNames(*result), ::testing::ElementsAre("once"));
  }
  const std::vector<std::string> read = disk.files_read();
  // One read of each file means that whichever Get came second waited for the lock and then
  // returned the stored model.
  EXPECT_EQ(std::count(read.begin(), read.end(), "p/herd/_model.vorn"), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), "p/version"), 1);
}

// The directory has neither go.mod nor a version file, and the context gets no project directory:
// Load needs just the path and sets version 0.0.1 itself.
TEST(ProviderTest, LoadRunsOneFileWithItsOwnVersion) {
  vorn::testing::ScopedTempDir dir("vorn-smodel-one");
  vorn::testing::WriteFile(dir.path() + "/one.vorn", "role:add --name=solo\n");
  Provider provider;
  ASSERT_THAT(provider.Load(terminal::testing::RealDiskContext(), dir.path() + "/one.vorn"),
              IsOk());
  EXPECT_TRUE(provider.Initialized());
  const appdef::Model model = provider.Model();
  EXPECT_EQ(model.AppDef.Version, "0.0.1");
  EXPECT_THAT(RoleNames(model), ::testing::ElementsAre("solo"));
}

}  // namespace
}  // namespace vorn::smodel

/*
 * Runs module file copies on a real temporary directory and checks the template rendering they
 * rest on. A test lays out module files, passes declarations to Copy and reads the result below
 * the project's app directory. Copy builds a new registry with one module and a new writer for
 * each call, so what carries over from one call to the next is on disk: the copied files and the
 * record of their times.
 */
#include "scripts/scommands/modulesc/copy_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/gencommon/app_gen.h"
#include "scripts/scommands/modulesc/registry.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::modulesc {
namespace {

// The process's real outside world: Git runs for real.
const outside::Outside& World() { return terminal::testing::RealOutside(); }

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::IsOk;
using vorn::testing::ReadFile;
using vorn::testing::ScopedTempDir;
using vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

TEST(Render, TemplateValuesOfTheModel) {
  appdef::Model model;
  model.OutDir = "app";
  model.AppDef.Name = "shop";
  // `want` is the rendered text, or the error text when `fails` is set. The rewrite turns
  // "${.Model.OutDir}/x" into "{{.Model.OutDir}}/x", which gives "app/x". Both openings are two
  // characters long, so the 8 in the error points at .Nope in the text as written, too.
  struct Case {
    std::string text;
    std::string want;
    bool fails = false;
  } cases[] = {
      {"plain", "plain"},
      {"${.Model.OutDir}/x", "app/x"},
      {"${.Model.AppDef.Name}-${.Model.OutDir}", "shop-app"},
      {"{{.Model.OutDir}}", "app"},
      {"${ printf \"%s!\" .Model.OutDir }", "app!"},
      // Only a ${...} without braces inside becomes an action.
      {"${}", "${}"},
      {"${a{b}", "${a{b}"},
      {"$x {y}", "$x {y}"},
      {"${.Model.Nope}",
       "template: arg:1:8: executing \"arg\" at <.Model.Nope>: can't evaluate "
       "field Nope in type *appdef.Model",
       true},
      {"${if}", "template: arg:1: missing value for if", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.fails) {
      EXPECT_THAT(Render(c.text, model), ErrorIs(c.want));
    } else {
      EXPECT_THAT(Render(c.text, model), HasValue(c.want));
    }
  }
}

// A project with the module "shop" at its default place and an application model whose
// output directory is "app"; copies are declared on the module and run through a fresh writer.
class CopyFilesTest : public ::testing::Test {
 protected:
  CopyFilesTest() {
    model_.OutDir = "app";
    model_.AppDef.Name = "shop";
    stdfs::create_directories(project_ + "/app");
    stdfs::create_directories(module_);
  }

  void ModuleFile(const std::string& rel, std::string_view content) const {
    WriteFile(module_ + "/" + rel, content);
  }
  std::string AppFile(const std::string& rel) const { return ReadFile(project_ + "/app/" + rel); }
  bool AppHas(const std::string& rel) const { return stdfs::exists(project_ + "/app/" + rel); }

  // Runs CopyFiles over `copies` with a writer that loads and then saves the record.
  Status Copy(std::vector<CopySpec> copies) {
    Registry registry(project_, 4, Options{}, World(), warnings_);
    auto module = std::make_shared<Module>();
    module->Name = "shop";
    module->Dir = module_;
    module->Copies = std::move(copies);
    registry.Modules.push_back(module);
    gencommon::AppGen gen(*disk_, {.RootDir = project_}, warnings_);
    Status result = registry.CopyFiles(gen, model_);
    // Saved after CopyFiles, which on success has waited for the queued writes. The record left
    // here is what lets the writer of a later Copy notice a file edited in between.
    gen.Save();
    return result;
  }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  // Must stay declared ahead of project_ and module_: members are initialised in this order, and
  // each of the two paths is built from the one before.
  ScopedTempDir temp_{"vorn-copy"};
  const std::string project_ = temp_.path() + "/project";
  const std::string module_ = project_ + "/.vorn/modules/shop";
  appdef::Model model_;
  std::ostringstream warnings_;
};

// Ignored names match whole directory names at any depth below the source: "skip" drops tree/skip
// and tree/deep/skip but keeps the file skipped.txt. A name that matches nothing, like "other", is
// no error. A destination of "." is the app directory itself.
TEST_F(CopyFilesTest, DirectoriesFilesAndIgnoredDirectories) {
  ModuleFile("files/tree/a.txt", "a");
  ModuleFile("files/tree/skip/x.txt", "x");
  ModuleFile("files/tree/deep/skip/y.txt", "y");
  ModuleFile("files/tree/deep/z.txt", "z");
  ModuleFile("files/tree/deep/skipped.txt", "s");
  ModuleFile("files/skip/kept.txt", "k");
  ModuleFile("files/one.txt", "1");
  ASSERT_THAT(Copy({{.From = "files/tree", .To = "tree", .IgnoreDirs = {"skip", "other"}},
                    // A source directory that itself has an ignored name is copied.
                    {.From = "files/skip", .To = "s", .IgnoreDirs = {"skip"}},
                    // A single file lands directly in the destination, under its base name.
                    {.From = "files/one.txt", .To = "single/dir"},
                    {.From = "./files/../files/one.txt", .To = "."}}),
              IsOk());
  EXPECT_EQ(AppFile("tree/a.txt"), "a");
  EXPECT_EQ(AppFile("tree/deep/z.txt"), "z");
  EXPECT_EQ(AppFile("tree/deep/skipped.txt"), "s");
  EXPECT_FALSE(AppHas("tree/skip"));
  EXPECT_FALSE(AppHas("tree/deep/skip"));
  EXPECT_EQ(AppFile("s/kept.txt"), "k");
  EXPECT_EQ(AppFile("single/dir/one.txt"), "1");
  EXPECT_EQ(AppFile("one.txt"), "1");
  // Every copy is recorded like any generated file, relative to the project.
  EXPECT_TRUE(stdfs::exists(project_ + "/.vorn/modtimes.json"));
  EXPECT_NE(ReadFile(project_ + "/.vorn/modtimes.json").find("\"app/tree/deep/z.txt\""),
            std::string::npos);
}

TEST_F(CopyFilesTest, ReplacementsAndTemplateValues) {
  ModuleFile("files/text.go", "package red // OUT red");
  // The length is given because a plain C string would end at the NUL. That byte also makes the
  // file count as binary, so its reds stay.
  ModuleFile("files/bin.dat", std::string("red\0red", 7));
  ASSERT_THAT(Copy({{.From = "files",
                     .To = "${.Model.AppDef.Name}/${.Model.OutDir}",
                     // Applied in order: red becomes green, then every green blue.
                     .Replace = {"red=>green", "green=>blue", "OUT=>${.Model.OutDir}"}}}),
              IsOk());
  // The text goes from "package red // OUT red" over "package green // OUT green" and "package
  // blue // OUT blue" to this.
  EXPECT_EQ(AppFile("shop/app/text.go"), "package blue // app blue");
  EXPECT_EQ(AppFile("shop/app/bin.dat"), std::string("red\0red", 7));
}

// The whole-directory case shows why files are prepared before any is queued: in sorted order
// files/a.txt and files/sub/b.txt are read without trouble before files/sub/leak is refused, and
// still no x may appear.
TEST_F(CopyFilesTest, RefusedCopiesWriteNothing) {
  ModuleFile("files/a.txt", "a");
  ModuleFile("files/sub/b.txt", "b");
  WriteFile(temp_.path() + "/outside/secret", "secret");
  stdfs::create_directories(temp_.path() + "/outside/dir");
  stdfs::create_symlink(temp_.path() + "/outside/secret", module_ + "/files/sub/leak");
  // Makes "away/x" look like a path inside the application although it resolves outside the
  // project.
  stdfs::create_directory_symlink(temp_.path() + "/outside", project_ + "/app/away");
  // Replacements are prepared before files are read, so their errors win over that of the link
  // below "files". The source "${\"\"}" is not empty as written but renders to nothing, which is
  // why emptiness is tested after rendering.
  struct Case {
    CopySpec copy;
    std::string want;
  } cases[] = {
      {{.From = "files/a.txt", .To = "../x"},
       "module \"shop\" files:copy: output path \"../x\" escapes application path"},
      {{.From = "files/a.txt", .To = "away/x"},
       "module \"shop\" files:copy: output path \"away/x\" follows a symlink outside application "
       "path"},
      {{.From = "../x", .To = "x"},
       "module \"shop\" files:copy: module path \"../x\" escapes module"},
      {{.From = "/etc", .To = "x"},
       "module \"shop\" files:copy: absolute module path is not allowed"},
      {{.From = "files/sub/leak", .To = "x"},
       "module \"shop\" files:copy: module path \"files/sub/leak\" follows a symlink outside "
       "module"},
      // A link met by the walk is read through the module's directory and refused there.
      {{.From = "files", .To = "x"},
       "module \"shop\" files:copy: module path \"files/sub/leak\" follows a symlink outside "
       "module"},
      {{.From = "files", .To = "x", .Replace = {"=>b"}},
       "module \"shop\" files:copy: replacement source must not be empty"},
      {{.From = "files", .To = "x", .Replace = {"${\"\"}=>b"}},
       "module \"shop\" files:copy: replacement source must not be empty"},
      {{.From = "files/none", .To = "x"},
       "module \"shop\" files:copy: stat files/none: no such file or directory"},
      {{.From = "${.Model.Nope}", .To = "x"},
       "module \"shop\" files:copy: template: arg:1:8: executing \"arg\" at <.Model.Nope>: can't "
       "evaluate field Nope in type *appdef.Model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy.From + " " + c.copy.To);
    EXPECT_THAT(Copy({c.copy}), ErrorIs(c.want));
    EXPECT_FALSE(AppHas("x"));
    EXPECT_TRUE(stdfs::is_empty(temp_.path() + "/outside/dir"));
  }
  // A copy that fails ends the call: later copies are not queued.
  EXPECT_THAT(Copy({{.From = "files/a.txt", .To = "../x"}, {.From = "files/a.txt", .To = "later"}}),
              ErrorContains("escapes application path"));
  EXPECT_FALSE(AppHas("later"));
}

// The link's target lies inside the module, so reading through the confined handle succeeds, and
// the copy gets the target's content under the link's name.
TEST_F(CopyFilesTest, LinksInsideTheModuleAreCopied) {
  ModuleFile("files/real.txt", "real");
  stdfs::create_symlink("real.txt", module_ + "/files/alias.txt");
  ASSERT_THAT(Copy({{.From = "files", .To = "x"}}), IsOk());
  EXPECT_EQ(AppFile("x/alias.txt"), "real");
  EXPECT_EQ(AppFile("x/real.txt"), "real");
}

// Three runs over one file: the first writes it, the second succeeds yet leaves the edit alone,
// and the third overwrites it because Force queues it through ForceGen instead of Gen.
TEST_F(CopyFilesTest, AnEditedCopyIsKeptUnlessForced) {
  ModuleFile("files/a.txt", "from the module");
  ASSERT_THAT(Copy({{.From = "files", .To = "x"}}), IsOk());
  ASSERT_EQ(AppFile("x/a.txt"), "from the module");
  // The user edits the copy (its time no longer matches the record).
  WriteFile(project_ + "/app/x/a.txt", "edited");
  // The entries are the access and the modification time. A fixed time far in the past keeps the
  // edit from sharing a timestamp with the first copy, which could hide it from the writer.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ + "/app/x/a.txt").c_str(), times, 0), 0);
  ASSERT_THAT(Copy({{.From = "files", .To = "x"}}), IsOk());
  EXPECT_EQ(AppFile("x/a.txt"), "edited");
  ASSERT_THAT(Copy({{.From = "files", .To = "x", .Force = true}}), IsOk());
  EXPECT_EQ(AppFile("x/a.txt"), "from the module");
}

}  // namespace
}  // namespace vorn::modulesc

/*
 * Runs recipe lines through real runtimes in a temporary project and checks the printed text, the
 * written files and the errors. The fixtures build on each other: RecipeTest supplies the
 * entities, FilesOnChangeTest adds a source tree with printing helpers, and QuicktemplateTest puts
 * fake programs on the PATH. A failed render is reported when the writer is waited for and not by
 * the line that asked for it, so tests check WaitErrors, gen:wait or the deferred run as well as
 * the status of a line. Tests that change the model must replace model_ before they create a
 * runtime, which takes it at construction.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/untrusted.h"
#include "app/typecontract/digest.h"
#include "scripts/scommands/genc/commands/filesonchange.h"
#include "scripts/scommands/genc/commands/qtc.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/scope.h"
#include "scripts/scommands/genc/commands/templated_command.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// A project in a temporary directory, a writer over it, a model with the entities blog_post
// and author, and runtimes of both kinds whose terminal output is kept.
class RecipeTest : public RecipeProjectTest {
 protected:
  // The order blog_post, author is the reverse of the alphabetical one, so a result shows whether
  // it follows the model or is sorted by name.
  void FillModel(appdef::Model& model) override {
    for (const char* name : {"blog_post", "author"}) {
      gentypes::Structure entity;
      entity.Name = gencomm::NameFromUnderscore(name);
      model.Entities.push_back(entity);
    }
  }
  // A module runtime over the same project, writer and model, with its own helper and template
  // directories below mod. The macro that ends a test cannot be used in a function that returns a
  // value, so a failure is recorded and null is returned.
  std::shared_ptr<Runtime> Module() {
    auto rt = Runtime::NewModuleRuntime(Env(), model_, root_ + "/mod/gen/helpers",
                                        root_ + "/mod/gen/templates", {}, {});
    EXPECT_TRUE(rt.has_value());
    return rt ? *rt : nullptr;
  }
};

// Sets the access and the modification time to the same whole second. A failed assertion leaves
// only this function, not the test that called it.
void SetTime(const std::string& path, time_t seconds) {
  const std::array<timespec, 2> times{timespec{seconds, 0}, timespec{seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}


TEST_F(RecipeTest, ForRunsTheBodyPerItemInItsOwnDirectory) {
  auto rt = Project();
  // The first loop writes the same file name for both items, which works only because each has its
  // own directory. The second puts both items into one directory and so has to vary the file name
  // through the item's data.
  ASSERT_THAT(Lines(*rt, "gen:for --data Model.Entities --dir-output '${ .Data.Name.SnakeCase }' "
                         "--body 'gen:force --body \"{{ .Data.Name.PascalCase }}\" --out name.txt'\n"
                         "gen:for --data Model.Entities --out lit --body 'gen:force --body x --out "
                         "\"{{ .Data.Name.SnakeCase }}.txt\"'\n"),
              IsOk());
  // Waits for the queued writes, so the files below can be read.
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/blog_post/name.txt"), "BlogPost");
  EXPECT_EQ(Read("app/author/name.txt"), "Author");
  EXPECT_TRUE(Exists("app/lit/author.txt"));
  EXPECT_TRUE(Exists("app/lit/blog_post.txt"));
}

TEST_F(RecipeTest, ForIteratesMapsInKeyTextOrder) {
  auto model = std::make_shared<appdef::Model>(*model_);
  // Told apart by their number of queries: 9 has one, 10 two, a none.
  model->ModuleDefs["9"].Queries["q1"] = {};
  model->ModuleDefs["10"].Queries["q1"] = {};
  model->ModuleDefs["10"].Queries["q2"] = {};
  model->ModuleDefs["a"] = {};
  model_ = model;
  Write("herd/gen/helpers/count.tmpl", "{{ len .Data.Queries }};");
  auto rt = Project();
  // As text the keys sort as "10", "9", "a", which gives the counts 2, 1, 0; numeric order would
  // print 1 before 2.
  ASSERT_THAT(Lines(*rt, "gen:for --data Model.ModuleDefs --body 'gen:tmpl --name count'"), IsOk());
  EXPECT_EQ(out_.str(), "2;1;0;");
}

TEST_F(RecipeTest, ForChecksItsOptionsPathsAndWhen) {
  Write("herd/gen/helpers/name.tmpl", "{{ .Data.Name.SnakeCase }};");
  auto rt = Project();
  // One runtime runs all the lines, so this also shows that a refused line leaves it usable. An
  // empty collection succeeds without running its body, which is why the meaningless body "x"
  // causes no error there. The long condition renders " true" and a line feed for author, so
  // blanks around the word are accepted, while "False" and an empty text are refused.
  const struct {
    std::string line;
    std::string printed;  // the items that ran
    std::string error;    // empty: succeeds
  } cases[] = {
      {"gen:for --body x", "", "--data is required"},
      {"gen:for --data ' ' --body x", "", "--data is required"},
      {"gen:for --data Model.Entities --body ' '", "", "--body is required"},
      {"gen:for --data Model.Entities --out a --dir-output b --body x", "",
       "only one of --out and --dir-output may be set"},
      {"gen:for --data Model.Entities.0 --body x", "",
       "path \"Model.Entities.0\" can not continue through slice"},
      {"gen:for --data . --body x", "", "value of kind struct is not iterable"},
      {"gen:for --data Model.BaseEntities --body x", "", ""},
      {"gen:for --data Model.Entities --when ' {{ eq .Data.Name.SnakeCase \"author\" }}{{ printf \"%c\" 10 }}' "
       "--body 'gen:tmpl --name name'",
       "author;", ""},
      {"gen:for --data Model.Entities --when '{{ \"False\" }}' --body 'gen:tmpl --name name'", "",
       "gen:for --when must evaluate to true or false, got \"False\""},
      {"gen:for --data Model.Entities --when '{{ \"\" }}' --body 'gen:tmpl --name name'", "",
       "gen:for --when must evaluate to true or false, got \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Empties the captured output so that each case sees only what its own line printed.
    out_.str("");
    const Status status = Lines(*rt, c.line);
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorContains(c.error));
    }
    EXPECT_EQ(out_.str(), c.printed);
  }
}

TEST_F(RecipeTest, ForItemsShareTheSelectionsOfTheRun) {
  // Both entities carry crud, so every item sees two CRUD and two form entities; a loop
  // nested in each item sees them too. Building the selections once per item made the loop
  // cost the square of the model in time and memory.
  auto model = std::make_shared<appdef::Model>(*model_);
  // The entities are changed in a copy of the model, since the fixture holds its model as const.
  for (gentypes::Structure& entity : model->Entities) {
    entity.Modules["crud"] = gentypes::EntityModule{.Type = "crud"};
  }
  model_ = model;
  // The condition, the body and the nested loop each read the selections, so the counts are seen
  // at every level of an item: a condition that did not see two CRUD entities would skip the item
  // and leave n.txt unwritten.
  const std::string loop =
      "gen:for --data Model.Entities --when '{{ eq (len .CRUDEntities) 2 }}' "
      "--dir-output '${ .Data.Name.SnakeCase }' --body=<<BODY\n"
      "gen:force --body '{{ len .CRUDEntities }} {{ len .FormEntities }}' --out n.txt\n"
      "gen:for --data CRUDEntities --out nested "
      "--body 'gen:force --body \"{{ range .FormEntities }}{{ .Name.SnakeCase }};{{ end }}\" "
      "--out \"{{ .Data.Name.SnakeCase }}.txt\"'\n"
      "BODY\n";

  // The counter is not reset between tests, so only its growth from here on means something.
  const std::size_t before = TemplateSelectionsBuilt();
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, loop), IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(TemplateSelectionsBuilt() - before, 1u) << "the project runtime's, and no item's";
  EXPECT_EQ(Read("app/blog_post/n.txt"), "2 2");
  EXPECT_EQ(Read("app/author/n.txt"), "2 2");
  // The nested loop runs below each item's directory. The form entities come out by name, author
  // first, although the model lists blog_post first.
  EXPECT_EQ(Read("app/author/nested/blog_post.txt"), "author;blog_post;");

  // Given the run's selections, no runtime builds its own.
  Runtime::Env env = Env();
  // This call builds selections itself, so the counter is read again only after it; from then on
  // it must not move.
  env.selections = std::make_shared<const TemplateSelections>(NewTemplateSelections(*model_));
  const std::size_t given = TemplateSelectionsBuilt();
  auto shared = Runtime::NewRuntime(env, model_);
  ASSERT_THAT(shared, IsOk());
  ASSERT_THAT(Lines(**shared, loop), IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(TemplateSelectionsBuilt(), given);
}

// Notes, at every write, how many owners the watched object has.
class OwnerCountingBuf : public std::stringbuf {
 public:
  // A weak pointer, so that watching does not add an owner to the count being measured.
  std::weak_ptr<const void> watched;
  std::vector<long> counts;

 protected:
  // Samples the count before passing the text on, while the item that prints is still alive.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    counts.push_back(watched.use_count());
    return std::stringbuf::xsputn(s, n);
  }
};

TEST_F(RecipeTest, ForLetsEachItemGoWhenItsRecipeIsDone) {
  // Every runtime of a run shares the translation registry, so while items stay alive the
  // registry gains an owner per item; an item let go as soon as its body is done leaves the
  // count as it was for the next one.
  auto model = std::make_shared<appdef::Model>(*model_);
  // Four more entities make six items, enough for a count that grows with each item to stand out.
  for (const char* name : {"comment", "tag", "image", "page"}) {
    model->Entities.push_back(gentypes::Structure{.Name = gencomm::NameFromUnderscore(name)});
  }
  model_ = model;
  Write("herd/gen/helpers/name.tmpl", "{{ .Data.Name.SnakeCase }};");
  OwnerCountingBuf buf;
  std::ostream stream(&buf);
  Runtime::Env env = Env();
  // The stream is part of the environment, so this test builds its own runtime instead of using
  // Project.
  env.stdout_stream = &stream;
  auto rt = Runtime::NewRuntime(env, model_);
  ASSERT_THAT(rt, IsOk());
  // Set once the runtime exists and before the loop prints, so every sample belongs to the loop.
  buf.watched = (*rt)->translations();
  ASSERT_THAT(Lines(**rt, "gen:for --data Model.Entities --body 'gen:tmpl --name name'"), IsOk());
  EXPECT_EQ(buf.str(), "blog_post;author;comment;tag;image;page;");
  // Must stop the test when it fails: the next line takes the first sample, which an empty vector
  // does not have. Six samples also mean one write per item.
  ASSERT_EQ(buf.counts.size(), 6u);
  // Compares with the first sample and not with a fixed number, since how many owners the runtime
  // itself accounts for does not matter here.
  EXPECT_THAT(buf.counts, ::testing::Each(buf.counts.front()));
}

TEST_F(RecipeTest, ForInAModuleRefusesAnAbsoluteItemDirectoryAfterEarlierItems) {
  // The refusal comes in the middle of the loop: the first item has already asked for its file
  // when the second one renders its directory.
  auto rt = Module();
  // blog_post comes first in the model and runs; author renders an absolute directory.
  EXPECT_THAT(Lines(*rt, "gen:for --data Model.Entities "
                         "--dir-output '{{ if eq .Data.Name.SnakeCase \"author\" }}/abs{{ else "
                         "}}ok{{ end }}' --body 'gen:force --body x --out x.txt'"),
              ErrorContains("absolute generator output path \"/abs\""));
  EXPECT_EQ(WaitErrors(), "");
  // What the earlier item wrote stays; the failing item does not undo it.
  EXPECT_EQ(Read("app/ok/x.txt"), "x");
  // Looks below the project root, so it shows that the refused path was not quietly taken as a
  // relative one.
  EXPECT_FALSE(Exists("abs"));
}

TEST_F(RecipeTest, TemplatePrintsAHelperWithoutALineEnd) {
  Write("herd/gen/helpers/x.tmpl", "X {{ .Model.OutDir }}");
  Write("herd/gen/helpers/d/v.tmpl", "[{{ . }}]");
  auto rt = Project();
  // The leading "./" and the extension are both optional, so the three spellings find the same
  // helper.
  for (const std::string name : {"./x.tmpl", "x", "x.tmpl"}) {
    SCOPED_TRACE(name);
    out_.str("");
    ASSERT_THAT(Lines(*rt, "gen:tmpl --name " + name), IsOk());
    EXPECT_EQ(out_.str(), "X app");
  }
  out_.str("");
  // With --data the dot is the chosen value itself, here the text "app"; without it the helper
  // sees the runtime's data, as the use of .Model above shows.
  ASSERT_THAT(Lines(*rt, "gen:tmpl --name d/v --data Model.OutDir"), IsOk());
  EXPECT_EQ(out_.str(), "[app]");
  EXPECT_THAT(Lines(*rt, "gen:tmpl"), ErrorContains("--name is required"));
  EXPECT_THAT(Lines(*rt, "gen:tmpl --name x --data Model.Nosuch"),
              ErrorContains("field \"Nosuch\" not found in path \"Model.Nosuch\""));
}

TEST_F(RecipeTest, WaitReportsFailedRendersAgainAndAgain) {
  auto rt = Project();
  // Waiting with nothing queued succeeds.
  ASSERT_THAT(Lines(*rt, "gen:wait"), IsOk());
  // Both lines succeed although the first names a template that does not exist, because the render
  // happens later.
  ASSERT_THAT(Lines(*rt, "gen:force --tmpl missing.tmpl --out m.txt\n"
                         "gen:force --body ok --out ok.txt\n"),
              IsOk());
  EXPECT_THAT(Lines(*rt, "gen:wait"), ErrorContains("missing.tmpl"));
  // The second wait reports the same failure, so waiting does not use the errors up.
  EXPECT_THAT(Lines(*rt, "gen:wait"), ErrorContains("missing.tmpl"));
  // One failed render does not keep the other file from being written.
  EXPECT_EQ(Read("app/ok.txt"), "ok");
}

TEST_F(RecipeTest, ScopeRunsABodyOrAProjectScriptInANestedDirectory) {
  auto rt = Project();
  // The command exists only in the terminal of a views child, so the cases run there; the check
  // below shows that the project's own terminal lacks it.
  auto views = rt->ViewsChild("", rt->data());
  ASSERT_THAT(views, IsOk());
  EXPECT_EQ(rt->terminal()->FindCommand("gen:scope"), nullptr);
  Write("herd/nested.vorn", "gen:force --body '{{ .Model.OutDir }}' --out s.txt\n");
  // The file exists, so its refusal below is about the extension and not about a missing script.
  Write("herd/nested.txt", "");
  // Lies beside the project root and exists as well, so the refusal of "../outside.vorn" is about
  // where it is.
  Write("../outside.vorn", "");
  // The refusals cover a missing output, neither or both sources of the recipe, a wrong extension,
  // an absolute path that points into the project, and a path that leaves it. The last two cases
  // succeed, and their files are checked after the loop.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"gen:scope --body x", "gen:scope requires --out and exactly one of --body and --script"},
      {"gen:scope --out o", "gen:scope requires --out and exactly one of --body and --script"},
      {"gen:scope --out o --body x --script herd/nested.vorn",
       "gen:scope requires --out and exactly one of --body and --script"},
      {"gen:scope --out o --script herd/nested.txt",
       "expected a project-relative .vorn script, got \"herd/nested.txt\""},
      {"gen:scope --out o --script " + root_ + "/herd/nested.vorn",
       "expected a project-relative .vorn script, got \"" + root_ + "/herd/nested.vorn\""},
      {"gen:scope --out o --script ../outside.vorn",
       "generated path \"../outside.vorn\" must stay inside the project: "},
      {"gen:scope --out body --body 'gen:force --body b --out b.txt'", ""},
      {"gen:scope --out script --script herd/nested.vorn", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Status status = Lines(**views, c.line);
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorContains(c.error));
    }
  }
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/body/b.txt"), "b");
  // The script has rendered the output directory of the model, so a scope's recipe sees the same
  // model as its runtime.
  EXPECT_EQ(Read("app/script/s.txt"), "app");
}

class FilesOnChangeTest : public RecipeTest {
 protected:
  void SetUp() override {
    RecipeTest::SetUp();
    // Both helpers print what they are given, so the captured output tells which bodies ran, for
    // which files and in what order.
    Write("herd/gen/helpers/file.tmpl", "{{ .Data.Path }};");
    Write("herd/gen/helpers/index.tmpl",
          "index {{ .Data.From }}:{{ range .Data.Files }}{{ .Path }},{{ end }};");
    Write("src/a.txt", "a");
    Write("src/b/c.txt", "c");
    // A file the scan has to pass over: it must appear neither in the output nor in the cache.
    Write("src/.DS_Store", "");
  }
  // One run of the command over `from` in a fresh writer; what the nested recipes printed.
  std::string Run(std::string_view from = "src", std::string_view extra = "") {
    // A new writer and a new runtime for each run leave the files on disk as the only memory, as
    // between two separate generation runs.
    NewWriter();
    auto rt = Project();
    out_.str("");
    // The status is stored because the printed text is the return value; a test that cares about
    // success has to check status_ after the call.
    status_ = Lines(*rt, "gen:files:onchange --from " + std::string(from) +
                             " --foreach 'gen:tmpl --name file' --index 'gen:tmpl --name index' " +
                             std::string(extra));
    return out_.str();
  }
  // Builds the default location from the same hash function as the command, so equal spellings of
  // a directory share one file.
  std::string CachePath(std::string_view from) {
    return ".vorn/gen_files_onchange/" + FromPathHash(from) + ".json";
  }
  Status status_ = Ok();
};

TEST_F(FilesOnChangeTest, RunsForChangedFilesOnlyAndKeepsTheCache) {
  // The first run has no cache, so every file counts as changed. The index body runs once, after
  // the files.
  EXPECT_EQ(Run(), "a.txt;b/c.txt;index src:a.txt,b/c.txt,;");
  ASSERT_THAT(status_, IsOk());
  const std::string cache = Read(CachePath("src"));
  EXPECT_THAT(cache, StartsWith("{\n  \"a.txt\": \""));
  EXPECT_THAT(cache, Not(HasSubstr("DS_Store")));

  // With nothing changed neither body runs, the index included, and the cache keeps the same text.
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(Read(CachePath("src")), cache);

  // A time moved back counts as changed; the cache path is the same for src/./b/../ .
  SetTime(root_ + "/src/a.txt", 100);
  // Only a.txt runs again, but the index still receives the full list of files.
  EXPECT_EQ(Run("src/./b/../"), "a.txt;index src:a.txt,b/c.txt,;");
  ASSERT_THAT(status_, IsOk());

  std::filesystem::remove(root_ + "/src/b/c.txt");
  // A removal has no file to run for, yet it changes the index, so only that body runs.
  EXPECT_EQ(Run(), "index src:a.txt,;");
  // With --force every remaining file runs although none has changed.
  EXPECT_EQ(Run("src", "--force"), "a.txt;index src:a.txt,;");
}

TEST_F(FilesOnChangeTest, FailuresLeaveTheCacheAsItWas) {
  ASSERT_EQ(Run(), "a.txt;b/c.txt;index src:a.txt,b/c.txt,;");
  const std::string cache = Read(CachePath("src"));
  // Gives the run something to do; without a changed file the failing bodies below would not be
  // reached and the cases would pass for the wrong reason.
  Write("src/new.txt", "n");
  NewWriter();
  auto rt = Project();
  // The cases fail at each stage in turn: options, rendering of the paths, scan, loading the
  // cache, the file body and the index body. In the last one the body itself succeeds and only its
  // render fails, so the command has to wait for the writer before it may store the new scan.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"gen:files:onchange --from ' '", "--from is required"},
      {"gen:files:onchange --from '{{ nosuch }}'", "gen:files:onchange: --from: "},
      {"gen:files:onchange --from src --cache '{{ nosuch }}'", "gen:files:onchange: --cache: "},
      {"gen:files:onchange --from nodir", "gen:files:onchange: filesonchange: stat "},
      {"gen:files:onchange --from src/a.txt",
       "gen:files:onchange: filesonchange: \"" + root_ + "/src/a.txt\" is not a directory"},
      {"gen:files:onchange --from src --cache src/a.txt", "gen:files:onchange: load cache: "},
      {"gen:files:onchange --from src --foreach 'gen:tmpl --name nosuch'",
       "gen:files:onchange: --foreach \"new.txt\": "},
      {"gen:files:onchange --from src --index 'gen:tmpl --name nosuch'",
       "gen:files:onchange: --index: "},
      {"gen:files:onchange --from src --foreach 'gen:force --tmpl missing.tmpl --out m.txt'",
       "gen:files:onchange: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Lines(*rt, c.line), ErrorContains(c.error));
    // Had a failing run stored its scan, new.txt would count as done and its body would not run
    // again.
    EXPECT_EQ(Read(CachePath("src")), cache);
  }
  // The command's own wait does not use up the failure, which gen:wait still reports.
  EXPECT_THAT(Lines(*rt, "gen:wait"), ErrorContains("missing.tmpl"));
}

TEST_F(FilesOnChangeTest, ACacheReachedThroughALinkIsNeitherReadNorWritten) {
  // A sibling of the project directory, so a link to it leads out of the project.
  const std::string outside = dir_.path() + "-outside";
  std::filesystem::create_directories(outside);
  // What a planted cache would make of the scan: nothing changed.
  const std::string planted = "{\n  \"a.txt\": \"2000-01-01T00:00:00Z\"\n}\n";
  // The links vary in what is linked, the directory or the file, and in where they lead. The one
  // that stays inside the project is refused too, so it is the link that matters and not its
  // target.
  const struct {
    std::string name;
    std::function<void()> plant;
  } kCases[] = {
      {"the cache directory a link out of the project", [&] {
         vorn::testing::WriteFile(outside + "/" + FromPathHash("src") + ".json", planted);
         std::filesystem::create_directories(root_ + "/.vorn");
         std::filesystem::create_symlink(outside, root_ + "/.vorn/gen_files_onchange");
       }},
      {"the cache directory a link inside the project", [&] {
         Write("elsewhere/" + FromPathHash("src") + ".json", planted);
         std::filesystem::create_directories(root_ + "/.vorn");
         // A relative link target is resolved from the directory that holds the link, so
         // "../elsewhere" is the directory in the project root.
         std::filesystem::create_symlink("../elsewhere", root_ + "/.vorn/gen_files_onchange");
       }},
      {"the cache file a link out of the project", [&] {
         vorn::testing::WriteFile(outside + "/c.json", planted);
         std::filesystem::create_directories(root_ + "/.vorn/gen_files_onchange");
         std::filesystem::create_symlink(outside + "/c.json", root_ + "/" + CachePath("src"));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the links of the case before but not what they point to, since remove_all does not
    // follow symbolic links.
    std::filesystem::remove_all(root_ + "/.vorn");
    std::filesystem::remove_all(root_ + "/elsewhere");
    c.plant();
    // The load fails before a body has run. Had the planted cache been read, b/c.txt at least
    // would have counted as changed.
    EXPECT_EQ(Run(), "");
    EXPECT_THAT(status_, ErrorContains("gen:files:onchange: load cache: open " + root_ +
                                       "/" + CachePath("src") +
                                       ": too many levels of symbolic links"));
  }
  // The files behind the links are unchanged, so nothing was stored through them either.
  EXPECT_EQ(vorn::testing::ReadFile(outside + "/c.json"), planted);
  EXPECT_EQ(vorn::testing::ReadFile(outside + "/" + FromPathHash("src") + ".json"), planted);
  std::filesystem::remove_all(outside);
  // Without the link the scan runs from nothing again.
  std::filesystem::remove_all(root_ + "/.vorn");
  // All files run again, so the refused runs left no state behind.
  EXPECT_EQ(Run(), "a.txt;b/c.txt;index src:a.txt,b/c.txt,;");
  ASSERT_THAT(status_, IsOk());
}

TEST_F(FilesOnChangeTest, AModuleKeepsItsScanAndCacheInsideTheProject) {
  auto rt = Module();
  // For a module, the scanned directory and an explicit cache path both have to stay inside the
  // project.
  EXPECT_THAT(Lines(*rt, "gen:files:onchange --from ../"),
              ErrorContains("generated path \"../\" must stay inside the project"));
  EXPECT_THAT(Lines(*rt, "gen:files:onchange --from src --cache /tmp/x.json"),
              ErrorContains("generated path \"/tmp/x.json\" must stay inside the project"));
  ASSERT_THAT(Lines(*rt, "gen:files:onchange --from src --index 'gen:force --body "
                         "\"{{ len .Data.Files }}\" --out n.txt'"),
              IsOk());
  // The two files are a.txt and b/c.txt; .DS_Store is not counted.
  EXPECT_EQ(Read("app/n.txt"), "2");
}

TEST(FromPathHash, CleansBeforeHashing) {
  EXPECT_EQ(FromPathHash("src/b"), FromPathHash("src/./a/../b"));
  EXPECT_EQ(FromPathHash("src/b"), FromPathHash("src//b/"));
  // Cleaning does not resolve against the working directory, so a relative and an absolute path
  // stay different.
  EXPECT_NE(FromPathHash("src/b"), FromPathHash("/src/b"));
  // sha256("src/b")
  EXPECT_EQ(FromPathHash("src/b").size(), 64u);
}

TEST_F(RecipeTest, FilesystemBuildConfinesModuleOutputsWhenParsed) {
  Write("assets/a.css", "body{}");
  auto module = Module();
  // The errors come from the line itself, before any deferred command runs. In the case "../x" the
  // path is joined to the output directory first: app/../x cleans to x, which is the path the
  // message names.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"fs:build --to pkg", "fs:build requires --from"},
      {"fs:build --from ' ' --to pkg", "fs:build requires --from"},
      {"fs:build --from assets", "fs:build requires --to"},
      {"fs:build --from assets --to pkg --cache /abs",
       "--cache absolute path \"/abs\" is not allowed"},
      {"fs:build --from assets --to /abs", "--to absolute path \"/abs\" is not allowed"},
      {"fs:build --from assets --to ../x",
       "--to: output path \"x\" escapes application path \"app\""},
      {"fs:build --from assets --to '{{ nosuch }}'", "function \"nosuch\" not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Lines(*module, c.line), ErrorContains(c.error));
  }
  auto project = Project();
  // The project runtime accepts the absolute cache path that the module has just refused.
  EXPECT_THAT(Lines(*project, "fs:build --from assets --to pkg --cache /abs"), IsOk());
  // Dropped unrun: the project's own list is not run in this test.
  EXPECT_THAT(project->RunDeferredCommands(ctx_), Not(IsOk()));

  ASSERT_THAT(Lines(*module, "fs:build --from assets --to '{{ \"pkg\" }}' --cache .vorn/fs\n"
                             "fs:build --from assets --to app/same\n"),
              IsOk());
  // The line has only queued the build; the files appear when the module runs its deferred
  // commands.
  EXPECT_FALSE(Exists("app/pkg/main.go"));
  ASSERT_THAT(module->RunDeferredCommands(ctx_), IsOk());
  EXPECT_TRUE(Exists("app/pkg/main.go"));
  // A target that already begins with the output directory is not prefixed again: app/same stays
  // app/same, while pkg becomes app/pkg.
  EXPECT_TRUE(Exists("app/same/main.go"));
  // The module's relative cache path is placed below its output directory as well.
  EXPECT_TRUE(Exists("app/.vorn/fs"));
}

// A fake docker and qtc first on the PATH the recipes see; both record their arguments and
// working directory in <root>/<name>.log and exit with the status in <root>/<name>.status.
class QuicktemplateTest : public RecipeTest {
 protected:
  void SetUp() override {
    RecipeTest::SetUp();
    const std::string fake = vorn::testing::ReadFile(VORN_FAKE_TOOL);
    // One tool is copied under three names. The fake go is needed by the container script, which
    // calls it when qtc is missing.
    for (const char* name : {"docker", "qtc", "go"}) {
      Write(std::string("bin/") + name, fake);
      ::chmod((root_ + "/bin/" + name).c_str(), 0755);
    }
    // The fakes come first so that they hide real programs of the same names; the system
    // directories stay for the shell and its tools.
    path_ = root_ + "/bin:/usr/bin:/bin";
  }
  Context WithEnv(std::map<std::string, std::string> vars) {
    // emplace leaves an existing entry alone, so a test may pass a PATH of its own.
    vars.emplace("PATH", path_);
    return terminal::WithScriptEnvironment(ctx_, vars);
  }
  std::string Log(const std::string& name) {
    // A program that has not run has no log, so the empty text means that it was not started.
    return Exists(name + ".log") ? Read(name + ".log") : "";
  }
  std::string path_;
};

TEST_F(QuicktemplateTest, ChoosesTheHostCompilerOrAContainer) {
  // The expected volumes have absolute host paths although QtcDockerArgs names them relative to
  // the working directory, so the docker command must have resolved them.
  const std::string container_args =
      "[-v]\n[" + root_ + "/.cache/go-mod:/go/pkg/mod]\n[-v]\n[" + root_ +
      "/.cache/go-build:/root/.cache/go-build]\n[-v]\n[" + root_ +
      "/.cache/go-bin:/go/bin]\n[--env]\n[VORN_QTC_DIR=app]\n[--]\n";
  {
    SCOPED_TRACE("an image wins over the host compiler");
    ASSERT_THAT(CompileQuicktemplates(WithEnv({{"VORN_QTC_IMAGE", "img"}}),
                                      terminal::testing::RealOutside(), "app"),
                IsOk());
    const std::string log = Log("docker");
    EXPECT_THAT(log, HasSubstr("[run]\n[--rm]\n[--name]\n[vorn-run-"));
    EXPECT_THAT(log, HasSubstr("[-v]\n[" + root_ + ":/workspace]\n[-w]\n[/workspace]\n"
                               "[--add-host]\n[host.docker.internal:host-gateway]\n" +
                               container_args + "[img]\n[sh]\n[-c]\n[" + QtcContainerScript() +
                               "]\n"));
    // The fake qtc is on the PATH, so an empty log shows that the configured image was preferred
    // to it.
    EXPECT_EQ(Log("qtc"), "");
    // The host side of a volume is created for the run.
    EXPECT_TRUE(Exists(".cache/go-mod"));
  }
  {
    SCOPED_TRACE("the host compiler in the working directory");
    ASSERT_THAT(CompileQuicktemplates(WithEnv({}), terminal::testing::RealOutside(), "app"),
                IsOk());
    EXPECT_EQ(Log("qtc"), "[-dir=app]\npwd " + root_ + "\n");
  }
  {
    SCOPED_TRACE("untrusted recipes use the default image");
    // The fakes add to their logs, so the entry of the first case has to go before docker runs
    // again.
    std::filesystem::remove(root_ + "/docker.log");
    // No image is set and the host program can be found, so trust alone makes the difference from
    // the case before.
    const Context untrusted =
        terminal::WithUntrusted(WithEnv({}), [](std::string_view) { return true; });
    ASSERT_THAT(CompileQuicktemplates(untrusted, terminal::testing::RealOutside(), "app"), IsOk());
    EXPECT_THAT(Log("docker"), HasSubstr("[host.docker.internal:127.0.0.1]\n" + container_args +
                                         "[golang:1.26.5]\n"));
  }
  {
    SCOPED_TRACE("a failing compiler's exit status is kept");
    Write("qtc.status", "3");
    const Status status =
        CompileQuicktemplates(WithEnv({}), terminal::testing::RealOutside(), "app");
    ASSERT_FALSE(status);
    // The status must arrive as a typed detail and not only as message text, so that a caller can
    // pass the code 3 on.
    const ExitCodeDetail* exit = status.error().As<ExitCodeDetail>();
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->ExitCode(), 3);
  }
}

TEST_F(QuicktemplateTest, CompilesQueueAndRunOnlyAfterGoodRenders) {
  auto rt = Project();
  const Context ctx = WithEnv({});
  ASSERT_THAT(rt->terminal()->RunCommandsString(
                  ctx, "gen:qtc\ngen:for --data Model.Entities --out views --body gen:qtc\n"),
              IsOk());
  // The recipe has finished and nothing has been compiled yet.
  EXPECT_EQ(Log("qtc"), "");
  ASSERT_THAT(rt->RunDeferredCommands(ctx), IsOk());
  // One compile comes from the top level and two from the loop, one per entity. Both entities
  // queue app/views, so equal directories are not merged, and the order is that of queueing.
  EXPECT_EQ(Log("qtc"), "[-dir=app]\npwd " + root_ + "\n[-dir=app/views]\npwd " + root_ +
                            "\n[-dir=app/views]\npwd " + root_ + "\n");

  std::filesystem::remove(root_ + "/qtc.log");
  ASSERT_THAT(rt->terminal()->RunCommandsString(
                  ctx, "gen:force --tmpl missing.tmpl --out m.txt\ngen:qtc\n"),
              IsOk());
  // The deferred run checks the renders first; a failed one stops it before the queued compile, as
  // the empty log below shows.
  EXPECT_THAT(rt->RunDeferredCommands(ctx), ErrorContains("missing.tmpl"));
  EXPECT_EQ(Log("qtc"), "");
}

TEST_F(QuicktemplateTest, ContainerScriptInstallsTheCompilerOnlyWhenMissing) {
  process::PosixProcessLauncher launcher;
  // The order matters: the second round deletes the fake qtc, which the first one needs.
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "qtc in the image" : "qtc installed by go");
    std::filesystem::remove(root_ + "/qtc.log");
    std::filesystem::remove(root_ + "/go.log");
    if (!installed) std::filesystem::remove(root_ + "/bin/qtc");
    // Runs the script with the host's shell instead of in a container, so the test covers its
    // logic without an image.
    process::Command command{.program = "sh", .args = {"-c", QtcContainerScript()}};
    command.env = {{"PATH", path_}, {"VORN_QTC_DIR", "app"}};
    command.dir = root_;
    ASSERT_THAT(launcher.Run(ctx_, command), IsOk());
    EXPECT_EQ(Log("go"), installed ? "" : "[install]\n[" + std::string(kQtcModule) + "@v1.8.0]\npwd " +
                                               root_ + "\n");
    // Expected in both rounds: the fake go has to put a qtc on the PATH, because the script ends
    // by running that program.
    EXPECT_EQ(Log("qtc"), "[-dir=app]\npwd " + root_ + "\n");
  }
}

TEST_F(RecipeTest, TemplatedCommandRendersEveryArgumentBeforeTheWrappedParse) {
  auto rt = Project();
  terminal::testing::RecordingCommand::Values seen;
  auto wrapped = std::make_shared<terminal::testing::RecordingCommand>(
      [&seen](const Context&, const terminal::testing::RecordingCommand::Values& values) {
        seen = values;
        return Ok();
      },
      "Record");
  rt->terminal()->SetCommand("wrapped", NewTemplatedCommand(*rt, wrapped));
  // The whole argument is a template, the option's name included, and renders to "--name=app/x".
  // The wrapped command could not have parsed the raw text, so rendering has to come first.
  ASSERT_THAT(Lines(*rt, "wrapped '--${ \"name\" }=${ .Model.OutDir }/x' --item plain"), IsOk());
  EXPECT_EQ(seen.Name, "app/x");
  EXPECT_EQ(seen.Item, std::vector<std::string>{"plain"});
  EXPECT_THAT(Lines(*rt, "wrapped --name '${ nosuch }'"),
              ErrorContains("function \"nosuch\" not defined"));
  // The wrapper passes on the description of the command it wraps; the registered
  // gen:translate:json and translate:json pair shows the same.
  EXPECT_EQ(rt->terminal()->FindCommand("wrapped")->ShortDesc(), "Record");
  EXPECT_EQ(rt->terminal()->FindCommand("gen:translate:json")->ShortDesc(),
            rt->terminal()->FindCommand("translate:json")->ShortDesc());
}

TEST_F(RecipeTest, FormattedGoIsKeptByTheHashOfItsSource) {
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:go:force --body 'package x; func  F( ){}' --out x.go"), IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/x.go"), "package x\n\nfunc F() {}\n");
  // The file name is the hash of the unformatted source, while the .sha256 file beside it holds
  // the hash of the formatted text and a line end.
  const std::string kept = ".vorn/cache/gofmt/" +
                           typecontract::Sha256Hex("package x; func  F( ){}") + ".go";
  EXPECT_EQ(Read(kept), "package x\n\nfunc F() {}\n");
  EXPECT_EQ(Read(kept + ".sha256"), typecontract::Sha256Hex("package x\n\nfunc F() {}\n") + "\n");
  // The kept text is used as it is: the formatter does not run for a source it has seen.
  Write(kept, "package kept\n");
  // The hash is replaced along with the text, because a text that does not match its hash is not
  // used. The changed text then shows up in y.go only if the kept entry was taken.
  Write(kept + ".sha256", typecontract::Sha256Hex("package kept\n") + "\n");
  ASSERT_THAT(Lines(*rt, "gen:go:force --body 'package x; func  F( ){}' --out y.go\n"
                         "gen:go:force --body 'package' --out bad.go"),
              IsOk());
  EXPECT_THAT(WaitErrors(), HasSubstr("format generated Go source: "));
  EXPECT_EQ(Read("app/y.go"), "package kept\n");
  // A source that cannot be formatted leaves no entry, so a later run tries it again.
  EXPECT_FALSE(Exists(".vorn/cache/gofmt/" + typecontract::Sha256Hex("package") + ".go"));
}

TEST_F(RecipeTest, FormattedGoIsKeptOnlyAsWhatItStandsFor) {
  auto rt = Project();
  const std::string source = "package x; func  F( ){}";
  const std::string formatted = "package x\n\nfunc F() {}\n";
  const std::string kept = ".vorn/cache/gofmt/" + typecontract::Sha256Hex(source) + ".go";
  const std::string outside = dir_.path() + "-outside";
  vorn::testing::WriteFile(outside, "SECRET=1\n");
  const struct {
    std::string name;
    std::string out;
    std::function<void()> plant;
  } kCases[] = {
      {"a text without its hash", "a.go", [&] { Write(kept, "package planted\n"); }},
      {"a text whose hash is another's", "b.go", [&] {
         Write(kept, "package planted\n");
         Write(kept + ".sha256", typecontract::Sha256Hex("package other\n") + "\n");
       }},
      {"a link to a file outside, with that file's hash", "c.go", [&] {
         std::filesystem::create_directories(root_ + "/.vorn/cache/gofmt");
         std::filesystem::create_symlink(outside, root_ + "/" + kept);
         Write(kept + ".sha256", typecontract::Sha256Hex("SECRET=1\n") + "\n");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the entry of the case before; otherwise the matching hash kept by that run would
    // still lie beside the newly planted text.
    std::filesystem::remove_all(root_ + "/.vorn/cache");
    c.plant();
    ASSERT_THAT(Lines(*rt, "gen:go:force --body '" + source + "' --out " + c.out), IsOk());
    EXPECT_EQ(WaitErrors(), "");
    // Formatted again, and kept anew in place of what was planted.
    EXPECT_EQ(Read("app/" + c.out), formatted);
    // The link was replaced by a regular file and not written through, which the unchanged outside
    // file after the loop confirms.
    EXPECT_FALSE(std::filesystem::is_symlink(root_ + "/" + kept));
    EXPECT_EQ(Read(kept), formatted);
    EXPECT_EQ(Read(kept + ".sha256"), typecontract::Sha256Hex(formatted) + "\n");
  }
  EXPECT_EQ(vorn::testing::ReadFile(outside), "SECRET=1\n");
  std::filesystem::remove(outside);

  // A cache directory that is a link leads nowhere: nothing is kept there, the text is formatted.
  const std::string elsewhere = dir_.path() + "-elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::remove_all(root_ + "/.vorn/cache");
  // Now the directory above the entries is the link. The line still succeeds, because failing to
  // keep a text is not an error of the generation.
  std::filesystem::create_symlink(elsewhere, root_ + "/.vorn/cache");
  ASSERT_THAT(Lines(*rt, "gen:go:force --body '" + source + "' --out w.go"), IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/w.go"), formatted);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  std::filesystem::remove_all(elsewhere);
}

}  // namespace
}  // namespace vorn::commands

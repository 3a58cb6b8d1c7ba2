/*
 * Exercises runtimes on real files in a temporary project whose model directory is "app". Tests
 * write recipes and templates, feed command lines to a project or module runtime, and compare
 * files and error texts. Template renders are queued on the writer, so a test has to wait for it,
 * through WaitErrors or a Run with deferred commands, before it reads their outputs. The later
 * tests call the path, value and inline template helpers directly.
 */
#include "scripts/scommands/genc/commands/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include <filesystem>
#include <set>
#include <sstream>

#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/scommands/genc/commands/template_helpers.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

class RuntimeTest : public RecipeProjectTest {
 protected:
  // Makes a module runtime over mod/ that also knows the public templates of a module "shop". The
  // scripts are absolute paths and run when the test calls Run. A failure to build is recorded and
  // gives null.
  std::shared_ptr<Runtime> Module(std::vector<std::string> scripts = {},
                                  std::vector<std::string> translations = {}) {
    auto rt = Runtime::NewModuleRuntime(Env(), model_, root_ + "/mod/gen/helpers",
                                        root_ + "/mod/gen/templates", scripts, translations);
    EXPECT_THAT(rt, IsOk());
    if (!rt) return nullptr;
    (*rt)->UseModuleTemplates({{"shop", root_ + "/shop/gen/templates/public"}});
    return *rt;
  }
};

TEST_F(RuntimeTest, ProjectRecipeRendersBodiesAndFormatsGo) {
  // Both outputs are named without "app", yet are read from below it, because the output base
  // starts as the model's OutDir. The second body is badly spaced on purpose, so that its
  // formatted form differs from its source.
  Write("herd/gen.vorn",
        "gen:force --body 'hi {{ .Model.OutDir }}' --out hello.txt\n"
        "gen:go:force --body 'package x; func  F( ){}' --out x/x.go\n");
  auto rt = Project();
  ASSERT_THAT(rt->Run(ctx_), IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/hello.txt"), "hi app");
  EXPECT_EQ(Read("app/x/x.go"), "package x\n\nfunc F() {}\n");
}

TEST_F(RuntimeTest, RenderModesRespectExistingAndEditedFiles) {
  auto rt = Project();
  // The file is generated once first, so that the later gen:gen meets a file which the writer made
  // and the user then changed.
  ASSERT_THAT(Lines(*rt, "gen:gen --body one --out edited.txt"), IsOk());
  EXPECT_EQ(WaitErrors(), "");
  Write("app/once.txt", "user");
  // The utimensat call sets the modification time to 100 seconds after the epoch. It cannot then
  // equal the time of the file generated a moment ago, even on a coarse clock.
  Write("app/edited.txt", "user edit");
  ::utimensat(AT_FDCWD, (root_ + "/app/edited.txt").c_str(),
              std::array<timespec, 2>{timespec{100, 0}, timespec{100, 0}}.data(), 0);
  Write("app/forced.txt", "user");
  ASSERT_THAT(Lines(*rt, "gen:once --body two --out once.txt\n"
                         "gen:gen --body two --out edited.txt\n"
                         "gen:force --body two --out forced.txt\n"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  // All three files held user text before the second round. The once mode keeps any existing file,
  // the gen mode keeps an edited one, and force alone replaces the text with "two".
  EXPECT_EQ(Read("app/once.txt"), "user");
  EXPECT_EQ(Read("app/edited.txt"), "user edit");
  EXPECT_EQ(Read("app/forced.txt"), "two");
}

TEST_F(RuntimeTest, UnmodifiedTemplatesRenderLastAndGoModesFormatThen) {
  Write("herd/gen/templates/list.tmpl", "{{ range unmodified }}{{ . }}\n{{ end }}");
  // The result of `unmodified` is stored and never printed: the call itself is enough to put off
  // the render.
  Write("herd/gen/templates/f.go.tmpl", "package f{{ $u := unmodified }}\nfunc  G( ){}");
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:force --body a --out a.txt\n"
                         "gen:force --tmpl list.tmpl --out list.txt\n"
                         "gen:go:force --tmpl f.go.tmpl --out f.go\n"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  // The ordinary wait reports no error and yet leaves both files unwritten; they appear after
  // RenderLastPending.
  EXPECT_FALSE(Exists("app/list.txt"));
  EXPECT_FALSE(Exists("app/f.go"));
  std::string errors;
  for (const Error& e : gen_->RenderLastPending()) errors += e.message();
  EXPECT_EQ(errors, "");
  // The deferred renders run concurrently, so f.go may or may not be listed yet.
  EXPECT_THAT(Read("app/list.txt"), ::testing::StartsWith("app/a.txt\n"));
  // Go formatting also applies to a postponed render: the doubled space and the "( )" of the
  // template are gone.
  EXPECT_EQ(Read("app/f.go"), "package f\n\nfunc G() {}\n");
}

TEST_F(RuntimeTest, UnmodifiedLeavesOutIgnoredFiles) {
  // The ignore file lists paths relative to the project root, with the "app/" prefix, in the same
  // form in which `unmodified` returns them.
  Write("ign", "app/b.txt\n");
  Write("herd/gen/templates/kept.tmpl", "{{ range unmodified \"ign\" }}{{ . }} {{ end }}");
  Write("herd/gen/templates/bad.tmpl", "{{ unmodified \"nosuch\" }}");
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:force --body a --out a.txt\ngen:force --body b --out b.txt\n"), IsOk());
  // This wait ensures that a.txt and b.txt are both written before the list is taken; b.txt is
  // then missing because of the ignore file and not because of timing.
  EXPECT_EQ(WaitErrors(), "");
  ASSERT_THAT(Lines(*rt, "gen:force --tmpl kept.tmpl --out kept.txt\n"), IsOk());
  EXPECT_THAT(gen_->RenderLastPending(), IsEmpty());
  EXPECT_EQ(Read("app/kept.txt"), "app/a.txt ");
  ASSERT_THAT(Lines(*rt, "gen:force --tmpl bad.tmpl --out bad.txt\n"), IsOk());
  // The unreadable ignore file fails the first, ordinary render, so the error arrives at the
  // normal wait and not from RenderLastPending.
  EXPECT_THAT(WaitErrors(), HasSubstr("ignore file \"nosuch\": "));
  EXPECT_FALSE(Exists("app/bad.txt"));
}

TEST_F(RuntimeTest, TemplateFailuresSurfaceAtTheNextWait) {
  Write("herd/gen/templates/bad.tmpl", "{{ nosuch }}");
  Write("herd/gen/templates/bad.go.tmpl", "package");
  // One byte over the limit: 16777216 + 1 = 16777217 bytes.
  Write("herd/gen/templates/huge.tmpl", std::string(kMaxTemplateFileBytes + 1, 'x'));
  Write("app/keep.go", "kept");
  auto rt = Project();
  // A --body parse error fails the line at once; the same text in a --tmpl file only later.
  EXPECT_THAT(Lines(*rt, "gen:force --body '{{ nosuch }}' --out now.txt"),
              ErrorContains("function \"nosuch\" not defined"));
  // The four lines succeed although each render will fail, because the template files are read and
  // parsed later on the writer's side.
  ASSERT_THAT(Lines(*rt, "gen:force --tmpl bad.tmpl --out later.txt\n"
                         "gen:go:force --tmpl bad.go.tmpl --out keep.go\n"
                         "gen:force --tmpl missing.tmpl --out m.txt\n"
                         "gen:force --tmpl huge.tmpl --out huge.txt\n"),
              IsOk());
  // One wait returns the errors of all four renders, so an early failure does not hide the later
  // ones.
  const std::string errors = WaitErrors();
  EXPECT_THAT(errors, HasSubstr("function \"nosuch\" not defined"));
  EXPECT_THAT(errors, HasSubstr("format generated Go source: "));
  // The text of the refused source follows the formatter's message on a new line.
  EXPECT_THAT(errors, HasSubstr("\npackage"));
  EXPECT_THAT(errors, HasSubstr("missing.tmpl"));
  EXPECT_THAT(errors, HasSubstr("file too large (over 16777216 bytes)"));
  // Formatting comes before writing, so a template that is not valid Go leaves the existing file
  // untouched even in force mode.
  EXPECT_EQ(Read("app/keep.go"), "kept");
}

TEST_F(RuntimeTest, RenderCommandChecksItsOptions) {
  auto rt = Project();
  // The cases cover both sources at once, no source, and a source without an output. The last one
  // has an output root but neither a body nor a script. Each is refused on the line itself,
  // without a wait.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"gen:gen --tmpl a --body b --out x", "exactly one of --tmpl and --body is required"},
      {"gen:gen --out x", "exactly one of --tmpl and --body is required"},
      {"gen:gen --tmpl a", "--out is required"},
      {"gen:views:load --out-root x",
       "gen:views:load requires --out-root and exactly one of --body and --script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Lines(*rt, c.line), ErrorContains(c.error));
  }
  EXPECT_THAT(rt->terminal()->FindCommand("gen:once")->Doc(),
              HasSubstr("Command: gen:once\nDescription: Generate a file from a text/template "
                        "template\n\nFlags:\n  --body"));
}

TEST_F(RuntimeTest, ModuleRuntimeConfinesOutputs) {
  auto rt = Module();
  stdfs::create_directories(root_ + "/app/inside");
  stdfs::create_directories(root_ + "/outside");
  // One link stays below app and one leads to a sibling directory, so the cases tell a harmless
  // link from one that leaves the base.
  stdfs::create_symlink(root_ + "/app/inside", root_ + "/app/link_in");
  stdfs::create_symlink(root_ + "/outside", root_ + "/app/link_out");
  // "../x" is named as "x" because it is joined with "app" and cleaned first, while an absolute
  // path is named as it was rendered. "link_in/new/x" is accepted although "new" does not exist: a
  // render may create directories.
  const struct {
    std::string out;
    std::string error;  // empty: accepted
  } cases[] = {
      {"../x", "output path \"x\" escapes application path \"app\""},
      {"/abs/x", "output path \"/abs/x\" escapes application path \"app\""},
      {"link_out/x", "output path \"app/link_out/x\" follows a symlink outside application path"},
      {"link_in/new/x", ""},
      {"plain/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto path = rt->RenderOutPath(ctx_, c.out, rt->data());
    if (c.error.empty()) {
      EXPECT_THAT(path, IsOk());
    } else {
      EXPECT_THAT(path, ErrorIs(c.error));
    }
  }
  // Child words its refusal of an absolute path differently from RenderOutPath. "../up" is joined
  // to "up" and fails the same check as a render output.
  EXPECT_THAT(rt->Child("/abs", rt->data()), ErrorIs("absolute generator output path \"/abs\""));
  EXPECT_THAT(rt->Child("../up", rt->data()), ErrorContains("escapes application path"));
  // The output base itself may not be a link.
  stdfs::rename(root_ + "/app", root_ + "/real_app");
  // The same runtime accepted "plain/x" above. After the swap it refuses even "x", which shows
  // that the base is looked up at each call and not remembered from construction.
  stdfs::create_symlink(root_ + "/real_app", root_ + "/app");
  EXPECT_THAT(rt->RenderOutPath(ctx_, "x", rt->data()),
              ErrorIs("application path \"app\" must not be a symlink"));
}

TEST_F(RuntimeTest, ProjectRuntimeJoinsOutputsUnderItsBase) {
  auto rt = Project();
  // Without confinement the same inputs that a module runtime refuses are just joined: "/abs/x"
  // lands under the base, and "../x" cancels "app" and leaves "x".
  EXPECT_THAT(rt->RenderOutPath(ctx_, "/abs/x", rt->data()), HasValue("app/abs/x"));
  EXPECT_THAT(rt->RenderOutPath(ctx_, "../x", rt->data()), HasValue("x"));
  EXPECT_THAT(rt->RenderOutPath(ctx_, "out/${ .Model.OutDir }.go", rt->data()),
              HasValue("app/out/app.go"));
  auto child = rt->Child("sub", rt->data());
  ASSERT_THAT(child, IsOk());
  EXPECT_EQ((*child)->out_base(), "app/sub");
  EXPECT_EQ(JoinOutBase("", "./a"), "a");
  EXPECT_EQ(JoinOutBase("b", ""), "b");
}

// The set removes the registration order, so tables can be compared by content; its sorted order
// is what the ElementsAre check below relies on.
std::set<std::string> Names(const Runtime& rt) {
  const auto names = rt.terminal()->CommandNames();
  return {names.begin(), names.end()};
}

TEST_F(RuntimeTest, TerminalTablesPerRuntimeKind) {
  auto project = Project();
  auto module = Module();
  const std::set<std::string> project_names = Names(*project);
  for (const char* name :
       {"gen:once", "gen:gen", "gen:force", "gen:go:once", "gen:go:gen", "gen:go:force", "gen:for",
        "gen:views:load", "gen:files:onchange", "gen:tmpl", "gen:wait", "gen:qtc", "fs:build",
        "implement", "implement:overwrite", "implement:close", "translate:json",
        "gen:translate:json", "flow:if", "data:load", "terminal"}) {
    EXPECT_TRUE(project_names.contains(name)) << name;
  }
  // A module runtime has no gen:views:load, and gen:scope exists solely in the views-only table.
  EXPECT_FALSE(Names(*module).contains("gen:views:load"));
  EXPECT_FALSE(project_names.contains("gen:scope"));
  auto views = project->ViewsChild("v", project->data());
  ASSERT_THAT(views, IsOk());
  // The parent project runtime is unconfined, so the confinement comes from ViewsChild itself.
  EXPECT_TRUE((*views)->confined());
  std::set<std::string> recipe;
  for (const std::string& name : Names(**views)) {
    if (name.starts_with("gen:")) recipe.insert(name);
  }
  // This is an exact list: a gen: command newly added to the views-only table fails here until it
  // is listed. Sorted as text, "gen:for" precedes "gen:force".
  EXPECT_THAT(recipe, ElementsAre("gen:for", "gen:force", "gen:go:force", "gen:scope"));
  EXPECT_THAT(Lines(**views, "gen:once --body x --out y"), ErrorContains("gen:once"));
}

// A deferred command that records that it ran.
class RecordingCommand : public terminal::ParsedCommand {
 public:
  // The log is held by reference and must outlive the command. The tests declare it before the
  // runtime that owns the deferred list, so it is destroyed after it.
  explicit RecordingCommand(std::vector<std::string>& log) : log_(log) {}
  Status Run(const Context&) override {
    log_.push_back("deferred");
    return Ok();
  }

 private:
  std::vector<std::string>& log_;
};

TEST_F(RuntimeTest, RunOrderAndErrorPrecedence) {
  Write("mod/a.vorn", "gen:force --body a --out a.txt\n");
  // The body opens an action and never closes it, so parsing fails while the script runs and not
  // at a later wait.
  Write("mod/bad.vorn", "gen:force --body '{{' --out b.txt\n");
  Write("mod/t.vorn", "gen:force --body t --out t.txt\n");
  {
    // A failing generate script skips the translation scripts and wins.
    auto rt = Module({root_ + "/mod/a.vorn", root_ + "/mod/bad.vorn"}, {root_ + "/mod/t.vorn"});
    // The error carries the script's name and the number of the failing line.
    EXPECT_THAT(rt->Run(ctx_), ErrorContains("bad.vorn:1:"));
    // Run stopped at the script error without waiting for the writer, so the test waits here
    // before it looks for a.txt. That file exists because the script before the failing one had
    // already queued it.
    EXPECT_EQ(WaitErrors(), "");
    EXPECT_TRUE(Exists("app/a.txt"));
    EXPECT_FALSE(Exists("app/t.txt"));
  }
  {
    // Missing scripts are skipped; deferred commands run after the writes.
    std::vector<std::string> log;
    auto rt = Module({root_ + "/mod/none.vorn"}, {root_ + "/mod/t.vorn"});
    rt->Defer(std::make_unique<RecordingCommand>(log));
    EXPECT_THAT(rt->Run(ctx_), IsOk());
    EXPECT_THAT(log, ElementsAre("deferred"));
    // No separate wait is needed: the deferred command made Run wait for the writer first.
    EXPECT_TRUE(Exists("app/t.txt"));
    // With no scripts and nothing deferred, a run has nothing to do and succeeds.
    EXPECT_THAT(Module()->Run(ctx_), IsOk());
  }
  {
    // After a failed render the deferred commands are dropped for the joined write errors.
    std::vector<std::string> log;
    Write("mod/gen/templates/fail.tmpl", "{{ fail \"broken %d\" 7 }}");
    Write("mod/f.vorn", "gen:force --tmpl fail.tmpl --out f.txt\n");
    auto rt = Module({root_ + "/mod/f.vorn"});
    rt->Defer(std::make_unique<RecordingCommand>(log));
    // The template's `fail` formats its arguments, "broken %d" with 7, and the render's error
    // becomes the result of Run through the wait that precedes the deferred commands.
    EXPECT_THAT(rt->Run(ctx_), ErrorContains("broken 7"));
    EXPECT_THAT(log, IsEmpty());
    // The list was emptied before the wait failed, so a second call finds no commands and
    // succeeds.
    EXPECT_THAT(rt->RunDeferredCommands(ctx_), IsOk());
  }
}

TEST_F(RuntimeTest, TemplateLookupEdgeCases) {
  // Helper names are paths below the helpers directory without ".tmpl", so b/c.tmpl is "b/c". A
  // define inside a file adds its own name, and files with another ending are left out.
  Write("mod/gen/helpers/a.tmpl", "A{{ define \"shared\" }}module{{ end }}");
  Write("mod/gen/helpers/b/c.tmpl", "C");
  Write("mod/gen/helpers/notes.txt", "ignored");
  // Both the module and the project define "shared". The z.tmpl case expects "z project A": the
  // project's definition wins at render time, while the module's own helper "a" stays available.
  Write("herd/gen/helpers/p.tmpl", "{{ define \"shared\" }}project{{ end }}");
  Write("mod/gen/templates/x/y.go.tmpl", "module y");
  Write("mod/gen/templates/z.tmpl", "z {{ template \"shared\" }} {{ template \"a\" }}");
  Write("shop/gen/templates/public/forms/list.tmpl", "shop list");
  auto rt = Module();
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& t : rt->template_base().Templates()) out.push_back(t.Name());
    return out;
  }();
  EXPECT_THAT(names, ElementsAre("a", "b/c", "shared"));
  // The lookup accepts a file-like spelling: "./b/c.tmpl" finds the helper "b/c".
  EXPECT_THAT(rt->RenderHelperTemplate("./b/c.tmpl", gotemplate::Value()), HasValue("C"));

  // The refused references fail for different reasons: one climbs out of the public directory, one
  // has no module name and one names a module that was not registered. A plain path that climbs
  // gets the message about the templates directory.
  const struct {
    std::string tmpl;
    std::string text;  // or the error
    bool ok;
  } cases[] = {
      {"x/y.go.tmpl", "module y", true},
      {"z.tmpl", "z project A", true},
      {"@shop/forms/list.tmpl", "shop list", true},
      {"@shop/../outside.tmpl",
       "module template reference \"@shop/../outside.tmpl\": escapes module's public templates "
       "directory",
       false},
      {"@/x", "invalid module template reference \"@/x\"", false},
      {"@nosuch/x", "module template reference \"@nosuch/x\": unknown module \"nosuch\"", false},
      {"../up.tmpl", "template path \"../up.tmpl\" escapes the templates directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    auto got = rt->RenderTemplateListing(c.tmpl, rt->data());
    if (c.ok) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->text, c.text);
    } else {
      EXPECT_THAT(got, ErrorIs(c.text));
    }
  }
  // A project template of the same path overrides the module's.
  Write("herd/gen/templates/x/y.go.tmpl", "project y");
  // The runtime rendered the module's version a moment ago. The new project file is found without
  // a new runtime, so the lookup must go to disk at each render.
  auto got = rt->RenderTemplateListing("x/y.go.tmpl", rt->data());
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->text, "project y");

  Write("plain", "x");
  // A helpers path that is a plain file is an error, whereas a missing directory gives an empty
  // template set.
  EXPECT_THAT(NewTemplateBase(root_ + "/plain", *gen_, rt->data()),
              ErrorContains("helpers path \"" + root_ + "/plain\" is not a directory"));
  auto bare = NewTemplateBase(root_ + "/none", *gen_, rt->data());
  ASSERT_THAT(bare, IsOk());
  EXPECT_THAT(bare->Templates(), IsEmpty());
}

// Template, helper and module template files are read inside their root after every link:
// the project for the project's files, a module runtime's module directory for its own, the
// referenced module's directory for "@module/..."; a link out is refused with the template
// path's message and never read, a link that stays inside is followed.
TEST_F(RuntimeTest, TemplateFilesStayInsideTheirRoot) {
  // This directory lies outside the project, so a link to it leaves both the project's and the
  // modules' roots.
  vorn::testing::ScopedTempDir outside("vorn-outside");
  const std::string secret = outside.path() + "/secret.tmpl";
  vorn::testing::WriteFile(secret, "secret");
  const auto link = [&](const std::string& target, const std::string& rel) {
    stdfs::create_directories(stdfs::path(root_ + "/" + rel).parent_path());
    stdfs::create_symlink(target, root_ + "/" + rel);
  };
  Write("mod/gen/own.tmpl", "module own");
  Write("herd/gen/shared.tmpl", "project shared");
  Write("shop/gen/p.tmpl", "shop public");
  link(secret, "mod/gen/templates/out.tmpl");
  // Three steps up from mod/gen/templates is the project root, so this link stays in the project
  // but leaves the module, and the module runtime must refuse it.
  link("../../../herd/gen/shared.tmpl", "mod/gen/templates/project.tmpl");
  // The target is outside the templates directory but inside mod/, which is the module's read
  // root, so it is followed.
  link("../own.tmpl", "mod/gen/templates/own.tmpl");
  // The project's file would override a module template of the same path. The module case expects
  // its refusal, not a search that goes on as if the file were missing.
  link(secret, "herd/gen/templates/override.tmpl");
  link("../shared.tmpl", "herd/gen/templates/shared.tmpl");
  link(secret, "shop/gen/templates/public/out.tmpl");
  link("../../p.tmpl", "shop/gen/templates/public/p.tmpl");
  auto module = Module();
  auto project = Project();
  project->UseModuleTemplates({{"shop", root_ + "/shop/gen/templates/public"}});
  // Enough upward steps to reach the file system's root, where further ".." elements have no
  // effect. With the absolute path of the outside file appended, the case escapes without any
  // link.
  const std::string kClimb = "../../../../../../../../../../../../../..";
  const auto escapes = [](std::string_view path) {
    return "template path \"" + std::string(path) + "\" escapes the templates directory";
  };
  const struct {
    bool in_module;
    std::string tmpl;
    std::string want;  // the text, or the error
    bool ok;
  } cases[] = {
      {true, "own.tmpl", "module own", true},
      {true, "out.tmpl", escapes("out.tmpl"), false},
      {true, "project.tmpl", escapes("project.tmpl"), false},
      {true, "override.tmpl", escapes("override.tmpl"), false},
      {true, "@shop/p.tmpl", "shop public", true},
      {true, "@shop/out.tmpl", escapes("@shop/out.tmpl"), false},
      {false, "shared.tmpl", "project shared", true},
      {false, "override.tmpl", escapes("override.tmpl"), false},
      {false, kClimb + outside.path() + "/secret.tmpl",
       escapes(kClimb + outside.path() + "/secret.tmpl"), false},
      {false, "@shop/p.tmpl", "shop public", true},
      {false, "@shop/out.tmpl", escapes("@shop/out.tmpl"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.in_module ? "module " : "project ") + c.tmpl);
    const Runtime& rt = c.in_module ? *module : *project;
    auto got = rt.RenderTemplateListing(c.tmpl, rt.data());
    if (c.ok) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->text, c.want);
    } else {
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }

  // Helpers: the runtime's own when it is made, the project's at a module's render.
  link(secret, "herd/gen/helpers/out.tmpl");
  // The template itself is fine and rendered above. It fails now because a module's render also
  // reads the project's helpers, and the link was added after the runtime was made.
  EXPECT_THAT(module->RenderTemplateListing("own.tmpl", module->data()),
              ErrorIs(escapes(root_ + "/herd/gen/helpers/out.tmpl")));
  // A project runtime reads its helpers while it is made, so here the constructor function fails
  // and not a render.
  EXPECT_THAT(Runtime::NewRuntime(Env(), model_),
              ErrorIs(escapes(root_ + "/herd/gen/helpers/out.tmpl")));
  // The bad link has to go before a project runtime can be made again; the next link stays inside
  // the project and is followed.
  stdfs::remove(root_ + "/herd/gen/helpers/out.tmpl");
  link("../shared.tmpl", "herd/gen/helpers/in.tmpl");
  auto with_helper = Runtime::NewRuntime(Env(), model_);
  ASSERT_THAT(with_helper, IsOk());
  EXPECT_THAT((*with_helper)->RenderHelperTemplate("in", gotemplate::Value()),
              HasValue("project shared"));
  link(secret, "mod/gen/helpers/out.tmpl");
  EXPECT_THAT(Runtime::NewModuleRuntime(Env(), model_, root_ + "/mod/gen/helpers",
                                        root_ + "/mod/gen/templates", {}, {}),
              ErrorIs(escapes(root_ + "/mod/gen/helpers/out.tmpl")));
}

struct Item {
  std::string Name;
  std::vector<int64_t> List;
};
// Path lookups see the names given here, not the C++ members, so "a.Name" works through this
// binding.
void BindRecord(gotemplate::Binding<Item>& b) {
  b.Name("commands.item").Field("Name", &Item::Name).Field("List", &Item::List);
}

TEST_F(RuntimeTest, ValuePathsAndIteration) {
  // One key is made of digits to show that "10" is an ordinary string key, and the List of "b" and
  // "a" is empty.
  const std::map<std::string, Item> items{{"b", {"B", {}}}, {"a", {"A", {}}}, {"10", {"T", {1}}}};
  const auto v = gotemplate::Value::Borrow(items);
  auto name = ResolvePath(v, ".a.Name");
  ASSERT_THAT(name, IsOk());
  EXPECT_EQ(name->AsString(), "A");
  // Empty path elements are tolerated, so stray dots do not make a lookup fail.
  EXPECT_THAT(ResolvePath(v, "a..Name."), IsOk());
  EXPECT_THAT(ResolvePath(v, "a.Nope"), ErrorIs("field \"Nope\" not found in path \"a.Nope\""));
  EXPECT_THAT(ResolvePath(v, "c"), ErrorIs("map key \"c\" not found in path \"c\""));
  // A path cannot go through a list even with a numeric element; the error is about the list, not
  // about an index out of range.
  EXPECT_THAT(ResolvePath(v, "a.List.0"),
              ErrorIs("path \"a.List.0\" can not continue through slice"));
  EXPECT_THAT(ResolvePath(gotemplate::Value(), "x"), ErrorIs("path \"x\" is invalid at \"x\""));
  const std::map<int64_t, int64_t> by_number{{1, 1}};
  EXPECT_THAT(ResolvePath(gotemplate::Value::Borrow(by_number), "1"),
              ErrorIs("map key \"1\" in path \"1\": unsupported map key kind int"));

  auto values = IterableValues(v);
  ASSERT_THAT(values, IsOk());
  std::vector<std::string> order;
  for (const auto& item : *values) order.push_back(std::string(ResolvePath(item, "Name")->AsString()));
  // The values come in the order of their keys compared as text, "10", "a", "b", which gives the
  // names T, A, B.
  EXPECT_THAT(order, ElementsAre("T", "A", "B"));
  EXPECT_THAT(IterableValues(gotemplate::Value::Int(3)), ErrorIs("value of kind int is not iterable"));
  EXPECT_THAT(IterableValues(gotemplate::Value()), ErrorIs("value of kind invalid is not iterable"));
}

TEST_F(RuntimeTest, BaseFunctionsInInlineTemplates) {
  auto rt = Project();
  // Inline templates take "${ }" as well as "{{ }}". Among the cases, "1000us" is exactly 1 ms
  // while "1500us" would be 1.5 and is refused; splitting an empty text gives one empty element,
  // hence length 1; `setKey` changes the dict in place, so the following `index` sees 2; and
  // `matches` finds "b" inside "abc" because a pattern is not anchored.
  const struct {
    std::string text;
    std::string want;  // or the error text it contains
    bool ok;
  } cases[] = {
      {"${ durationMilliseconds \"1.5s\" } ${ durationMilliseconds \"1000us\" } "
       "${ durationMilliseconds \"-2ms\" }",
       "1500 1 -2", true},
      {"${ durationMilliseconds \"1500us\" }",
       "duration \"1500us\" is not a whole number of milliseconds", false},
      {"${ durationMilliseconds \"1x\" }", "unknown unit", false},
      {"${ humanize \"created_at\" }|${ humanize \"user__ID\" }|${ humanize \"__\" }",
       "Created at|User id|", true},
      {"${ len (split \",\" \"\") } ${ fields \"  a  b \" }", "1 [a b]", true},
      {"${ join \"-\" (split \",\" \"a,b\") } ${ pathJoin \"a\" \"\" \"b/../c\" }", "a-b a/c", true},
      {"${ $d := dict \"k\" 1 }${ setKey $d \"k\" 2 }${ index $d \"k\" } ${ onlyKeys $d (fields \"k j\") }",
       "2 true", true},
      {"${ dict \"a\" 1 \"a\" 2 }", "duplicate dict key \"a\"", false},
      {"${ dict 1 2 }", "dict key must be a string, got int", false},
      {"${ dict \"a\" }", "dict requires key/value pairs", false},
      {"${ onlyKeys 3 (fields \"a\") }", "onlyKeys requires a map with string keys, got int", false},
      {"${ setKey .Model.Types \"k\" 1 }", "wrong type", false},
      {"${ matches \"^a.c\" \"xabc\" } ${ matches \"b\" \"abc\" }", "false true", true},
      {"${ matches \"(\" \"x\" }", "error parsing regexp", false},
      {"${ trimPrefix \"ab\" \"abc\" } ${ hasPrefix \"ab\" \"abc\" } ${ lower \"AbC\" }", "c true abc",
       true},
      {"${ len unmodified }", "0", true},
      {"${ fail \"no %s\" \"way\" }", "no way", false},
      {"${ Model.OutDir }", "app", true},
      {"${ tsExpr \"a\" }", "unsupported view reference \"a\"", false},
      {"${a{b}}", "${a{b}}", true},
      // Texts without an action render as themselves; a comment is still an action.
      {"dir/out.go", "dir/out.go", true},
      {"a}} ${} $b", "a}} ${} $b", true},
      {"{{/* gone */}}kept", "kept", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = RenderInlineTemplate(ctx_, c.text, rt->data());
    if (c.ok) {
      // The whole output is compared on success, but an error need just contain the expected text,
      // as a template error may carry more around it.
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      EXPECT_THAT(got, ErrorContains(c.want));
    }
  }
  Write("note.txt", "noted");
  EXPECT_THAT(RenderInlineTemplate(ctx_, "${ readFile \"note.txt\" }", rt->data()),
              HasValue("noted"));
  // The path is judged by where it points: one step up leaves the working directory and is refused
  // with that message.
  EXPECT_THAT(RenderInlineTemplate(ctx_, "${ readFile \"../x\" }", rt->data()),
              ErrorContains("must be within the current working directory"));
  // One byte over the limit of 67108864, which is larger than the limit for template files.
  Write("big.txt", std::string(kMaxTemplateReadFileBytes + 1, 'x'));
  EXPECT_THAT(RenderInlineTemplate(ctx_, "${ readFile \"big.txt\" }", rt->data()),
              ErrorContains("file too large (over 67108864 bytes)"));
}

}  // namespace
}  // namespace vorn::commands

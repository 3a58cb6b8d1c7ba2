// A loaded project as the view-driven generator's templates read it: every record reached from
// Project through its bindings, and the project's operations called from a template.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/gotemplate/template.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/project.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// Each here-document ends on a line that can also carry the next option: "T --operations=<<O"
// closes the types and opens the operations. The names must agree across blocks, since load
// returns Order, the map outlet takes Order and names the context shop, and shop is declared with
// the type Ctx. The template looks the outlet up as "map", so renaming it here means changing the
// template too.
constexpr std::string_view kRuntime =
    "runtime:add --types=<<T\n"
    "type:object:add --name=Order --fields='add --name=id --type=short_text --required'\n"
    "type:object:add --name=Ctx --fields='add --name=id --type=short_text'\n"
    "T --operations=<<O\n"
    "operation:add --name=load --kind=read --result=Order\n"
    "O --outlets=<<U\n"
    "outlet:add --name=map --input=Order --status=true --context=shop "
    "--events='event:add --name=change --type=Order'\n"
    "U --contexts='context:add --name=shop --type=Ctx'\n";

// Names defined inside the catalogue are reached from outside with its id in front. The permission
// read is written shop.read in --authorization, and the destination orders is shop.orders both in
// the portable view's context:use and in the template's index. The destination's --view=orders
// must equal the id of the portable view below.
constexpr std::string_view kCatalogue =
    "catalog:define --id=shop --body=<<C\n"
    "permission:define --name=read\n"
    "operation:define --name=list --kind=read --result=short_text --authorization=shop.read\n"
    "destination:define --name=orders --view=orders --access=public --path=/orders "
    "--title-key=core.action.save --nav-key=core.action.save --nav-label=Orders\n"
    "C\n";

// A portable view: a stack holding a chart whose items are a JSON document.
constexpr std::string_view kOrders =
    "view:add --id=orders --format=portable-ui/1.0 --body=<<B\n"
    "context:use --destination=shop.orders\n"
    "screen:add --id=main --body=<<S\n"
    "text:set --role=title --key=core.action.save\n"
    "content:set --body=<<C\n"
    "component:add --id=box --type=core.stack --body=<<K\n"
    "slot:set --name=content --body=<<L\n"
    "component:add --id=chart --type=core.chart --body=<<T\n"
    "prop:set --name=items --value='[{\"a\":1,\"b\":[\"x\"]}]'\n"
    "T\n"
    "L\n"
    "K\n"
    "C\n"
    "S\n"
    "B\n";

// A published legacy view holding an instance of the component view "card".
std::string HomeView() {
  // The layout hangs two nodes under r in the slot children: a text whose options property is a
  // JSON array, and an instance whose component_id is the JSON string "card". That id must match
  // the view that CardView writes. The array gives the template a property that is more than a
  // plain string to print.
  const Option options[] = {
      {"id", "home"},
      {"version", "1"},
      {"title", "Home"},
      {"layout",
       "node:add --id=r --type=page\n"
       "node:add --id=t --type=text --parent=r --slot=children\n"
       "prop:set --node=t --name=options --value-json='[\"x\",\"y\"]'\n"
       "node:add --id=i --type=instance --parent=r --slot=children\n"
       "prop:set --node=i --name=component_id --value-json='\"card\"'\n"
       "screen:add --id=main --title=Main --root=r\n"},
      {"publish", "route:add --name=home --path=/home --access=public\n"}};
  // Command takes the multi-line layout and publish texts as plain option values, so they need no
  // hand-written quoting here. The newline ends the declaration line.
  return Command("view:add", options) + "\n";
}

// There is no publish option because ParseView refuses a publication on any kind other than
// mockup. The view can still show up in a release, where the template lists components apart from
// views.
std::string CardView() {
  const Option options[] = {{"id", "card"},
                            {"version", "1"},
                            {"title", "Card"},
                            {"kind", "component"},
                            {"layout",
                             "node:add --id=c --type=section\n"
                             "screen:add --id=main --title=Card --root=c\n"}};
  // The result is a whole file of one view:add, so a test may store it under any view file name.
  return Command("view:add", options) + "\n";
}

// The template walks the files, a portable view's screens and node tree, a legacy tree, the
// catalogue, the publications and the runtime catalogue, and calls the project's operations.
constexpr std::string_view kTemplate = R"({{define "node"}}node {{.ID}} {{.Type}} properties={{.Properties}} presentation={{if .Presentation}}set{{else}}nil{{end}}
{{range $slot, $nodes := .Slots}}slot {{$slot}}:
{{range $nodes}}{{template "node" .}}{{end}}{{end}}{{end -}}
{{range $path, $view := .Files -}}
file {{$path}} {{$view.ID}} {{$view.Kind}} portable={{if $view.Document.Portable}}yes{{else}}no{{end}} behavior={{if $view.Document.Behavior}}set{{else}}nil{{end}} version={{printf "%T %v" $view.Document.Version $view.Document.Version}}
{{with $view.Publication}}  published {{range .Routes}}{{printf "%+v" .}} {{end}}nav={{.NavLabel}}{{else}}  unpublished{{end}}
{{end -}}
{{with index .Files "herd/views/orders.view.vorn"}}{{with .Document.Portable -}}
portable format={{.Format}} context={{.Context}} catalogs={{.Catalogs}}
{{range .Screens}}screen {{.ID}} title={{(index .Texts "title").Key}}
{{range .Content}}{{template "node" .}}{{end}}{{end}}{{end}}{{end -}}
{{with index .Files "herd/views/home.view.vorn"}}{{range .Document.Screens -}}
legacy screen {{.ID}} root={{.Root.ID}}
{{range $slot, $nodes := .Root.Slots}}{{range $nodes}}  {{$slot}}: {{.ID}} {{.Type}} {{.Props}} {{printf "%T" .Props}}
{{end}}{{end}}{{end}}{{end -}}
{{with .Runtime -}}
runtime types={{range .Types}}{{.Name}} {{end}}operations={{range $name, $op := .Operations}}{{$name}}:{{$op.Kind}}->{{$op.Result}} {{end}}
outlet {{printf "%+v" (index .Outlets "map")}}
contexts {{.Contexts}}
{{with .Portable -}}
catalogue components={{len .Components}} chart={{(index .Components "core.chart").Properties}} operations={{range $name, $op := .Operations}}{{$name}}:{{$op.Kind}}/{{$op.Authorization}} input={{printf "%v" $op.Input}} {{end}}
destination {{with index .Destinations "shop.orders"}}{{.Path}} {{.Access}} defaults={{.Defaults}}{{end}}
{{end}}{{end -}}
surfaces {{len .FoundationSurfaces}}
types for home: {{range .TypesFor (index .Files "herd/views/home.view.vorn")}}{{.Name}} {{end}}
{{with .Publications -}}
release views={{range .Views}}{{.ID}} {{end}}components={{range $id, $document := .Components}}{{$id}} {{end}}runtime={{len .Runtime.Types}}
{{end -}}
)";

// Parsing and execution both report through the returned Expected, so a failing project operation
// called from the template arrives here as an error whose message a test can match. On failure the
// partly written output is dropped.
Expected<std::string> Render(std::string_view text, const Project& project) {
  // The template is parsed afresh on each call, so cases run one after another share no template
  // state.
  gotemplate::Template t = gotemplate::Template::New("project");
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, gotemplate::Value::Borrow(project)), "");
  return out;
}

// Each test writes its files first and then calls Load, which reads whatever the directory holds
// at that moment. GoogleTest builds a new fixture per test, so files from one test do not reach
// another.
class ProjectTemplateTest : public ::testing::Test {
 public:
  // Names are relative to the temporary directory itself. After loading, the same file is keyed
  // with a prefix: home.view.vorn becomes "herd/views/home.view.vorn" in Project::Files, which is
  // the form the templates must use.
  void Write(const std::string& name, std::string_view text) const {
    vorn::testing::WriteFile(std::filesystem::path(dir_.path()) / name, text);
  }

  // The project of the views directory as the project loader fills it from a load.
  Expected<Project> Load() const {
    // A failure to open the directory or to load it is returned to the test, not asserted here, so
    // each test decides how to report it.
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ConfinedFileSystem> views,
                          fs::ConfinedFileSystem::Open(dir_.path()), "");
    // The empty arguments mean that no model types are handed in, so the types a view can use come
    // from its own data block and from the runtime catalogue.
    VORN_ASSIGN_OR_RETURN(ViewDirectory loaded, LoadViewDirectory(*views, {}, {}, nullptr, {}),
                          "");
    Project project;
    // Files and Runtime are the two members filled from the load. The rest of Project, Types among
    // them, keeps its default value, and the last check of the second test relies on that empty
    // type list.
    project.Files = std::move(loaded.Views);
    project.Runtime = std::move(loaded.Runtime);
    return project;
  }

  vorn::testing::ScopedTempDir dir_{"project-template"};
};

// One rendering covers the whole record, so a binding that is renamed or changes its printed form
// shows up as a difference from the golden text. The five files must be loaded together: the
// portable view needs the catalogue, and the instance in home names the component card.
TEST_F(ProjectTemplateTest, TemplatesWalkTheWholeProject) {
  Write("runtime.vorn", kRuntime);
  Write("portable.catalog.vorn", kCatalogue);
  Write("orders.view.vorn", kOrders);
  Write("home.view.vorn", HomeView());
  Write("card.view.vorn", CardView());
  Expected<Project> project = Load();
  ASSERT_THAT(project, IsOk());
  Expected<std::string> out = Render(kTemplate, *project);
  ASSERT_THAT(out, IsOk());
  // The whole output is compared, including blank lines and the order in which maps are walked, so
  // editing the template or one of the sample views also means updating project_template.txt.
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                              "project_template.txt", *out);
}

// Errors raised by project operations must stop the rendering and keep their message, not turn
// into printed text.
TEST_F(ProjectTemplateTest, OperationsFailTheTemplateWithTheirErrors) {
  // The component text is stored under the home file name on purpose: lookups in Files go by path,
  // so the view with the id card is found at "herd/views/home.view.vorn".
  Write("home.view.vorn", CardView());
  Expected<Project> project = Load();
  ASSERT_THAT(project, IsOk());
  // Two later checks depend on this: Publications fails for want of a runtime catalogue, and
  // TypesFor has no runtime types to add. If a catalogue were loaded, both would test something
  // else.
  ASSERT_FALSE(project->Runtime.has_value());
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The first two rows fail inside the operation that is called. The third passes the project
  // itself where a View is expected, so it fails on the argument's type and pins the type names
  // that the message uses.
  const Case cases[] = {
      {"{{.Publications}}", "publication requires a runtime catalogue"},
      {"{{.CompileFoundation \"foundation:add\"}}",
       "command foundation:add is unavailable in this subterminal"},
      {"{{.TypesFor .}}", "wrong type for value; expected viewdocument.View; got viewdocument.Project"},
  };
  // The match is on part of the message, which leaves room for text that the template engine puts
  // around the operation's own error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Render(c.text, *project), ErrorContains(std::string(c.want)));
  }
  // Without a runtime catalogue a view is typed by the model's types alone.
  EXPECT_THAT(Render(R"({{len (.TypesFor (index .Files "herd/views/home.view.vorn"))}})", *project),
              vorn::testing::HasValue(std::string("0")));
}

}  // namespace
}  // namespace vorn::viewdocument

#include "scripts/scommands/genc/commands/views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

protocol::PublishedRoute Route(std::string path, std::string access = "authenticated") {
  return {.Path = std::move(path), .Access = std::move(access)};
}

viewdocument::View Published(std::string id, std::vector<protocol::PublishedRoute> routes) {
  viewdocument::View view{.ID = std::move(id)};
  view.Publication = viewdocument::Publication{.Routes = std::move(routes)};
  return view;
}

// Four views: two published ones (their keys out of ID order), one without a publication and
// one whose publication has no route.
std::shared_ptr<const viewdocument::Project> SelectionProject() {
  auto project = std::make_shared<viewdocument::Project>();
  project->Files["herd/views/b.view.vorn"] =
      Published("orders", {Route("/orders"), Route("/orders/:id", "guest")});
  project->Files["herd/views/a.view.vorn"] = Published("customers", {Route("/customers")});
  project->Files["herd/views/c.view.vorn"] = viewdocument::View{.ID = "draft"};
  project->Files["herd/views/d.view.vorn"] = Published("empty", {});
  return project;
}

// "id file route [routes]" per selected view, one line each.
std::string Summary(const ViewTemplateData& data) {
  std::string out;
  for (const SelectedView& view : data.Selected) {
    out += view.View.ID + " " + view.File + " " + view.Route.Path + " [";
    for (std::size_t i = 0; i < view.Routes.size(); ++i) {
      out += (i > 0 ? " " : "") + view.Routes[i].Path;
    }
    out += "]\n";
  }
  return out;
}

TEST(ViewSelection, EdgeCases) {
  const struct {
    std::string name;
    std::string script;
    std::string error;  // empty: the script succeeds with `selected`
    std::string selected;
  } cases[] = {
      {"nothing", "", "", ""},
      {"one route", "view:use --id=orders --path=/orders/:id", "",
       "orders herd/views/b.view.vorn /orders/:id [/orders/:id]\n"},
      {"two routes of one view in order",
       "view:use --id=orders --path=/orders/:id\nview:use --id=customers --path=/customers\n"
       "view:use --id=orders --path=/orders",
       "",
       "orders herd/views/b.view.vorn /orders/:id [/orders/:id /orders]\n"
       "customers herd/views/a.view.vorn /customers [/customers]\n"},
      {"all in file order, views without routes skipped", "view:use-all", "",
       "customers herd/views/a.view.vorn /customers [/customers]\n"
       "orders herd/views/b.view.vorn /orders [/orders /orders/:id]\n"},
      {"the same route twice",
       "view:use --id=orders --path=/orders\nview:use --id=orders --path=/orders",
       R"(view "orders" path "/orders" is already selected)", ""},
      {"use then use-all", "view:use --id=orders --path=/orders\nview:use-all",
       "view:use-all must be the only view selection", ""},
      {"use-all then use", "view:use-all\nview:use --id=orders --path=/orders",
       "view:use-all must be the only view selection", ""},
      {"use-all twice", "view:use-all\nview:use-all",
       "view:use-all must be the only view selection", ""},
      {"a view without a publication", "view:use --id=draft --path=/draft",
       R"(published view "draft" not found in herd/views)", ""},
      {"an unknown view", "view:use --id=nope --path=/x",
       R"(published view "nope" not found in herd/views)", ""},
      {"a path compared byte for byte", "view:use --id=orders --path=/orders/",
       R"(herd/views/b.view.vorn: "/orders/" is not a published path)", ""},
      {"use without a path", "view:use --id=orders", "view:use requires --id and --path", ""},
      {"use with a positional argument", "view:use --id=orders --path=/orders x",
       "view:use requires --id and --path", ""},
      {"use-all with an argument", "view:use-all x", "view:use-all takes no arguments", ""},
      {"use-all with an option", "view:use-all --id=orders", "view:use-all takes no arguments", ""},
      {"built-in script commands", "flow:if --test=eq --left=a --right=a --then=view:use-all", "",
       "customers herd/views/a.view.vorn /customers [/customers]\n"
       "orders herd/views/b.view.vorn /orders [/orders /orders/:id]\n"},
  };
  const Context ctx = Context::Background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewTemplateData data{.Project = SelectionProject()};
    const Status status = RunViewSelection(ctx, terminal::testing::RealOutside(), data, c.script);
    if (c.error.empty()) {
      ASSERT_THAT(status, IsOk());
      EXPECT_EQ(Summary(data), c.selected);
    } else {
      EXPECT_THAT(status, ErrorContains(c.error));
    }
  }
}

// The fixture project of the view-driven generator copied into the test project.
class ViewsLoadTest : public RecipeProjectTest {
 protected:
  void SetUp() override {
    RecipeProjectTest::SetUp();
    const stdfs::path fixture = stdfs::path(VORN_SOURCE_DIR) / "../testdata/views_project";
    stdfs::copy(fixture, root_, stdfs::copy_options::recursive);
  }
};

TEST_F(ViewsLoadTest, RefusesBadOptions) {
  auto rt = Project();
  const std::string usage =
      "gen:views:load requires --out-root and exactly one of --body and --script";
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"gen:views:load --body=x", usage},
      {"gen:views:load --out-root=web", usage},
      {"gen:views:load --out-root=web --body=x --script=y.vorn", usage},
      {"gen:views:load --out-root=web --body=x extra", usage},
      {"gen:views:load --out-root=. --body=x", R"(invalid generator output root ".")"},
      {"gen:views:load --out-root=a/../.. --body=x", R"(invalid generator output root "a/../..")"},
      {"gen:views:load --out-root=/abs --body=x", R"(invalid generator output root "/abs")"},
      {"gen:views:load --out-root=../up --body=x", R"(invalid generator output root "../up")"},
      {"gen:views:load --out-root=web --script=recipe.txt",
       R"(expected a project-relative .vorn script, got "recipe.txt")"},
      {"gen:views:load --out-root=web --body=x --areas=herd/areas.vorn",
       "gen:views:load --areas is not available in this build"},
      {"gen:views:load --out-root=web --select='view:use --id=nope --path=/x' --body=x",
       R"(published view "nope" not found in herd/views)"},
      {"gen:views:load --out-root=web --body='gen:force --body=x --out=../x'",
       R"(output path "x" escapes application path "web")"},
      {"gen:views:load --out-root=web --body='gen:gen --body=x --out=y'", "Unknown command: gen:gen"},
      {"gen:views:load --out-root=web --body='gen:views:load --out-root=w --body=x'",
       "Unknown command: gen:views:load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Lines(*rt, c.line), ErrorContains(c.error));
  }
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_FALSE(Exists("web"));
  EXPECT_THAT(rt->terminal()->FindCommand("gen:views:load")->Doc(),
              HasSubstr("Description: Load project views for generator templates\n\nFlags:\n"
                        "  --areas              project-relative Vorn file assigning views to "
                        "client areas (string)\n"));
}

TEST_F(ViewsLoadTest, BodyRendersBelowTheProjectRoot) {
  Write("herd/gen/templates/names.tmpl",
        "{{ range .Views.Selected }}{{ .ID }} {{ .File }} {{ .Route.Path }}{{ range .Routes }} "
        "{{ .Access }}{{ end }}\n{{ end }}");
  Write("herd/views_recipe.vorn",
        "gen:force --body='{{ range .Views.Selected }}{{ .ID }}{{ end }}' --out=one.txt\n");
  auto rt = Project();
  ASSERT_THAT(Lines(*rt,
                    "gen:views:load --out-root=script --script=herd/views_recipe.vorn "
                    "--select='view:use --id=report --path=/report'\n"
                    "gen:views:load --out-root=sub/../web --select=view:use-all "
                    "--body='gen:force --tmpl names.tmpl --out names.txt'\n"
                    "gen:views:load --out-root=empty --body='gen:force --body=\"{{ len "
                    ".Views.Selected }} {{ len .Views.Areas }} {{ .Model.OutDir }}\" --out n.txt'"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("web/names.txt"),
            "customers herd/views/customers.view.vorn /customers authenticated\n"
            "orders herd/views/orders.view.vorn /orders/:id guest authenticated\n"
            "report herd/views/report.view.vorn /report authenticated\n");
  EXPECT_EQ(Read("empty/n.txt"), "0 0 app");
  EXPECT_EQ(Read("script/one.txt"), "report");
  EXPECT_FALSE(Exists("app/web"));
}

TEST_F(ViewsLoadTest, FailureRunsNoNestedRecipeAndKeepsQueuedRenders) {
  Write("herd/gen/templates/queued.tmpl", "queued");
  auto rt = Project();
  EXPECT_THAT(Lines(*rt, "gen:force --tmpl queued.tmpl --out queued.txt\n"
                         "gen:views:load --out-root=web --select='view:use --id=nope --path=/x' "
                         "--body='gen:force --body=x --out=never.txt'"),
              ErrorContains(R"(published view "nope" not found in herd/views)"));
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/queued.txt"), "queued");
  EXPECT_FALSE(Exists("web"));
}

TEST_F(ViewsLoadTest, MethodsNotBuiltFailTheirTemplate) {
  auto rt = Project();
  const struct {
    std::string call;
    std::string error;
  } cases[] = {
      {"{{ range .Views.Selected }}{{ $.Views.Components . }}{{ end }}",
       "Components is not available in this build"},
      {"{{ range .Views.Selected }}{{ .AngularLayout \"x\" }}{{ end }}",
       "AngularLayout is not available in this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const Status status =
        Lines(*rt, "gen:views:load --out-root=web --select=view:use-all --body=<<END\n"
                   "gen:force --body='" + c.call + "' --out=x.txt\nEND\n");
    EXPECT_THAT(status, ErrorContains(c.error));
  }
}

TEST_F(ViewsLoadTest, ConcurrentRendersAgree) {
  Write("herd/gen/templates/all.tmpl",
        "{{ range .Views.Selected }}{{ .ID }}{{ range .Routes }} {{ .Path }}{{ end }} "
        "{{ .Document.Format }} {{ len $.Views.Project.Files }}\n{{ end }}");
  std::string body;
  for (int i = 0; i < 16; ++i) {
    body += "gen:force --tmpl all.tmpl --out out" + std::to_string(i) + ".txt\n";
  }
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:views:load --out-root=web --select=view:use-all --body=<<END\n" +
                             body + "END\n"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  const std::string first = Read("web/out0.txt");
  EXPECT_THAT(first, HasSubstr("orders /orders/:id /orders portable-ui/1.0"));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(Read("web/out" + std::to_string(i) + ".txt"), first);
}

}  // namespace
}  // namespace vorn::commands

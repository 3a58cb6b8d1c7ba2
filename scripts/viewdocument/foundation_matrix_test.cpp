// Every generated text of a compiled foundation goes through the real view compilers: each
// fixture project is compiled, its views and catalogue laid over its views directory, and the
// whole directory loaded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/foundation_compile.h"
#include "scripts/viewdocument/generated_views.h"
#include "scripts/viewdocument/model_documents.h"
#include "scripts/viewdocument/project.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::IsOk;

// Stands ahead of every fixture's model, so the `admin` and `clerk` roles and the `crud` module
// type are there for all of them. Fixtures that need another module type define it themselves.
constexpr std::string_view kApp = R"(app --name=shop --go-prefix=example.com/shop --terminal-prefix=SHOP
role:add --name=admin --super
role:add --name=clerk
entity:module:def --type=crud --property:list:list= --property:list:persist= \
  --relation:list:list= --relation:list:persist= --children=
)";

// Shared by the first two fixtures, which differ only in `--shell=true`; a failure in just the
// second points to the shell.
constexpr std::string_view kProduct = R"(entity:add --name=product --properties="id:id, title:short_text" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title"
)";

// The type and operation of a tag picker.
constexpr std::string_view kLookupCatalogue = R"(catalog:define --id=shop --body=<<EOF
permission:define --name=tags
type:simple:add --name=tag --base=short_text \
  --body="component:use --mode=edit --name=shop.tag-picker --value-property=value"
type:object:add --name=lookup-query --fields=<<FIELDS
add --name=entity --type=short_text --required
add --name=query --type=short_text --required
add --name=current --type=shop.tag --nullable
FIELDS
type:object:add --name=lookup-option --fields=<<FIELDS
add --name=value --type=shop.tag --required
add --name=label --type=short_text --required
FIELDS
type:list:add --name=lookup-options --element-type=shop.lookup-option
type:object:add --name=lookup-page --fields="add --name=items --type=shop.lookup-options --required"
component:define --name=tag-picker --value-type=shop.tag --properties=value \
  --text-roles=label --web-module=@shop/tags --web-name=TagPicker --inputs=<<INPUTS
input:add --name=options --type=shop.lookup-options
input:add --name=loading --type=bool
input:add --name=failed --type=bool
INPUTS --events="event:add --name=search --type=short_text"
EOF
service:define --name=lookups --doc=Lookups --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/lookups --go-name=Lookups --web-module=./lookups --web-name=lookups --mock-module=./lookups.mock --mock-name=lookupsMock
method:add --name=search --kind=read --input=shop.lookup-query --output=shop.lookup-page --doc="Tags" \
  --body="web:publish --access=authenticated --permission=shop.tags --adapter=json"
EOF
)";

// One project: its model after kApp, its portable catalogue (none when empty) and the options
// of its foundation:generate line after the bridges.
struct Fixture {
  // Shown through SCOPED_TRACE when the fixture fails, so it should tell the cases apart.
  std::string name;
  std::string model;
  std::string catalogue;
  // Appended directly to the `--mock-module=mock` option, so the text has to begin with a space.
  std::string options;
};

// A body option of one manager:use line per item, as a here-document.
std::string Body(std::initializer_list<std::string_view> lines) {
  // One item `--entity=product --module=crud` becomes the opening `--body=<<BODY`, the line
  // `manager:use --entity=product --module=crud` and the closing `BODY`. No newline follows the
  // marker here; Load adds it, so this has to be the last option of a fixture.
  std::string body = " --body=<<BODY\n";
  for (std::string_view line : lines) body += "manager:use " + std::string(line) + "\n";
  return body + "BODY";
}

// Each call of Load builds its own project on disk and in memory, so fixtures share nothing and
// may declare the same entity names.
class FoundationMatrixTest : public ::testing::Test {
 protected:
  // Compiles the fixture, overlays its views and loads the views directory; the first failure
  // is the result.
  Status Load(const Fixture& fixture) {
    // Declared first and so destroyed last: the directory outlives the file systems opened over it
    // below.
    vorn::testing::ScopedTempDir dir;
    const std::string root = dir.path();
    vorn::testing::WriteFile(root + "/herd/_model.vorn", std::string(kApp) + fixture.model);
    // Created even when the fixture has no catalogue, because the directory is opened as the base
    // of the overlay later on.
    std::filesystem::create_directories(root + "/herd/views");
    if (!fixture.catalogue.empty()) {
      vorn::testing::WriteFile(root + "/herd/views/portable.catalog.vorn", fixture.catalogue);
    }
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ConfinedFileSystem> tree,
                          fs::ConfinedFileSystem::Open(root), "");
    Project project;
    // The steps depend on each other: the types are built from the resolved models, and the
    // foundation is compiled from the project holding both. The path is relative to the root that
    // `tree` was opened on.
    VORN_ASSIGN_OR_RETURN(
        project.ResolvedModels,
        ReadModelDocuments(Context::Background(), *tree, "herd/_model.vorn", false), "model");
    project.LocalModelPaths = {"herd/_model.vorn"};
    // The same prefix as `--go-prefix` in kApp, repeated because the project is filled in by hand
    // here.
    project.GoPrefix = "example.com/shop";
    VORN_ASSIGN_OR_RETURN(project.Types,
                          modeldocument::Catalogue(Context::Background(), project.ResolvedModels),
                          "types");
    // The fixture's options complete a single `foundation:generate` line, and the final newline
    // ends the closing marker of its here-document.
    VORN_ASSIGN_OR_RETURN(
        project.Foundation,
        CompileFoundation(project, "foundation:generate --web-module=web --mock-module=mock" +
                                       fixture.options + "\n"),
        "foundation.vorn");
    if (std::getenv("DUMP_FOUNDATION")) {
      vorn::testing::WriteFile("/tmp/compile_dump/catalogue.vorn", project.Foundation.Catalogue);
      for (const auto& [n, v] : project.Foundation.Views) vorn::testing::WriteFile("/tmp/compile_dump/" + n, v);
    }
    // Opened one level deeper than `tree`, on the views directory itself, so the generated files
    // are laid over the place where the portable catalogue was written.
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ConfinedFileSystem> views,
                          fs::ConfinedFileSystem::Open(root + "/herd/views"), "");
    // Takes over the `views` file system, which must not be used afterwards; from here on
    // everything is read through the overlay.
    VORN_ASSIGN_OR_RETURN(
        std::shared_ptr<const fs::FileReader> overlay,
        WithGeneratedViews(std::move(views), project.Foundation.Catalogue,
                           project.Foundation.Views, project.Foundation.Sources),
        "overlay");
    // Here the generated texts meet the real compilers, together with the fixture's own catalogue,
    // so a reference from one to the other has to resolve.
    VORN_ASSIGN_OR_RETURN(const ViewDirectory loaded,
                          LoadViewDirectory(*overlay, project.Types, {}, nullptr, {}), "");
    // Guards against a generated view that is left out without an error, which a successful load
    // alone would not show. The counts can be compared directly because fixtures write no views of
    // their own.
    if (loaded.Views.size() != project.Foundation.Views.size()) {
      return FailInvalid("loaded {} of {} generated views", loaded.Views.size(),
                         project.Foundation.Views.size());
    }
    return Ok();
  }
};

// Checks that the generated texts are accepted, not what they say: a change of wording or order
// that still compiles passes here.
TEST_F(FoundationMatrixTest, EveryGeneratedTextCompiles) {
  // Each fixture leads the generator down a different path. For instance, `personal_row_crud` has
  // an update without an id, `nested child` adds a child module, and `role field` a role-typed
  // property. The `lookup` fixture declares `tag` without `:required`, because a lookup needs an
  // optional field, and takes `shop.tag` and `lookups.search` from kLookupCatalogue. A new kind of
  // surface or field belongs here as a fixture of its own.
  const std::vector<Fixture> fixtures = {
      {"crud", std::string(kProduct), "", Body({"--entity=product --module=crud"})},
      {"crud with shell", std::string(kProduct), "",
       " --shell=true" + Body({"--entity=product --module=crud"})},
      {"nested child", R"(entity:add --name=order --properties="id:id, number:short_text" --system=<<END
module:add --name=crud --property:list:list=number --property:list:persist=number --children=<<KIDS
add --name=lines --entity=order_line --relation=order --property:list:list=quantity \
  --property:list:persist=quantity
KIDS
END
entity:add --name=order_line --relations=order:order --properties="id:id, quantity:quantity"
)",
       "", " --shell=true" + Body({"--entity=order --module=crud"})},
      {"my_crud", R"(entity:module:def --type=my_crud --owner:relation="def --required" \
  --property:list:list= --property:list:persist=
entity:add --name=user --label=email --properties=id:id,email:email:required:unique
entity:add --name=note --relations=author:user --properties="id:id, text:short_text" \
  --system="module:add --name=mine --type=my_crud --owner:relation=author --property:list:list=text --property:list:persist=text"
)",
       "", Body({"--entity=note --module=mine"})},
      {"personal_row_crud", R"(entity:module:def --type=personal_row_crud --query:for="def --required" \
  --property:list:persist=
entity:add --name=user --label=email --properties=id:id,email:email:required:unique
entity:add --name=profile --relations=owner:user --properties="id:id, nick:short_text" \
  --system="module:add --name=personal_row_crud --for=\"eq --relation=owner --value:context=user.id\" --property:list:persist=nick"
)",
       "", Body({"--entity=profile --module=personal_row_crud"})},
      {"read-only", R"(entity:module:def --type=read_only
entity:add --name=rate --properties="id:id, code:short_text, value:quantity" --system=<<END
module:add --name=crud --property:list:list=code,value --property:list:persist=code,value
module:add --name=read_only
END
)",
       "", " --shell=true" + Body({"--entity=rate --module=crud"})},
      {"summary counters", R"(entity:module:def --type=top_box_counter
entity:module:def --type=top_box_time_bucket_counter \
  --property:map:time="def --name=timestamp --type=date_time --default=opened"
entity:module:def --type=summary_cards \
  --modules:counters="def --types=top_box_counter,top_box_time_bucket_counter"
entity:add --name=ticket --properties="id:id, title:short_text, opened:date_time" --system=<<END
module:add --name=crud --property:list:list=title,opened --property:list:persist=title,opened
module:add --name=summary_cards --modules:counters=<<C
module:add --name=open_count --type=top_box_counter
module:add --name=per_day --type=top_box_time_bucket_counter
C
END
)",
       "", Body({"--entity=ticket --module=crud"})},
      {"role field", R"(role:add --name=user
entity:add --name=member --properties="id:id, name:short_text, level:role" \
  --system="module:add --name=crud --property:list:list=name,level --property:list:persist=name,level"
)",
       "", Body({"--entity=member --module=crud"})},
      {"password with memory credentials", R"(entity:add --name=login --properties="id:id, email:email, secret:password" \
  --system="module:add --name=crud --property:list:list=email --property:list:persist=email,secret"
)",
       "", Body({"--entity=login --module=crud --credentials=memory"})},
      {"lookup", R"(entity:add --name=item --properties="id:id, title:short_text, tag:short_text" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title,tag"
)",
       std::string(kLookupCatalogue),
       R"( --field-lookups="field:lookup --entity=item --module=crud --field=tag )"
       R"(--type=shop.tag --operation=lookups.search")" +
           Body({"--entity=item --module=crud"})},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    // An expectation and not an assertion, so a failing fixture does not keep the later ones from
    // running, and one run reports every broken case.
    EXPECT_THAT(Load(fixture), IsOk());
  }
}

}  // namespace
}  // namespace vorn::viewdocument

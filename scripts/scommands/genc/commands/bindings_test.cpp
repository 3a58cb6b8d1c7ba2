// How templates see the generation model through the template data: every record a template
// reads, under its field and method names, with Go's type and kind words in printing and in
// the engine's messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/scommands/genc/commands/data.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::vorn::gotemplate::testing::Render;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;

// Takes the underscore spelling and lets gencomm derive the other forms. For "blog_post" the tests
// below expect the key "blogpost", "blogPost", "BlogPost", "blog-post" and "BLOG_POST".
gencomm::Name N(std::string_view text) { return gencomm::NameFromUnderscore(text); }

// Sets only name and type. Flags, permissions and group keep their defaults, which is why the "id"
// property prints <nil> for its Group.
gentypes::Property Prop(std::string_view name, gentypes::Type type) {
  return gentypes::Property{.Name = N(name), .Type = std::move(type)};
}

// A blog: users and posts, one declared value type and one contract type, roles, a crud
// module with lists, maps, a value, a query and a nested child, a dashboard and a settings form.
std::shared_ptr<const appdef::Model> BlogModel() {
  // Filled through a non-const pointer and handed out as pointer to const, so tests can read the
  // model but not change it through the result.
  auto model = std::make_shared<appdef::Model>();
  model->GO.Prefix = "acme/blog";
  model->OutDir = "app";

  // Storage is left unset on purpose of the contract case, which expects <nil> as its last word.
  auto contract = std::make_shared<typecontract::Type>(
      typecontract::Type{.ID = "price", .Kind = "simple", .Base = "short_text"});
  // Carries an Extension and no Value, while address below is the reverse. Between them the cases
  // read both halves of a type, and the unset Value here must still print its pointer type,
  // *gentypes.ValueDefinition. The two columns differ in Nullable, so the output shows both the
  // default false and a set true.
  const gentypes::Type price{
      .Name = N("price"),
      .Extension = std::make_shared<gentypes::TypeExtension>(gentypes::TypeExtension{
          .Contract = contract,
          .GoPackage = "acme/blog/app/valueobjects/price",
          .GoName = "Price",
          .Columns = {{.Suffix = "amount", .SQL = "BIGINT"},
                      {.Suffix = "currency", .SQL = "TEXT", .Nullable = true}}})};
  // Each field leaves out something the other sets: street has no LabelKey, city is not Required.
  // The expected text is therefore "street:short_text:true:" with nothing after the last colon,
  // then "city:short_text:false:city.label".
  const gentypes::Type address{
      .Name = N("address"),
      .Value = std::make_shared<gentypes::ValueDefinition>(gentypes::ValueDefinition{
          .Kind = "object",
          .Fields = {{.Name = "street", .Type = "short_text", .Required = true},
                     {.Name = "city", .Type = "short_text", .LabelKey = "city.label"}}})};
  model->Types = {{"price", price}, {"address", address}};

  // Super is what lets admin write the title property even though no role is listed as a writer
  // there.
  const gentypes::Role admin{N("admin"), {.Super = true}};
  const gentypes::Role editor{N("editor")};
  // The cases pick roles by position: 0 is admin, 1 is editor. Reordering them swaps the expected
  // permission answers.
  model->Roles.All = {admin, editor};

  // Built before the post because the author relation takes a copy of it.
  const gentypes::Structure user = gentypes::NewStructure(
      "user", std::vector{Prop("id", gentypes::Builtin(gentypes::BuiltinType::kID)),
                          Prop("email", gentypes::Builtin(gentypes::BuiltinType::kEmail))});
  const auto meta = std::make_shared<const gentypes::PropertyGroup>(
      gentypes::PropertyGroup{.Name = N("meta"), .Label = "Meta", .Optional = true});
  // Adjusted as a local first, since the structure below receives a copy; changes made to this
  // variable after that would not reach the post.
  gentypes::Property title = Prop("title", gentypes::Builtin(gentypes::BuiltinType::kNiceName));
  title.Flags.Required = true;
  // Editor may read but not write: CanRead(editor) is true and CanWrite(editor) false, while
  // CanWrite(admin) is true through the Super flag.
  title.Perms = {.R = {editor}, .RW = {}};
  title.Group = meta;
  // Properties go in as a list in the order id, title, price, address, but are read back as a map
  // by name, so ranging over them in a template gives address, id, price, title.
  gentypes::Structure post = gentypes::NewStructure(
      "blog_post", std::vector{Prop("id", gentypes::Builtin(gentypes::BuiltinType::kID)), title,
                               Prop("price", price), Prop("address", address)});
  post.AddRelation(gentypes::Relation{.Name = N("author"),
                                      .Flags = {.Required = true},
                                      .To = std::make_shared<const gentypes::Structure>(user)});
  // Copies the post as it stands here, before its crud module is attached, so the post reached
  // through this relation has no "crud" entry in Modules.
  gentypes::Structure comment = gentypes::NewStructure(
      "comment", std::vector{Prop("id", gentypes::Builtin(gentypes::BuiltinType::kID))});
  comment.AddRelation(gentypes::Relation{.Name = N("post"),
                                         .To = std::make_shared<const gentypes::Structure>(post)});

  gentypes::EntityModule crud{.Type = "crud"};
  // The module lists hold copies taken from the finished post, so its properties and the author
  // relation must be in place first; at() throws if a name is missing.
  crud.PropertyList["list"] = {post.Properties.at("title")};
  // Two levels of keys: the outer one names the map, the inner one the entry. The case that takes
  // len of PropertyMap counts outer keys only, hence 1.
  crud.PropertyMap["meta"]["title"] = post.Properties.at("title");
  crud.RelationList["list"] = {post.Relations.at("author")};
  crud.Property["route"] = {.Type = gentypes::Builtin(gentypes::BuiltinType::kWebSlug),
                            .Value = "/posts"};
  // One condition uses Value with a ValueSource, the other the Values list. Whatever a condition
  // leaves out prints as empty: "eq:title:x:[]:literal" for the first and "in:id::[1 2]:" for the
  // second.
  crud.Queries["for"] = {
      .Where = gentypes::EntityModuleQueryCondition{
          .Operator = "and",
          .Conditions = {
              {.Operator = "eq", .Field = "title", .Value = "x", .ValueSource = "literal"},
              {.Operator = "in", .Field = "id", .Values = {"1", "2"}}}}};
  // Refers to the entity and its relation by name, not by pointer. ResolveCRUDChildren later
  // matches these names against the model's entities, so "comment" and its "post" relation must
  // exist there under the same spelling.
  crud.Children["comments"] = {.Name = "comments", .Entity = "comment", .Relation = "post"};
  // Stores a copy, so the module has to be complete by now, and it must happen before the entities
  // are copied into the model on the next line.
  post.Modules["crud"] = crud;
  // Order matters to the tests: index 1 is the blog post throughout, both in templates and in the
  // C++ lookups.
  model->Entities = {user, post, comment};

  // The widget limit 5 and the entity limit 3 differ so that the output shows which record each
  // number came from. No query is given, so .Query.Where prints <nil>.
  gentypes::DashboardWidget search{.Name = "find", .Type = "search", .Limit = 5};
  search.Entities = {{.Entity = "blog_post", .Fields = {"title"}, .Limit = 3}};
  gentypes::AppModule panel{.Name = N("panel"), .Type = "dashboard"};
  // The two navigation items cover both forms, one with an entity and one with an action. The
  // unused part prints empty, as in "Posts:blog_post:" and "Sign out::iam.logout".
  panel.Dashboard = gentypes::Dashboard{
      .Route = "/admin",
      .Navigation = {{.Name = "content",
                      .Label = "Content",
                      .Roles = {"editor"},
                      .Items = {{.Label = "Posts", .Entity = "blog_post"},
                                {.Label = "Sign out", .Action = "iam.logout"}}}},
      .Sections = {{.Name = "top", .Type = "cards", .Widgets = {search}}}};
  // Has Settings but no Dashboard, the opposite of panel. This gives the nil pointer message its
  // target, and makes site the one module expected from .SettingsModules.
  gentypes::AppModule site{.Name = N("site"), .Type = "settings"};
  site.Settings = gentypes::SettingsForm{
      .Fields = gentypes::NewStructure(
          "settings_form",
          std::vector{Prop("site_name", gentypes::Builtin(gentypes::BuiltinType::kShortText))})};
  model->AppModules = {{"panel", panel}, {"site", site}};
  return model;
}

// For rendering cases want is the whole output; for the message cases it is a fragment of the
// error text.
struct Case {
  std::string_view text, want;
};

// Compares the full output, so trailing spaces left by a range body belong in the expected text. A
// mismatch does not stop the loop, and the trace names the template that failed.
void ExpectRenders(const gotemplate::Value& data, std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Render(c.text, data), HasValue(std::string(c.want)));
  }
}

TEST(ModelBindings, TemplatesReadEveryRecordByItsNames) {
  const TemplateData data = NewTemplateData(gotemplate::Value(), BlogModel());
  // Adjacent literals join into one template with no newline between them. Inside a with or range
  // the dot has moved, so a case reaches the model again through $, as the permission case does
  // for the roles. The %T checks fix which members appear as pointers: Group, Extension, Value and
  // Dashboard print with a star, while .Model and the relation's .To print as plain records
  // although C++ holds them by shared pointer. A missing map key, as in .PropertyList.none, prints
  // <no value>, unlike the <nil> of an unset pointer.
  const Case cases[] = {
      // Model, Structure, Name.
      {R"({{ printf "%T %T %T" .Model .Model.Entities .Model.AppModules }})",
       "appdef.Model []gentypes.Structure map[string]gentypes.AppModule"},
      {R"({{ .Model.GO.Prefix }} {{ .Model.OutDir }} {{ printf "%T" .Model.Types }})",
       "acme/blog app map[string]gentypes.Type"},
      {"{{ with index .Model.Entities 1 }}{{ .Name.Key }} {{ .Name.InnerName }} "
       "{{ .Name.CamelCase }} {{ .Name.PascalCase }} {{ .Name.SnakeCase }} {{ .Name.KebabCase }} "
       "{{ .Name.ScreamingSnakeCase }}{{ end }}",
       "blogpost blogpost blogPost BlogPost blog_post blog-post BLOG_POST"},
      {R"({{ with index .Model.Entities 1 }}{{ printf "%T" .Properties }})"
       R"( {{ range $k, $v := .Properties }}{{ $k }} {{ end }}{{ end }})",
       "map[string]gentypes.Property address id price title "},
      // Property, PropertyGroup, NodePermissions, Role.
      {R"({{ with index (index .Model.Entities 1).Properties "title" }})"
       R"({{ .Flags.Required }} {{ .Flags.System }} {{ printf "%T" .Group }})"
       R"( {{ .Group.Label }} {{ .Group.Optional }}{{ end }})",
       "true false *gentypes.PropertyGroup Meta true"},
      {R"({{ (index (index .Model.Entities 1).Properties "id").Group }})", "<nil>"},
      {R"({{ with index (index .Model.Entities 1).Properties "title" }})"
       R"({{ range .Perms.R }}{{ .Name.SnakeCase }}{{ end }})"
       R"( {{ .Perms.CanRead (index $.Model.Roles.All 1) }})"
       R"( {{ .Perms.CanWrite (index $.Model.Roles.All 1) }})"
       R"( {{ .Perms.CanWrite (index $.Model.Roles.All 0) }}{{ end }})",
       "editor true false true"},
      {"{{ range .Model.Roles.All }}{{ .Name.PascalCase }}:{{ .Flags.Super }} {{ end }}",
       "Admin:true Editor:false "},
      // Relation.
      {R"({{ with index (index .Model.Entities 1).Relations "author" }})"
       R"({{ .Name.CamelCase }} {{ .Flags.Required }} {{ printf "%T" .To }})"
       R"( {{ .To.Name.PascalCase }}{{ end }})",
       "author true gentypes.Structure User"},
      // Type, TypeExtension, TypeColumn, contract Type, ValueDefinition, ValueField.
      {R"({{ with index .Model.Types "price" }}{{ printf "%T %T" .Extension .Value }})"
       R"( {{ .Extension.GoName }} {{ range .Extension.Columns }}{{ .Suffix }}:{{ .SQL }})"
       R"(:{{ .Nullable }} {{ end }}{{ end }})",
       "*gentypes.TypeExtension *gentypes.ValueDefinition Price amount:BIGINT:false "
       "currency:TEXT:true "},
      {R"({{ with (index .Model.Types "price").Extension.Contract }}{{ printf "%T" . }})"
       R"( {{ .ID }} {{ .Kind }} {{ .Base }} {{ .Storage }}{{ end }})",
       "*typecontract.Type price simple short_text <nil>"},
      {R"({{ with (index .Model.Types "address").Value }}{{ .Kind }} {{ range .Fields }})"
       R"({{ .Name }}:{{ .Type }}:{{ .Required }}:{{ .LabelKey }} {{ end }}{{ end }})",
       "object street:short_text:true: city:short_text:false:city.label "},
      {R"({{ (index (index .Model.Entities 1).Properties "id").Type.Extension }})"
       R"( {{ (index (index .Model.Entities 1).Properties "id").Type.Name.SnakeCase }})",
       "<nil> id"},
      // EntityModule, EntityModuleValue, EntityModuleQuery, EntityModuleQueryCondition.
      {R"({{ with index (index .Model.Entities 1).Modules "crud" }}{{ .Type }})"
       R"( {{ range .PropertyList.list }}{{ .Name.SnakeCase }}{{ end }})"
       R"( {{ (index .PropertyMap.meta "title").Name.PascalCase }})"
       R"( {{ range .RelationList.list }}{{ .To.Name.SnakeCase }}{{ end }})"
       R"( {{ .Property.route.Value }} {{ .Property.route.Type.Name.SnakeCase }}{{ end }})",
       "crud title Title user /posts web_slug"},
      {R"({{ with (index (index .Model.Entities 1).Modules "crud").Queries.for.Where }})"
       R"({{ printf "%T" . }} {{ .Operator }} {{ range .Conditions }}{{ .Operator }})"
       R"(:{{ .Field }}:{{ .Value }}:{{ .Values }}:{{ .ValueSource }} {{ end }}{{ end }})",
       "*gentypes.EntityModuleQueryCondition and eq:title:x:[]:literal in:id::[1 2]: "},
      {R"({{ with index (index .Model.Entities 1).Modules "crud" }})"
       R"({{ .PropertyList.none }}|{{ len .PropertyMap }}|{{ .OwnerRelation }})"
       R"(|{{ range $k, $v := .Children }}{{ $k }}={{ $v.Entity }}.{{ $v.Relation }})"
       R"({{ end }}{{ end }})",
       "<no value>|1||comments=comment.post"},
      // AppModule, Dashboard and its navigation, sections, widgets and search, SettingsForm.
      {R"({{ with index .Model.AppModules "panel" }}{{ .Name.PascalCase }} {{ .Type }})"
       R"( {{ printf "%T" .Dashboard }} {{ .Dashboard.Route }} {{ .Settings }}{{ end }})",
       "Panel dashboard *gentypes.Dashboard /admin <nil>"},
      {R"({{ range (index .Model.AppModules "panel").Dashboard.Navigation }}{{ .Name }})"
       R"( {{ .Label }} {{ .Roles }}{{ range .Items }} {{ .Label }}:{{ .Entity }})"
       R"(:{{ .Action }}{{ end }}{{ end }})",
       "content Content [editor] Posts:blog_post: Sign out::iam.logout"},
      {R"({{ range (index .Model.AppModules "panel").Dashboard.Sections }}{{ .Name }})"
       R"(:{{ .Type }}{{ range .Widgets }} {{ printf "%T" . }} {{ .Name }} {{ .Limit }})"
       R"( {{ printf "%T" .Limit }} {{ .Query.Where }}{{ range .Entities }})"
       R"( {{ printf "%T" . }} {{ .Entity }} {{ .Fields }} {{ .Limit }}{{ end }}{{ end }})"
       R"({{ end }})",
       "top:cards gentypes.DashboardWidget find 5 int <nil> gentypes.DashboardSearchEntity "
       "blog_post [title] 3"},
      {R"({{ with (index .Model.AppModules "site").Settings }}{{ printf "%T" . }})"
       R"( {{ .Fields.Name.SnakeCase }} {{ range .Fields.Properties }})"
       R"({{ .Name.SnakeCase }}{{ end }}{{ end }})",
       "*gentypes.SettingsForm settings_form site_name"},
      {"{{ range .SettingsModules }}{{ .Name.SnakeCase }}{{ end }}", "site"},
  };
  // The data is a named local, so it outlives the borrowed value for all the renders.
  ExpectRenders(gotemplate::Value::Borrow(data), cases);
}

TEST(ModelBindings, CRUDChildrenReadByTheirNames) {
  const auto model = BlogModel();
  // Resolves the children of the blog post alone. Its one declared child has none of its own and
  // sits at the top level, so Ancestors and Children both have length 0.
  const std::vector<gentypes::CRUDChild> children =
      gentypes::ResolveCRUDChildren(model->Entities, model->Entities[1]);
  // The borrowed vector is the template root here, so the dot is the list itself and each case
  // starts from it directly.
  const Case cases[] = {
      {R"({{ printf "%T" . }} {{ len . }})", "[]gentypes.CRUDChild 1"},
      {"{{ range . }}{{ .Alias }} {{ .AliasPascal }} {{ .Parent.Name.SnakeCase }} "
       "{{ .Entity.Name.SnakeCase }} {{ .Relation.Name.SnakeCase }} {{ len .Ancestors }} "
       "{{ len .Children }} {{ printf \"%T\" .ListProperties }}{{ end }}",
       "comments Comments blog_post comment post 0 0 []gentypes.Property"},
  };
  ExpectRenders(gotemplate::Value::Borrow(children), cases);
}

TEST(ModelBindings, GoFieldsAreRecordFields) {
  // Value paths walk record fields: what Go holds as a field is a field here too, whatever
  // C++ holds behind it.
  const auto model = BlogModel();
  // A reference into the model, valid as long as the shared pointer above is held.
  const gentypes::Relation& author = model->Entities[1].Relations.at("author");
  const std::vector<gentypes::CRUDChild> children =
      gentypes::ResolveCRUDChildren(model->Entities, model->Entities[1]);
  // Stops the test before children[0] is read from an empty vector.
  ASSERT_EQ(children.size(), 1u);
  const struct {
    gotemplate::Value record;
    std::string_view field;
  } cases[] = {
      {gotemplate::Value::Borrow(author), "To"},
      {gotemplate::Value::Borrow(children[0]), "Ancestors"},
      {gotemplate::Value::Borrow(children[0]), "Children"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // Both lookups are needed: the name must be found as a field and must not also be registered
    // as a method.
    EXPECT_NE(c.record.record()->FindField(c.field), nullptr);
    EXPECT_EQ(c.record.record()->FindMethod(c.field), nullptr);
  }
  // Walks the same path in a real template, through To into the related structure's own name.
  EXPECT_THAT(
      Render("{{ .Name.SnakeCase }} {{ .To.Name.SnakeCase }}", gotemplate::Value::Borrow(author)),
      HasValue(std::string("author user")));
}

TEST(ModelBindings, MessagesUseGoKindAndTypeWords) {
  const TemplateData data = NewTemplateData(gotemplate::Value(), BlogModel());
  // A slice or a string has no fields, so a name after it fails and the message must carry the Go
  // type word. The dashboard case instead names a valid field but starts from the site module,
  // whose Dashboard is unset.
  const Case cases[] = {
      {"{{ .Model.Entities.Name }}", "can't evaluate field Name in type []gentypes.Structure"},
      {"{{ .Model.OutDir.Name }}", "can't evaluate field Name in type string"},
      {R"({{ index .Model.Entities "x" }})", "cannot index slice/array with type string"},
      {R"({{ (index .Model.AppModules "site").Dashboard.Route }})",
       "nil pointer evaluating *gentypes.Dashboard.Route"},
      // The empty view record has no fields; the engine names that before the nil pointer.
      {"{{ .Views.Anything }}", "can't evaluate field Anything in type *commands.ViewTemplateData"},
      {"{{ .Nope }}", "can't evaluate field Nope in type commands.TemplateData"},
  };
  // Has its own loop because these renders must fail; ExpectRenders requires a value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Render(c.text, gotemplate::Value::Borrow(data)),
                ErrorContains(std::string(c.want)));
  }
}

}  // namespace
}  // namespace vorn::commands

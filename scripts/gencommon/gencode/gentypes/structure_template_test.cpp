// Generator templates read structures by their Go field and method names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// Builds a property without flags. A property left without a group keeps a null pointer, which a
// template prints as "<nil>".
Property Prop(std::string_view name, BuiltinType type,
              std::shared_ptr<const PropertyGroup> group = nullptr) {
  return Property{
      .Name = gencomm::NameFromUnderscore(name), .Type = Builtin(type), .Group = std::move(group)};
}

// A content entity owned by a user, with a unique constraint and a grouped property.
struct Fixture {
  // Must stay declared before content: members are initialised in declaration order, and the
  // initialiser of content reads user through this.
  Structure user = NewStructure(
      "user", std::vector{Prop("id", BuiltinType::kID), Prop("email", BuiltinType::kEmail)});
  Structure content = [this] {
    const auto meta = std::make_shared<const PropertyGroup>(
        PropertyGroup{.Name = gencomm::NameFromUnderscore("meta"), .Label = "Meta"});
    Structure s = NewStructure(
        "content", std::vector{Prop("id", BuiltinType::kID), Prop("title", BuiltinType::kNiceName),
                               Prop("name", BuiltinType::kNiceName, meta),
                               Prop("created_at", BuiltinType::kCreatedAt),
                               Prop("modified_at", BuiltinType::kModifiedAt)});
    // Stores a new shared copy of user, so the relation does not point into the fixture.
    s.AddRelation(Relation{.Name = gencomm::NameFromUnderscore("owner"),
                           .Flags = {.OnRemove = true},
                           .To = std::make_shared<const Structure>(user)});
    // Comes after AddRelation because the constraint names owner, and a field that the structure
    // does not hold yet is refused.
    VORN_CHECK(s.AddUniqueConstraint(std::vector<std::string>{"title", "owner"}).has_value(),
               "the fixture's unique constraint");
    return s;
  }();
};

using ::vorn::gotemplate::testing::Render;

// Renders small templates against the fixture, with map entries coming out in key order. Keys are
// inner names, so created_at is listed as createdat. Five properties give four unique types, as
// title and name share nice_name. HasType is asked with a property name, hence true for "title"
// and false for "nice_name". In the constraint case $ is still the structure while the dot is the
// constraint; the two fields match in reversed order, but one field or none does not.
TEST(StructureTemplate, ReadsFieldsAndMethods) {
  const Fixture f;
  const Role editor{gencomm::NameFromUnderscore("editor")};
  const Role super{gencomm::NameFromUnderscore("super_admin"), {.Super = true}};
  const struct {
    std::string text, want;
  } cases[] = {
      {"{{range .Properties}}{{.Name.SnakeCase}} {{end}}", "created_at id modified_at name title "},
      {"{{range $k, $v := .Relations}}{{$k}}={{$v.Name.CamelCase}}{{end}}", "owner=owner"},
      {R"({{(index .Relations "owner").To.Name.PascalCase}})", "User"},
      {R"({{printf "%T" (index .Relations "owner").To}})", "gentypes.Structure"},
      {R"({{(index .Relations "owner").Flags.OnRemove}})", "true"},
      {R"({{.HasType "title"}} {{.HasType "nice_name"}})", "true false"},
      {"{{range .UniquePropertyTypes}}{{.Name.SnakeCase}} {{end}}",
       "created_at id modified_at nice_name "},
      {R"({{printf "%T" .}})", "gentypes.Structure"},
      {R"({{printf "%T" .Name}} {{printf "%T" .Keys}})", "gencomm.Name gencomm.SymbolSet"},
      {R"({{printf "%T" (index .Properties "id").Type}})", "gentypes.Type"},
      {R"({{(index .Properties "id").Type.Name.PascalCase}})", "ID"},
      {R"({{(index .Properties "title").Group}})", "<nil>"},
      {R"({{(index .Properties "name").Group.Label}})", "Meta"},
      {"{{.Keys.Values}}", "[createdat id modifiedat name owner title]"},
      {R"({{.Keys.Contains "owner"}})", "true"},
      {"{{range (index .UniqueConstraints 0).Fields}}{{.Name.SnakeCase}}:{{.IsRelation}} {{end}}",
       "title:false owner:true "},
      {"{{with (index .UniqueConstraints 0)}}{{$.HasUniqueConstraint (index .Fields 1) "
       "(index .Fields 0)}} {{$.HasUniqueConstraint (index .Fields 0)}}{{end}} "
       "{{.HasUniqueConstraint}}",
       "true false false"},
      {"{{len .ListProperties}}", "0"},
      {R"({{.Name.KebabCase}} {{.Label}}|{{.Doc}})", "content |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Borrow refers to the fixture rather than taking it over, so f has to outlive the render.
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(f.content));
    // Has to be an ASSERT, since the next line dereferences got and that needs a value.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  // Own hands the values to the map, so the temporary NodePermissions needs no variable of its
  // own. The editor is listed under R alone and therefore reads but does not write; the super role
  // writes although no list names it.
  gotemplate::ValueMap perms_data{{"P", gotemplate::Value::Own(NodePermissions{.R = {editor}})},
                                  {"Editor", gotemplate::Value::Own(editor)},
                                  {"Super", gotemplate::Value::Own(super)}};
  const Expected<std::string> perms =
      Render("{{.P.CanRead .Editor}} {{.P.CanWrite .Editor}} {{.P.CanWrite .Super}}",
             gotemplate::Value::Map(std::move(perms_data)));
  ASSERT_THAT(perms, IsOk());
  EXPECT_EQ(*perms, "true false true");
}

// A method that raises while a template runs makes Render return an error with the raised message,
// instead of letting the exception escape. Once a label is set, the same call yields the title
// property.
TEST(StructureTemplate, RaisedFailuresFailTheTemplate) {
  Fixture f;
  EXPECT_THAT(Render("{{.LabelProperty}}", gotemplate::Value::Borrow(f.content)),
              ErrorContains("Label is not defined for entity content"));
  ASSERT_THAT(f.content.SetLabel("title"), IsOk());
  const Expected<std::string> labelled =
      Render("{{.LabelProperty.Name.PascalCase}}", gotemplate::Value::Borrow(f.content));
  ASSERT_THAT(labelled, IsOk());
  EXPECT_EQ(*labelled, "Title");
}

TEST(StructureTemplate, ThreadsRenderOneStructureAlike) {
  // One parsed template and one structure are shared by the threads below, so both Execute and the
  // structure's accessors have to work under concurrent reads.
  const Fixture f;
  gotemplate::Template t = gotemplate::Template::New("t");
  ASSERT_THAT(t.Parse("{{range .Properties}}{{.Name.PascalCase}}:{{.Type.Name.SnakeCase}},{{end}}"
                      "{{(index .Relations \"owner\").To.Name.CamelCase}}"),
              IsOk());
  // Both vectors get their full size before any thread starts. Each thread writes to its own
  // element, so no lock is needed as long as neither vector is resized.
  std::vector<std::string> outs(4);
  std::vector<Status> results(outs.size());
  {
    // The jthreads join when this vector is destroyed at the end of the inner block, so the
    // results are complete before the checks read them.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < outs.size(); ++i) {
      // The index is captured by value because the loop goes on changing i while the thread runs.
      threads.emplace_back(
          [&, i] { results[i] = t.Execute(outs[i], gotemplate::Value::Borrow(f.content)); });
    }
  }
  for (std::size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(results[i], IsOk());
    EXPECT_EQ(outs[i],
              "CreatedAt:created_at,Id:id,ModifiedAt:modified_at,Name:nice_name,"
              "Title:nice_name,user");
  }
}

}  // namespace
}  // namespace vorn::gentypes

/*
 * Pins the JSON form of ValueField and ValueDefinition and the view templates get of them. Values
 * are written with ToJson and compared as compact text, texts are parsed and read back with the
 * FromJson readers, and Render prints a Type whose Value points to a definition. Where a result is
 * dereferenced, an assertion on it comes first, so a failed parse or read ends the test instead of
 * touching an absent value.
 */
#include "scripts/gencommon/gencode/gentypes/value_definition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Every member differs from its default, so a member lost in writing, reading or binding shows up
// in each test that uses this sample. The strings all differ, which also reveals two swapped ones.
const ValueField kFullField{.Name = "street",
                            .Type = "short_text",
                            .Required = true,
                            .Nullable = true,
                            .LabelKey = "address.street",
                            .HelpKey = "address.street.help",
                            .Doc = "Street and number",
                            .Relation = true};

// The whole compact text is compared, so the order of the keys is pinned along with their
// presence. An empty field still writes "name" and "type", and an empty definition still writes
// "kind".
TEST(ValueDefinitionJson, WritesKeysInOrderAndLeavesOutEmptyMembers) {
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"empty field", json::WriteCompact(ToJson(ValueField{})), R"({"name":"","type":""})"},
      {"full field", json::WriteCompact(ToJson(kFullField)),
       R"({"name":"street","type":"short_text","required":true,"nullable":true,)"
       R"("labelKey":"address.street","helpKey":"address.street.help",)"
       R"("doc":"Street and number","relation":true})"},
      {"empty definition", json::WriteCompact(ToJson(ValueDefinition{})), R"({"kind":""})"},
      {"list", json::WriteCompact(ToJson(ValueDefinition{.Kind = "list", .ElementType = "money"})),
       R"({"kind":"list","element_type":"money"})"},
      {"object",
       json::WriteCompact(ToJson(ValueDefinition{
           .Kind = "object",
           .Fields = {{.Name = "a", .Type = "email"}, {.Name = "b", .Type = "id"}}})),
       R"({"kind":"object","fields":[{"name":"a","type":"email"},{"name":"b","type":"id"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Members left out in writing must come back as their defaults. The field with Nullable alone set
// tells that flag apart from Required and Relation, which kFullField, having all three true,
// cannot do.
TEST(ValueDefinitionJson, RoundTrips) {
  const ValueDefinition definitions[] = {
      {},
      {.Kind = "list", .ElementType = "address"},
      {.Kind = "object", .Fields = {kFullField, {.Name = "zip", .Type = "short_text"}}},
      {.Kind = "object", .Fields = {{.Name = "flag", .Type = "bool", .Nullable = true}}},
  };
  for (const ValueDefinition& definition : definitions) {
    const std::string text = json::WriteCompact(ToJson(definition));
    // The written text serves as the trace, so a failure shows the JSON that did not survive.
    SCOPED_TRACE(text);
    const Expected<json::Value> parsed = json::Parse(text);
    ASSERT_THAT(parsed, IsOk());
    const Expected<ValueDefinition> back = ValueDefinitionFromJson(*parsed);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, definition);
  }
}

// A null for the whole text leaves a default definition, while a null inside "fields" still takes
// a place in the list, as a default field before "a". A null "required" stays false, and of two
// "kind" members the later one wins, giving "b".
TEST(ValueDefinitionJson, ReadsAsGoDoes) {
  const struct {
    std::string text;
    ValueDefinition want;
  } cases[] = {
      {"null", {}},
      {R"({"KIND":"list","Element_Type":"money","extra":[1,2]})",
       {.Kind = "list", .ElementType = "money"}},
      {R"({"kind":"object","fields":[null,)"
       R"({"NAME":"a","type":"id","required":null,"labelkey":"k"}]})",
       {.Kind = "object", .Fields = {{}, {.Name = "a", .Type = "id", .LabelKey = "k"}}}},
      {R"({"kind":"a","kind":"b","fields":null})", {.Kind = "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<json::Value> parsed = json::Parse(c.text);
    ASSERT_THAT(parsed, IsOk());
    const Expected<ValueDefinition> got = ValueDefinitionFromJson(*parsed);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

// Outside any member the message speaks of a "Go value". Inside one it names the innermost struct
// and then the path of keys from the top, as in ValueField.fields.required, with no list index. A
// wrong "fields" value is reported against the list type, a wrong element of it against the
// element type.
TEST(ValueDefinitionJson, RefusesMembersOfTheWrongKind) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"[]", "json: cannot unmarshal array into Go value of type gentypes.ValueDefinition"},
      {R"({"kind":1})",
       "json: cannot unmarshal number into Go struct field ValueDefinition.kind of type string"},
      {R"({"fields":{}})",
       "json: cannot unmarshal object into Go struct field ValueDefinition.fields of type "
       "[]gentypes.ValueField"},
      {R"({"fields":["a"]})",
       "json: cannot unmarshal string into Go struct field ValueDefinition.fields of type "
       "gentypes.ValueField"},
      {R"({"fields":[{"name":"a","required":"yes"}]})",
       "json: cannot unmarshal string into Go struct field ValueField.fields.required of type "
       "bool"},
      {R"({"element_type":false})",
       "json: cannot unmarshal bool into Go struct field ValueDefinition.element_type of type "
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<json::Value> parsed = json::Parse(c.text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_THAT(ValueDefinitionFromJson(*parsed), ErrorIs(c.want));
  }
  // Read on its own, a field has no outer key in its path: ValueField.doc, not
  // ValueField.fields.doc.
  const Expected<json::Value> field = json::Parse(R"({"doc":7})");
  ASSERT_THAT(field, IsOk());
  EXPECT_THAT(ValueFieldFromJson(*field),
              ErrorIs("json: cannot unmarshal number into Go struct field ValueField.doc of type "
                      "string"));
}

// Go decodes members in document order: the first wrong one in the text is the error, and a
// list met again is read over the one before.
TEST(ValueDefinitionJson, ReadsMembersInDocumentOrder) {
  // Both members are wrong, and "type" stands first in the text although the record declares Name
  // before Type, so the error must be about "type".
  const Expected<json::Value> wrong = json::Parse(R"({"fields":[{"type":2,"name":1}]})");
  ASSERT_THAT(wrong, IsOk());
  EXPECT_THAT(ValueDefinitionFromJson(*wrong),
              ErrorIs("json: cannot unmarshal number into Go struct field "
                      "ValueField.fields.type of type string"));
  // "FIELDS" matches the same member as "fields". The first list leaves two fields; the second has
  // one element, which is read over the first field: Name becomes "b", Doc keeps "kept" because
  // the new element does not mention it, and "gone" is cut off.
  const Expected<json::Value> twice = json::Parse(
      R"({"fields":[{"name":"a","doc":"kept"},{"name":"gone"}],"FIELDS":[{"name":"b"}]})");
  ASSERT_THAT(twice, IsOk());
  const Expected<ValueDefinition> read = ValueDefinitionFromJson(*twice);
  ASSERT_THAT(read, IsOk());
  // The size must hold before index 0 is read below.
  ASSERT_EQ(read->Fields.size(), 1u);
  EXPECT_EQ(read->Fields[0].Name, "b");
  EXPECT_EQ(read->Fields[0].Doc, "kept");
}

using ::vorn::gotemplate::testing::Render;

// The definition hangs on the type by pointer and prints as "*gentypes.ValueDefinition", while the
// elements of its list print as plain gentypes.ValueField. A type without a definition gives
// "<nil>" and counts as false in an if. The brackets around ElementType make its empty output
// visible.
TEST(ValueDefinitionTemplate, ReadsTheValueOfAType) {
  const Type object{.Name = gencomm::NameFromUnderscore("address"),
                    .Value = std::make_shared<ValueDefinition>(ValueDefinition{
                        .Kind = "object", .Fields = {kFullField, {.Name = "zip", .Type = "id"}}})};
  const Type plain{.Name = gencomm::NameFromUnderscore("email")};
  // The cases hold pointers to the two types above, which must therefore outlive the loop.
  const struct {
    const Type* type;
    std::string text, want;
  } cases[] = {
      {&object, R"({{printf "%T" .Value}} {{printf "%T" (index .Value.Fields 0)}})",
       "*gentypes.ValueDefinition gentypes.ValueField"},
      {&object, "{{.Value.Kind}}:{{range .Value.Fields}} {{.Name}}/{{.Type}}/{{.Required}}{{end}}",
       "object: street/short_text/true zip/id/false"},
      {&object,
       "{{with index .Value.Fields 0}}{{.Nullable}} {{.LabelKey}} {{.HelpKey}} {{.Doc}} "
       "{{.Relation}}{{end}}",
       "true address.street address.street.help Street and number true"},
      {&object, "[{{.Value.ElementType}}]", "[]"},
      {&plain, "{{.Value}} {{if .Value}}value{{else}}none{{end}}", "<nil> none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(*c.type));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace vorn::gentypes

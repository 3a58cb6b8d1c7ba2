/*
 * Drives ParseData, Fields and TypeClosure with short declaration texts or hand-built type maps,
 * then compares the result, or the exact error text, with what is expected. Small helpers build
 * descriptions and fields and reduce a type list to its names. Several tests walk a table of
 * cases, with SCOPED_TRACE naming the failing one, and treat an empty expected message as success
 * where a table mixes both outcomes. Since the error texts are matched in full, rewording a
 * message in the parser means changing the tables here too.
 */
#include "scripts/viewdocument/data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Keeps the input order, so an ElementsAre on the result checks the order of the types as well as
// which ones are present.
std::vector<std::string> Names(const std::vector<TypeDescription>& types) {
  std::vector<std::string> names;
  for (const TypeDescription& t : types) names.push_back(t.Name);
  return names;
}

// The non-empty Name is what makes the description count as known once it is placed in a TypeMap.
TypeDescription Object(std::string name, std::vector<gentypes::ValueField> fields = {}) {
  TypeDescription t;
  t.Name = std::move(name);
  t.Kind = "object";
  t.Fields = std::move(fields);
  return t;
}

// Relation keeps its default here, so the result equals a parsed field only when that line sets no
// relation.
gentypes::ValueField Field(std::string name, std::string type, bool required = false) {
  gentypes::ValueField f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Required = required;
  return f;
}

// Even with no declarations the type map is filled from all three outside origins. The lookups use
// at(), which throws on a missing name, so an absent type fails the test instead of being inserted
// as an empty description. A null reader does no harm because no source names a sample file.
TEST(ParseData, EmptyBlockKeepsBuiltinModelAndCatalogueTypes) {
  const std::vector<TypeDescription> model = {Object("customer")};
  const std::vector<TypeDescription> catalogue = {Object("order")};
  LegacyViewData data;
  ASSERT_THAT(ParseData("", model, catalogue, nullptr, data), IsOk());
  EXPECT_EQ(data.Route, "");
  EXPECT_FALSE(data.ModelData.has_value());
  EXPECT_THAT(data.States, IsEmpty());
  EXPECT_THAT(data.LocalTypes, IsEmpty());
  EXPECT_EQ(data.Types.at("short_text").Kind, "builtin");
  EXPECT_EQ(data.Types.at("id").Name, "id");
  EXPECT_EQ(data.Types.at("customer").Kind, "object");
  EXPECT_EQ(data.Types.at("order").Kind, "object");
}

// One block uses every kind of declaration together, so the references between them are resolved
// as well.
TEST(ParseData, ReadsRouteStatesSourcesAndTypes) {
  // The field `next` has the type that contains it, which gives the closure a cycle to end. The
  // source reaches customer_view in two steps, from customers through its element type.
  // `--relation=true` is accepted here because the line belongs to a projection.
  const std::string text =
      "type:object:add --name=customer_view --fields=<<VORN_VIEW\n"
      "add --name=name --type=short_text --required=true\n"
      "add --name=next --type=customer_view\n"
      "VORN_VIEW\n"
      "type:list:add --name=customers --element-type=customer_view\n"
      "type:projection:add --name=entity:view_snapshot_order2 --fields=<<VORN_VIEW\n"
      "add --name=owner --type=customer_view --relation=true\n"
      "VORN_VIEW\n"
      "type:opaque:add --name=blob\n"
      "route:use --type=customer_view\n"
      "state:add --name=query --type=short_text --initial-json='\"x\"'\n"
      "state:add --name=copy --type=short_text --from=state.query\n"
      "source:add --name=people --type=customers --sample-json='[{\"name\":\"a\"}]'\n";
  LegacyViewData data;
  ASSERT_THAT(ParseData(text, {}, {}, nullptr, data), IsOk());
  EXPECT_EQ(data.Route, "customer_view");
  EXPECT_THAT(Names(data.LocalTypes),
              ElementsAre("customer_view", "customers", "entity:view_snapshot_order2", "blob"));
  EXPECT_EQ(data.LocalTypes[1].ElementType, "customer_view");
  // An opaque declaration is stored under the kind "extension", not under the word used in the
  // text.
  EXPECT_EQ(data.LocalTypes[3].Kind, "extension");
  EXPECT_TRUE(data.LocalTypes[2].Fields[0].Relation);
  EXPECT_TRUE(data.LocalTypes[0].Fields[0].Required);
  ASSERT_EQ(data.States.size(), 2u);
  EXPECT_EQ(data.States[0].Initial, json::Value("x"));
  EXPECT_EQ(data.States[1].From, "state.query");
  ASSERT_TRUE(data.ModelData.has_value());
  // The closure starts from the block's own types too: blob is listed although no field, state or
  // source refers to it. Of the built-ins just short_text appears, being the one that is reached.
  // Byte order puts customer_view before customers, since '_' sorts before 's'.
  EXPECT_THAT(Names(data.ModelData->Types),
              ElementsAre("blob", "customer_view", "customers", "entity:view_snapshot_order2",
                          "short_text"));
  ASSERT_EQ(data.ModelData->Sources.size(), 1u);
  EXPECT_EQ(data.ModelData->Sources[0].Type, "customers");
}

// The order in which the map is filled decides the outcome. Model types are in it before the block
// is read, so declaring customer again is a repeat. Catalogue types come after the block and fill
// just the unknown names, so the local order is accepted and the catalogue's object is passed
// over.
TEST(ParseData, LocalTypesHideCatalogueTypesButNotModelOrBuiltinTypes) {
  const std::vector<TypeDescription> model = {Object("customer")};
  const std::vector<TypeDescription> catalogue = {Object("order", {Field("x", "short_text")})};
  LegacyViewData data;
  ASSERT_THAT(ParseData("type:opaque:add --name=order\nstate:add --name=s --type=order "
                        "--initial-json=1",
                        model, catalogue, nullptr, data),
              IsOk());
  EXPECT_EQ(data.Types.at("order").Kind, "extension");
  EXPECT_THAT(ParseData("type:opaque:add --name=customer", model, catalogue, nullptr, data),
              ErrorIs("invalid or repeated type \"customer\""));
}

TEST(ParseData, RefusesBadDeclarations) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A state needs exactly one of --from and --initial-json, and a source exactly one of
  // --sample-json and --sample-file, so both or neither is refused. The name "constructor" is
  // refused although its letters are fine, as it is no safe data key. samples/a.json is a
  // well-formed path and fails here because no reader is given. An empty --type or a missing
  // --element-type passes the declaration itself and surfaces later, when the closure looks up the
  // name "".
  const Case cases[] = {
      {"route:use --type=x\nroute:use --type=x", "invalid or repeated route context"},
      {"route:use --type=", "invalid or repeated route context"},
      {"state:add --name=a --type=bool --from=state.b --initial-json=true", "invalid state \"a\""},
      {"state:add --name=a --type=bool", "invalid state \"a\""},
      {"state:add --name=A --type=bool --initial-json=true", "invalid state \"A\""},
      {"state:add --name=constructor --type=bool --initial-json=true",
       "invalid state \"constructor\""},
      {"state:add --name=a --type=bool --initial-json=true\n"
       "state:add --name=a --type=bool --initial-json=true",
       "invalid state \"a\""},
      {"state:add --name=a --type=bool --initial-json=[1,",
       "invalid JSON value: unexpected end of JSON input"},
      {"source:add --name=a --type=bool", "invalid source \"a\""},
      {"source:add --name=a --type=bool --sample-json=1 --sample-file=a.json",
       "invalid source \"a\""},
      {"source:add --name=a --type=bool --sample-file=samples/a.json",
       "invalid sample path \"samples/a.json\""},
      {"source:add --name=a --type=bool --sample-json=nope",
       "source a: invalid JSON value: invalid character 'o' in literal null (expecting 'u')"},
      {"type:opaque:add --name=short_text", "invalid or repeated type \"short_text\""},
      {"type:opaque:add --name=t\ntype:opaque:add --name=t", "invalid or repeated type \"t\""},
      {"type:object:add --name=entity:x", "invalid or repeated type \"entity:x\""},
      {"type:projection:add --name=entity:other_x", "invalid or repeated type \"entity:other_x\""},
      {"type:projection:add --name=entity:view_snapshot_a-b",
       "invalid or repeated type \"entity:view_snapshot_a-b\""},
      {"type:object:add --name=t --fields='add --name=x --type=bool --relation=true'",
       "add: unknown argument --relation=true"},
      {"state:add --name=a --type= --initial-json=1", "unknown or unresolved type \"\""},
      {"type:list:add --name=l\nstate:add --name=a --type=l --initial-json=1",
       "unknown or unresolved type \"\""},
      {"type:list:add --name=l --element-type=nope\nstate:add --name=a --type=l --initial-json=1",
       "unknown or unresolved type \"nope\""},
      {"bogus:add", "command bogus:add is unavailable in this subterminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh data for each case keeps types and states left by one case from turning up as repeats
    // in the next.
    LegacyViewData data;
    EXPECT_THAT(ParseData(c.text, {}, {}, nullptr, data), ErrorIs(c.want));
  }
}

TEST(ParseData, SampleFilesAreBoundedAndReadThroughTheReader) {
  fs::FakeFileSystem files;
  // Two quotes and 524286 letters make exactly 524288 bytes, the largest sample accepted.
  const std::string at_limit = "\"" + std::string(kMaxSampleBytes - 2, 'a') + "\"";
  files.AddFile("samples/a.json", at_limit);
  // The trailing space brings the file to 524289 bytes while leaving the JSON valid, so size is
  // the one reason to refuse it.
  files.AddFile("samples/b.json", at_limit + " ");
  files.AddFile("samples/c.json", "{");
  struct Case {
    std::string path;
    std::string want;  // empty: accepted
  };
  // The cases follow the stages of loading: path check, read, size check, then JSON parsing. A
  // refused path has its own message, distinct from the "no such file" a read would give, which
  // shows the check comes before the reader is asked.
  const Case cases[] = {
      {"samples/a.json", ""},
      {"samples/b.json", "sample samples/b.json exceeds 512 KiB"},
      {"samples/c.json", "source s: invalid JSON value: unexpected end of JSON input"},
      {"samples/missing.json",
       "sample samples/missing.json: open samples/missing.json: no such file or directory"},
      {"../a.json", "invalid sample path \"../a.json\""},
      {"samples/./a.json", "invalid sample path \"samples/./a.json\""},
      {"/a.json", "invalid sample path \"/a.json\""},
      {"a.txt", "invalid sample path \"a.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LegacyViewData data;
    const auto status = ParseData(
        "source:add --name=s --type=short_text --sample-file=" + c.path, {}, {}, &files, data);
    if (c.want.empty()) {
      ASSERT_THAT(status, IsOk());
      ASSERT_TRUE(data.ModelData.has_value());
      // The stored value is the decoded string, so the two enclosing quotes are cut from the
      // expected text.
      EXPECT_EQ(data.ModelData->Sources[0].Value, json::Value(at_limit.substr(1, at_limit.size() - 2)));
    } else {
      EXPECT_THAT(status, ErrorIs(c.want));
    }
  }
}

TEST(ParseData, WithoutASourceTheClosureIsCheckedAsModelData) {
  std::string fields;
  // Fields f0 to f200, 201 in all, make the type too wide for ValidateModelData.
  for (int i = 0; i < 201; ++i) fields += "add --name=f" + std::to_string(i) + " --type=bool\n";
  const std::string wide = "type:object:add --name=wide --fields=<<VORN_VIEW\n" + fields + "VORN_VIEW\n";
  struct Case {
    std::string text;
    std::string want;  // empty: accepted
    bool model_data;
  };
  // The same wide type gives two outcomes. With just a state the closure goes through
  // ValidateModelData and is refused; with a source ParseData accepts it and sets ModelData.
  const Case cases[] = {
      {"state:add --name=s --type=bool --initial-json=true", "", false},
      {wide + "state:add --name=s --type=wide --initial-json=1", "model_data_too_large", false},
      {wide + "source:add --name=s --type=wide --sample-json=1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    LegacyViewData data;
    const auto status = ParseData(c.text, {}, {}, nullptr, data);
    if (c.want.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(c.want));
    }
    // Checked after failures too: a refused closure must leave ModelData unset.
    EXPECT_EQ(data.ModelData.has_value(), c.model_data);
  }
}

TEST(Fields, ReadsLinesAndRefusesBadOnes) {
  auto read = Fields("add --name=a --type=bool --required=true\nadd --name=b --type=x", false);
  ASSERT_THAT(read, IsOk());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], Field("a", "bool", true));
  EXPECT_EQ((*read)[1], Field("b", "x"));
  // An empty field list is a valid result, not an error.
  EXPECT_THAT(Fields("", false), ::vorn::testing::HasValue(IsEmpty()));

  struct Case {
    std::string text;
    bool relations;
    std::string want;
  };
  // Two layers refuse these lines. The declaration reader rejects a --relation that is not allowed
  // and a --required that is no boolean, with its own messages. Fields rejects what the reader
  // lets through: repeated names, unsafe names, a missing type, and a --relation=yes where
  // relations are allowed.
  const Case cases[] = {
      {"add --name=a --type=bool\nadd --name=a --type=x", false, "invalid or repeated field \"a\""},
      {"add --name=a", false, "invalid or repeated field \"a\""},
      {"add --name=Bad --type=x", false, "invalid or repeated field \"Bad\""},
      {"add --name=prototype --type=x", false, "invalid or repeated field \"prototype\""},
      {"add --name=a --type=x --relation=yes", true, "invalid or repeated field \"a\""},
      {"add --name=a --type=x --relation=true", false, "add: unknown argument --relation=true"},
      {"add --name=a --type=x --required=yes", false, "add: --required requires a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Fields(c.text, c.relations), ErrorIs(c.want));
  }
  auto relation = Fields("add --name=a --type=x --relation=true", true);
  ASSERT_THAT(relation, IsOk());
  EXPECT_TRUE((*relation)[0].Relation);
}

// a and b refer to each other and b is asked for twice, yet each comes back once. short_text is
// not among the names and is found through b's field t.
TEST(TypeClosure, MutualTypesComeOnceSorted) {
  TypeMap types;
  types["b"] = Object("b", {Field("a", "a"), Field("t", "short_text")});
  types["a"] = Object("a", {Field("b", "b")});
  types["short_text"] = TypeDescription{.Name = "short_text", .Kind = "builtin"};
  const std::vector<std::string> names = {"b", "a", "b"};
  auto closure = TypeClosure(types, names);
  ASSERT_THAT(closure, IsOk());
  EXPECT_THAT(Names(*closure), ElementsAre("a", "b", "short_text"));
}

TEST(TypeClosure, LimitsTheGraphTo300Types) {
  // Both sides of the bound: 300 types are accepted and 301 refused.
  for (const std::size_t count : {std::size_t{300}, std::size_t{301}}) {
    SCOPED_TRACE(count);
    // A chain t0 -> t1 -> ... through list element types: deep, and walked without recursion.
    TypeMap types;
    for (std::size_t i = 0; i < count; ++i) {
      TypeDescription t;
      t.Name = "t" + std::to_string(i);
      t.Kind = "list";
      // The modulo closes the chain into a ring, for example t299 back to t0 when count is 300.
      // Every element type therefore resolves, and the walk has to stop because t0 is already
      // marked.
      t.ElementType = "t" + std::to_string((i + 1) % count);
      types[t.Name] = t;
    }
    const std::vector<std::string> names = {"t0"};
    auto closure = TypeClosure(types, names);
    if (count == 300) {
      ASSERT_THAT(closure, IsOk());
      EXPECT_EQ(closure->size(), 300u);
      // Byte order differs from chain order, with t10 before t2, so this would fail if types came
      // back in the order visited.
      EXPECT_TRUE(std::ranges::is_sorted(Names(*closure)));
    } else {
      EXPECT_THAT(closure, ErrorIs("view type graph exceeds 300 types"));
    }
  }
}

TEST(TypeClosure, UnknownNamesFail) {
  TypeMap types;
  // An entry with an empty Name counts as unknown, so being present in the map is not enough.
  types["hollow"] = TypeDescription{};
  for (const std::string name : {"", "nope", "hollow"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> names = {name};
    EXPECT_THAT(TypeClosure(types, names),
                ErrorIs("unknown or unresolved type \"" + name + "\""));
  }
}

}  // namespace
}  // namespace vorn::viewdocument

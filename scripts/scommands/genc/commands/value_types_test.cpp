// The value sources over small models: value columns, the Go, zod and field sources (reviewed
// goldens under testdata/values), editor trees, template import adjustment and the files one
// generation step requests.

#include "scripts/scommands/genc/commands/value_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gofmt/formatter.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/scommands/genc/commands/value_testing.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using ::vorn::testing::ExpectGolden;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using namespace ::vorn::commands::testing;

// Built from the source directory macro, so the goldens are found whatever directory the test runs
// in.
const std::filesystem::path kGolden = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/values";

// The launcher is declared before the formatter that is built on it, so it is also destroyed after
// it. Both are static, which lets the returned function capture nothing and be copied freely.
GoFormatFn Gofmt() {
  static process::PosixProcessLauncher launcher;
  static gofmt::Formatter formatter(launcher);
  return [](std::string_view source) { return formatter.Format(Context::Background(), source); };
}

// Builds an entity whose properties are all required or all optional. Each type is copied into its
// property, but the copy still points to the same extension as the table entry; the tests on
// sharing below depend on that.
gentypes::Structure Entity(std::string_view name,
                           std::vector<std::pair<std::string, const gentypes::Type*>> props,
                           bool required) {
  std::vector<gentypes::Property> list;
  for (const auto& [prop, type] : props) {
    list.push_back(gentypes::Property{.Name = gencomm::NameFromUnderscore(prop),
                                      .Type = *type,
                                      .Flags = {.Required = required}});
  }
  return gentypes::NewStructure(name, list);
}

// An unknown entity, an unknown property and a type without an extension all give an empty list,
// so a misspelt name in a case shows up as a mismatch with its expected columns.
std::vector<gentypes::TypeColumn> ColumnsOf(const appdef::Model& model, std::string_view entity,
                                            std::string_view property) {
  for (const auto& e : model.Entities) {
    if (e.Name.SnakeCase != entity) continue;
    const auto it = e.Properties.find(property);
    if (it == e.Properties.end() || !it->second.Type.Extension) return {};
    return it->second.Type.Extension->Columns;
  }
  return {};
}

// Runs the same types through a required and an optional entity, so each expected column shows
// both where its SQL type comes from and how the property's flag changes its nullability.
TEST(ModelWithValueColumns, TypesAndNullability) {
  // The storage mixes a plain and a nullable column, so a required property has to take the flags
  // column by column and cannot use one flag for both.
  typecontract::Type two_columns{.Kind = "object",
                                 .Fields = {{.Name = "amount", .Type = "integer", .Required = true},
                                            {.Name = "note", .Type = "short_text"}},
                                 .Storage = typecontract::Storage{
                                     .Strategy = "columns",
                                     .Columns = {{.Suffix = "amount", .Path = "amount", .SQL = "BIGINT"},
                                                 {.Suffix = "note",
                                                  .Path = "note",
                                                  .SQL = "TEXT",
                                                  .Nullable = true}}}};
  appdef::Model model = ModelOf(
      {Address(), ContractType("count", {.Kind = "simple", .Base = "integer"}),
       ContractType("colour", {.Kind = "enum", .Options = {{.Value = "red", .LabelKey = "colour.red"}}}),
       ContractType("priced", two_columns)});
  const gentypes::Type* address = &model.Types.at("address");
  const gentypes::Type* count = &model.Types.at("count");
  const gentypes::Type* colour = &model.Types.at("colour");
  const gentypes::Type* priced = &model.Types.at("priced");
  const gentypes::Type* text = &gentypes::Builtin(gentypes::BuiltinType::kShortText);
  // shop is wholly required and visit wholly optional. title has a built-in type without an
  // extension, so the pass has to skip it.
  model.Entities = {Entity("shop", {{"address", address}, {"count", count}, {"colour", colour},
                                    {"priced", priced}, {"title", text}},
                           true),
                    Entity("visit", {{"address", address}, {"count", count}, {"priced", priced}},
                           false)};
  // The base entities go through the same pass by a separate call, so they are filled as well and
  // checked at the end.
  model.BaseEntities = model.Entities;

  // A registry that cannot be built is silently replaced by an empty one in ModelWithValueColumns.
  // Checking it here makes that show as a clear failure rather than as odd column types below.
  ASSERT_THAT(gentypes::PortableRegistry(model.Types), IsOk());
  const appdef::Model got = ModelWithValueColumns(model);
  using C = gentypes::TypeColumn;
  struct Case {
    std::string entity, property;
    std::vector<C> want;
  };
  // address has a value definition and keeps its JSONB column. count and colour are contracts
  // without storage, so their one column is retyped to BIGINT and TEXT. priced has its own storage
  // and keeps its SQL types; when required, only note stays nullable, and when optional, both
  // columns are.
  const Case cases[] = {
      {"shop", "address", {{"value", "JSONB", false}}},
      {"visit", "address", {{"value", "JSONB", true}}},
      {"shop", "count", {{"value", "BIGINT", false}}},
      {"visit", "count", {{"value", "BIGINT", true}}},
      {"shop", "colour", {{"value", "TEXT", false}}},
      {"shop", "priced", {{"amount", "BIGINT", false}, {"note", "TEXT", true}}},
      {"visit", "priced", {{"amount", "BIGINT", true}, {"note", "TEXT", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity + "." + c.property);
    EXPECT_EQ(ColumnsOf(got, c.entity, c.property), c.want);
  }
  // The built-in property and the type table are left alone.
  EXPECT_EQ(got.Entities[0].Properties.at("title").Type, *text);
  // The table's column is still nullable although shop.address became not nullable, so the pass
  // wrote to a copy of the extension.
  EXPECT_EQ(model.Types.at("address").Extension->Columns, (std::vector<C>{{"value", "JSONB", true}}));
  // This compares the shared pointers, not what they point to: the result's type table holds the
  // very same extension object.
  EXPECT_EQ(got.Types.at("address").Extension, model.Types.at("address").Extension);
  // The entities of the input model are unchanged too.
  EXPECT_EQ(ColumnsOf(model, "shop", "address"), (std::vector<C>{{"value", "JSONB", true}}));
  // Index 1 is visit, the optional entity, so its retyped count column is nullable.
  EXPECT_EQ(got.BaseEntities[1].Properties.at("count").Type.Extension->Columns,
            (std::vector<C>{{"value", "BIGINT", true}}));
}

// Shows that a failed registry affects only the SQL type and that the call still returns a usable
// model.
TEST(ModelWithValueColumns, BrokenRegistryReadsAsEmpty) {
  // Two types claiming one contract identifier: no registry, so the column type is JSONB.
  appdef::Model model = ModelOf({ContractType("count", {.ID = "n", .Kind = "simple", .Base = "integer"}),
                                 ContractType("other", {.ID = "n", .Kind = "simple", .Base = "integer"})});
  model.Entities = {Entity("shop", {{"count", &model.Types.at("count")}}, true)};
  const appdef::Model got = ModelWithValueColumns(model);
  // The same integer contract gives BIGINT when the registry can be built. The column is still not
  // nullable, because that flag comes from the property and the contract's storage, not from the
  // registry.
  EXPECT_EQ(ColumnsOf(got, "shop", "count"),
            (std::vector<gentypes::TypeColumn>{{"value", "JSONB", false}}));
}

// Compares whole trees as compact JSON, so the order of the keys and the absence of extra ones are
// checked along with the values.
TEST(ValueEditorTree, Nodes) {
  // stock gathers the nested cases: a number, a boolean, a built-in without a simple editor and
  // another value type. Its field photo has type money, so the expected node shows that the kind
  // follows the type and not the field's name.
  const appdef::Model model = ModelOf(
      {Address(), ValueType("tags", List("short_text")),
       ContractType("code", {.Kind = "simple", .Base = "short_text"}),
       ContractType("colour", {.Kind = "enum"}), ContractType("blob", {.Kind = "json"}),
       ValueType("stock", Object({{.Name = "on_hand", .Type = "quantity", .Required = true},
                                  {.Name = "flag", .Type = "bool"}, {.Name = "photo", .Type = "money"},
                                  {.Name = "where", .Type = "address"}}))});
  struct Case {
    std::string name;
    int depth;
    std::string want;
  };
  // A node at the root has only a kind and a type, plus its element or fields; name and required
  // appear on nodes that are fields. At depth 41 address is no longer opened up and reads as a
  // string, while at depth 0 it lists its fields, which is how nesting is kept finite. Field names
  // are in camel case, so on_hand appears as onHand.
  const Case cases[] = {
      {"code", 0, R"({"kind":"string","type":"short_text"})"},
      {"colour", 0, R"({"kind":"string","type":"colour"})"},
      {"blob", 0, R"({"kind":"json","type":"blob"})"},
      {"money", 0, R"({"kind":"json","type":"money"})"},
      {"email", 0, R"({"kind":"string","type":"email"})"},
      {"address", 41, R"({"kind":"string","type":"address"})"},
      {"tags", 0, R"({"element":{"kind":"string","type":"short_text"},"kind":"list","type":"tags"})"},
      {"address", 0,
       R"({"fields":[{"kind":"string","name":"street","required":true,"type":"short_text"},)"
       R"({"kind":"string","name":"zipCode","required":false,"type":"short_text"}],"kind":"object","type":"address"})"},
      {"stock", 0,
       R"({"fields":[{"kind":"number","name":"onHand","required":true,"type":"quantity"},)"
       R"({"kind":"boolean","name":"flag","required":false,"type":"bool"},)"
       R"({"kind":"json","name":"photo","required":false,"type":"money"},)"
       R"({"fields":[{"kind":"string","name":"street","required":true,"type":"short_text"},)"
       R"({"kind":"string","name":"zipCode","required":false,"type":"short_text"}],)"
       R"("kind":"object","name":"where","required":false,"type":"address"}],"kind":"object","type":"stock"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::WriteCompact(ValueEditorTree(c.name, c.depth, model)), c.want);
  }
}

// Checks one text under different template names, since the name alone decides which imports are
// rewritten.
TEST(RenderValueImports, TemplateNames) {
  // The module of address is the beginning of the module of address_line. Replacing by prefix
  // instead of by whole specifier would damage the second import.
  const appdef::Model model =
      ModelOf({Address(), ValueType("address_line", List("short_text")),
               ContractType("code", {.Kind = "simple", .Base = "short_text"})});
  // The second import uses double quotes, so both quote styles have to be handled and kept.
  const std::string text =
      "import {A} from '@vorn/shared-api/valueobjects/address';\n"
      "import {L} from \"@vorn/shared-api/valueobjects/address-line\";\n"
      "import {F} from '@vorn/ui-kit/valueobjects/address-field.component';";
  struct Case {
    std::string name;
    std::string want;
  };
  // The first case is outside a ts directory and comes back as it was. Of the others, the model
  // template gets relative schema paths and the remaining two get the package name. The field
  // component import changes only under ts/ui-kit/forms/; elsewhere it stays as written.
  const Case cases[] = {
      {"go/app.go.tmpl", text},
      {"ts/app/page.ts.tmpl",
       "import {A} from '@vorn/shared-api';\nimport {L} from \"@vorn/shared-api\";\n"
       "import {F} from '@vorn/ui-kit/valueobjects/address-field.component';"},
      {"module/ts/shared-api/model/shop.ts.tmpl",
       "import {A} from '../../valueobjects/address';\n"
       "import {L} from \"../../valueobjects/address-line\";\n"
       "import {F} from '@vorn/ui-kit/valueobjects/address-field.component';"},
      {"ts/ui-kit/forms/shop.ts.tmpl",
       "import {A} from '@vorn/shared-api';\nimport {L} from \"@vorn/shared-api\";\n"
       "import {F} from '../../valueobjects/address-field.component';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderValueImports(text, c.name, model), c.want);
  }
  // code has a contract and no value definition, yet it is exported like the rest, because the
  // loop asks whether a type has its own schema and not whether it has a value. The lines follow
  // the names in ascending order.
  EXPECT_EQ(RenderValueImports("x", "ts/shared-api/src/public-api-gen.ts.tmpl", model),
            "x\nexport * from './lib/valueobjects/address';"
            "\nexport * from './lib/valueobjects/address-line';"
            "\nexport * from './lib/valueobjects/code';");
  // Even with empty text each export starts with a line break, so the result begins with one. The
  // name also shows that a prefix before ts/ is accepted for the public API files.
  EXPECT_EQ(RenderValueImports("", "a/ts/ui-kit/src/public-api-gen.ts.tmpl", model),
            "\nexport * from './lib/valueobjects/address-field.component';"
            "\nexport * from './lib/valueobjects/address-line-field.component';"
            "\nexport * from './lib/valueobjects/code-field.component';");
}

// One model for all the source tests. It has a list of a built-in, a list of a value type, an
// object with each mix of flags and a value type with a contract.
appdef::Model SourceModel() {
  auto geo = ContractType("geo", {.Kind = "implemented", .Base = "json"});
  // geo is implemented elsewhere, so its schema name and module are set by hand; SchemaImport
  // reads them when contact refers to geo.
  geo.Extension->TSSchema = "GeoSchema";
  geo.Extension->TSModule = "@acme/geo";
  return ModelOf(
      {Address(), geo,
       ValueType("id_list", List("id")), ValueType("route", List("address")),
       ValueType("contact",
                 Object({{.Name = "email", .Type = "email", .Required = true},
                         {.Name = "home", .Type = "address", .Nullable = true},
                         {.Name = "work", .Type = "address", .Required = true, .Nullable = true},
                         {.Name = "where", .Type = "geo"}})),
       WithContract(ValueType("money_range",
                              Object({{.Name = "low", .Type = "money", .Required = true},
                                      {.Name = "high", .Type = "money", .Nullable = true}})),
                    "shop.money_range")});
}

// Compares the complete sources, so any change to a skeleton or to the records behind it shows up
// here. The formatter has to succeed before its text is compared, since the result is
// dereferenced.
TEST(ValueSources, Goldens) {
  const appdef::Model model = SourceModel();
  for (const std::string name : {"address", "id_list", "route", "contact", "money_range"}) {
    SCOPED_TRACE(name);
    const gentypes::Type& type = model.Types.at(name);
    const auto go = ValueGoSource(model, type, Gofmt());
    ASSERT_THAT(go, IsOk());
    ExpectGolden(kGolden, name + ".go.golden", *go);
    ExpectGolden(kGolden, name + ".ts.golden", ValueTSSource(model, type));
  }
  // The field component is compared for address alone. The editor takes no model, so a single
  // golden covers it.
  ExpectGolden(kGolden, "address-field.component.ts.golden",
               ValueFieldSource(model, model.Types.at("address")));
  ExpectGolden(kGolden, "value-editor.component.ts.golden", std::string(ValueEditorComponent()));
}

// Pins the lines that carry the rules, apart from the goldens, so that a golden updated by mistake
// does not hide a change in them.
TEST(ValueSources, SchemaLines) {
  const appdef::Model model = SourceModel();
  // street is required and has no suffix; zipCode is neither required nor nullable and becomes
  // optional.
  EXPECT_THAT(ValueTSSource(model, model.Types.at("address")),
              HasSubstr("z.object({\nstreet: ShortTextSchema,\nzipCode: ShortTextSchema.optional(),\n}).strict();"));
  const std::string contact = ValueTSSource(model, model.Types.at("contact"));
  // The imports come in the order of the type names address, email and geo, not in the order of
  // the fields. They also show the three sources of a schema: a sibling file, the common types
  // module and an extension's own module.
  EXPECT_THAT(contact, HasSubstr("import { AddressValueSchema } from \"./address\";\n"
                                 "import { EmailSchema } from \"../../types\";\n"
                                 "import { GeoSchema } from \"@acme/geo\";\n"));
  // home may be null or missing, so it has both suffixes.
  EXPECT_THAT(contact, HasSubstr("home: AddressValueSchema.nullable().optional(),\n"));
  // work must be present but may be null, so it has no .optional().
  EXPECT_THAT(contact, HasSubstr("work: AddressValueSchema.nullable(),\n"));
  // contact has no contract, so the refinement is empty and no superRefine call may be rendered.
  EXPECT_THAT(contact, ::testing::Not(HasSubstr("superRefine")));
  // With a live contract the object's own checks stay, and the contract's errors are added after
  // them under the quoted identifier.
  EXPECT_THAT(ValueTSSource(model, model.Types.at("money_range")),
              HasSubstr("}).strict().superRefine((value,ctx)=>{for(const error of "
                        "modelTypeErrors(\"shop.money_range\",value))"));
  // A list of a built-in uses the built-in's schema as its element, without a value schema name.
  EXPECT_THAT(ValueTSSource(model, model.Types.at("id_list")),
              HasSubstr("export const IdListValueSchema = z.array(IDSchema);\n"));
}

// The formatter's message alone does not tell which type was being generated, so the error has to
// put the type's snake-case name in front of it.
TEST(ValueSources, FormatterFailureNamesTheType) {
  const appdef::Model model = SourceModel();
  const GoFormatFn broken = [](std::string_view) -> Expected<std::string> {
    return FailInvalid("<standard input>:3:1: expected declaration");
  };
  EXPECT_THAT(ValueGoSource(model, model.Types.at("money_range"), broken),
              ErrorIs("generate value money_range: <standard input>:3:1: expected declaration"));
}

// ---- the generation step over a real writer ---------------------------------------------------

class GenerateValueTypesTest : public ::testing::Test {
 protected:
  // The file system is opened at the root because the temporary directory is given as an absolute
  // path. A failed assertion here keeps the test body from running with a null disk_.
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
  }

  /// Runs the step with `format` and returns its status and the files written under OutDir.
  std::vector<std::string> Run(appdef::Model model, const GoFormatFn& format, Status* status) {
    // Each run gets a directory of its own, so a test that runs the step several times does not
    // count files left by an earlier run. The model is taken by value so that its output directory
    // can be set here.
    model.OutDir = dir_.path() + "/out" + std::to_string(++runs_);
    // Declared before the generator, which is given a reference to it, so the stream is destroyed
    // after it.
    std::ostringstream warnings;
    auto gen = gencommon::NewAppGen(*disk_, {.RootDir = dir_.path()}, warnings);
    *status = GenerateValueTypes(*gen, model, format);
    // The files are listed only after the wait, so that every requested one has been written. The
    // wait also runs when the step returned an error, because files requested before the error are
    // still expected.
    EXPECT_TRUE(gen->Wait().empty());
    std::vector<std::string> files;
    // With nothing requested the directory does not exist, and the recursive iterator would throw
    // on a missing path.
    if (!std::filesystem::exists(model.OutDir)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(model.OutDir)) {
      if (entry.is_regular_file()) {
        // Paths are made relative so that expectations do not depend on the temporary directory.
        // Directory iteration has no fixed order, so lists of several files are compared
        // unordered.
        files.push_back(std::filesystem::relative(entry.path(), model.OutDir).string());
      }
    }
    return files;
  }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> disk_;
  // Names the output directory of the latest run; ContractRegistries uses it to find the files it
  // reads back.
  int runs_ = 0;
};

// Goes from no types to a plain value type to a contract, so that the rules for requesting the
// editor are each met once.
TEST_F(GenerateValueTypesTest, FileSets) {
  const std::string editor = "web/projects/ui-kit/src/lib/valueobjects/value-editor.component.ts";
  Status status;
  // Without types neither condition for the editor holds, so even the output directory is not
  // created.
  EXPECT_THAT(Run(ModelOf({}), Gofmt(), &status), ElementsAre());
  EXPECT_THAT(status, IsOk());

  // address has no contract, so the editor is requested after the loop, and no contract registry
  // is written.
  EXPECT_THAT(Run(ModelOf({Address()}), Gofmt(), &status),
              UnorderedElementsAreArray(
                  {std::string("app/valueobjects/address/value.gen.go"),
                   std::string("web/projects/shared-api/src/lib/valueobjects/address.ts"),
                   std::string("web/projects/ui-kit/src/lib/valueobjects/address-field.component.ts"),
                   editor}));
  EXPECT_THAT(status, IsOk());

  // code has a contract but no value definition, so the loop in GenerateValueTypes skips it. Its
  // three files and the two registry files come from GeneratePortableTypes, and the editor is
  // requested before the loop.
  EXPECT_THAT(Run(ModelOf({ContractType("code", {.Kind = "simple", .Base = "short_text"})}),
                  Gofmt(), &status),
              UnorderedElementsAreArray(
                  {std::string("app/valueobjects/contracts/registry.gen.go"),
                   std::string("web/projects/shared-api/src/lib/valueobjects/contracts.ts"),
                   std::string("app/valueobjects/code/value.gen.go"),
                   std::string("web/projects/shared-api/src/lib/valueobjects/code.ts"),
                   std::string("web/projects/ui-kit/src/lib/valueobjects/code-field.component.ts"),
                   editor}));
  EXPECT_THAT(status, IsOk());
}

// Reads the two registry files back from disk, so the content is checked after it has passed
// through the formatter and the writer.
TEST_F(GenerateValueTypesTest, ContractRegistries) {
  typecontract::Type geo{.Kind = "implemented",
                         .Base = "json_value",
                         .Implementation = typecontract::Implementation{
                             .GoPackage = "example.com/geo", .GoName = "Point",
                             .TSModule = "@acme/geo", .TSSchema = "PointSchema"}};
  // The types cover an external implementation, a simple contract, a value type with a contract
  // and an enum whose option contains HTML characters.
  appdef::Model model = ModelOf(
      {ContractType("geo", geo), ContractType("code", {.Kind = "simple", .Base = "short_text"}),
       WithContract(ValueType("note", Object({{.Name = "text", .Type = "short_text", .Required = true}})),
                    "shop.note"),
       ContractType("mark", {.Kind = "enum", .Options = {{.Value = "<b>&", .LabelKey = "mark.b"}}})});
  Status status;
  // The returned file list is not needed here, as the files are opened by path below.
  Run(model, Gofmt(), &status);
  ASSERT_THAT(status, IsOk());
  const std::string out = dir_.path() + "/out" + std::to_string(runs_) + "/";
  const std::string go = vorn::testing::ReadFile(out + "app/valueobjects/contracts/registry.gen.go");
  const std::string ts =
      vorn::testing::ReadFile(out + "web/projects/shared-api/src/lib/valueobjects/contracts.ts");
  ExpectGolden(kGolden, "registry.gen.go.golden", go);
  ExpectGolden(kGolden, "contracts.ts.golden", ts);
  // Default storage: jsonb for the value type, columns of the contract column type otherwise;
  // the JSON escapes the HTML characters.
  EXPECT_THAT(ts, HasSubstr(R"("options":[{"value":"\u003cb\u003e\u0026")"));
  EXPECT_THAT(ts, HasSubstr(R"("storage":{"strategy":"jsonb","columns":[{"suffix":"value","path":"$","sql":"JSONB")"));
  EXPECT_THAT(ts, HasSubstr(R"("storage":{"strategy":"columns","columns":[{"suffix":"value","path":"$","sql":"TEXT")"));
}

// Fixes which files remain after an error halfway through the value types.
TEST_F(GenerateValueTypesTest, FailingTypeKeepsEarlierFiles) {
  // A formatter receives only the source text, so the type is recognised by its package clause.
  // Other sources go to the real formatter.
  const GoFormatFn fail_money_range = [](std::string_view source) -> Expected<std::string> {
    if (source.find("package money_range") != std::string_view::npos) {
      return FailInvalid("bad source");
    }
    return Gofmt()(source);
  };
  Status status;
  // address comes before money_range in name order, so its three files are requested before the
  // failure.
  const auto files = Run(ModelOf({Address(), ValueType("money_range", Object({{.Name = "low", .Type = "money"}}))}),
                         fail_money_range, &status);
  EXPECT_THAT(status, ErrorIs("generate value money_range: bad source"));
  // money_range leaves no file, as its Go source is built before any of its requests. The editor
  // is missing too, because without a contract it is requested only after the loop has finished.
  EXPECT_THAT(files, UnorderedElementsAreArray(
                         {std::string("app/valueobjects/address/value.gen.go"),
                          std::string("web/projects/shared-api/src/lib/valueobjects/address.ts"),
                          std::string("web/projects/ui-kit/src/lib/valueobjects/address-field.component.ts")}));
}

// address alone would give four files, as FileSets shows. An empty result here means that
// validation of the whole model came before the first request.
TEST_F(GenerateValueTypesTest, InvalidValueTypesRequestNothing) {
  Status status;
  EXPECT_THAT(Run(ModelOf({Address(), ValueType("bad", Object({}))}), Gofmt(), &status),
              ElementsAre());
  EXPECT_THAT(status, ErrorIs("bad: object requires 1–200 fields"));
  // A list whose element is the list itself is the shortest possible cycle, and following it for a
  // schema or an editor tree would not end.
  EXPECT_THAT(Run(ModelOf({ValueType("loop", List("loop"))}), Gofmt(), &status), ElementsAre());
  EXPECT_THAT(status, ErrorIs("value type cycle at \"loop\""));
}

}  // namespace
}  // namespace vorn::commands

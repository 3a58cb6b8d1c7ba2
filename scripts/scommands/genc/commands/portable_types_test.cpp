// The contract sources: column types, zod shapes, the adapters of implemented contracts and the
// scalar contract type's sources (reviewed goldens under testdata/values).

#include "scripts/scommands/genc/commands/portable_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/context.h"
#include "platform/gofmt/formatter.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/scommands/genc/commands/value_testing.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ExpectGolden;
using ::vorn::testing::IsOk;
using namespace ::vorn::commands::testing;

// Anchored at the source directory, so the goldens are found whatever the working directory of the
// test run is.
const std::filesystem::path kGolden = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/values";

// Spells the kind as a literal, so these tests also pin the text behind the kind constant.
typecontract::Type Simple(std::string id, std::string base) {
  return typecontract::Type{.ID = std::move(id), .Kind = "simple", .Base = std::move(base)};
}

// Starts from an empty set of model types, leaving just the contracts the registry brings along. A
// fatal assertion cannot be used in a function that returns a value, so a failure is recorded and
// an empty registry is returned; the cases that follow then fail by comparison.
typecontract::Registry BuiltinRegistry() {
  auto registry = gentypes::PortableRegistry({});
  EXPECT_THAT(registry, IsOk());
  return registry ? *registry : typecontract::Registry{};
}

// Covers direct kinds, kinds reached through a base, the JSONB fallbacks and both sides of the
// look-up limit.
TEST(ContractColumnType, Kinds) {
  typecontract::Registry registry = BuiltinRegistry();
  registry.Put(Simple("code", "short_text"));
  registry.Put(Simple("count", "integer"));
  // An implemented contract takes its column from its base, so "geo" is expected to follow
  // "number" to DOUBLE PRECISION.
  registry.Put(typecontract::Type{.ID = "geo", .Kind = "implemented", .Base = "number"});
  registry.Put(typecontract::Type{.ID = "pair", .Kind = "object"});
  registry.Put(typecontract::Type{.ID = "colour", .Kind = "enum"});
  // chain40 -> chain39 -> ... -> chain1 -> short_text: 41 look-ups to reach a result.
  registry.Put(Simple("chain1", "short_text"));
  // Both sides of the limit come from this one chain: chain39 passes 39 simple contracts and finds
  // short_text on look-up 40, giving TEXT, while chain40 runs out one step earlier and falls back
  // to JSONB.
  for (int i = 2; i <= 40; ++i) {
    registry.Put(Simple("chain" + std::to_string(i), "chain" + std::to_string(i - 1)));
  }
  struct Case {
    std::string id, want;
  };
  const Case cases[] = {
      {"bool", "BOOLEAN"},        {"date", "DATE"},     {"colour", "TEXT"},
      {"number", "DOUBLE PRECISION"}, {"integer", "BIGINT"}, {"quantity", "BIGINT"},
      {"stock_quantity", "BIGINT"}, {"instant", "TIMESTAMP WITH TIME ZONE"},
      {"short_text", "TEXT"},     {"code", "TEXT"},     {"count", "BIGINT"},
      {"geo", "DOUBLE PRECISION"}, {"pair", "JSONB"},   {"missing", "JSONB"},
      {"chain39", "TEXT"},        {"chain40", "JSONB"},
  };
  for (const Case& c : cases) {
    // Names the contract in the failure message, as all cases share one expectation.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ContractColumnType(registry, c.id), c.want);
  }
}

TEST(PortableZodShape, Kinds) {
  typecontract::Registry registry = BuiltinRegistry();
  registry.Put(typecontract::Type{.ID = "colour",
                                  .Kind = "enum",
                                  .Options = {{.Value = "red"}, {.Value = "<b>"}}});
  registry.Put(typecontract::Type{.ID = "none", .Kind = "enum"});
  registry.Put(typecontract::Type{.ID = "tags", .Kind = "list", .ElementType = "short_text"});
  // The three fields cover different flag combinations: "a" is only required and gets no suffix,
  // "b" is nullable and not required and gets both, "c" is required and nullable and gets
  // ".nullable()" alone.
  registry.Put(typecontract::Type{
      .ID = "pair",
      .Kind = "object",
      .Fields = {{.Name = "a", .Type = "integer", .Required = true},
                 {.Name = "b", .Type = "bool", .Nullable = true},
                 {.Name = "c", .Type = "tags", .Required = true, .Nullable = true}}});
  // Its element type is itself, so only the depth limit ends the expansion.
  registry.Put(typecontract::Type{.ID = "loop", .Kind = "list", .ElementType = "loop"});
  struct Case {
    std::string id;
    int depth;
    std::string want;
  };
  // The two "tags" rows sit on either side of the limit: at depth 41 the list itself is refused,
  // at depth 40 it is still rendered and only its element, one level deeper, becomes "z.never()".
  const Case cases[] = {
      {"bool", 0, "z.boolean()"},
      {"date", 0, "z.string()"},
      {"number", 0, "z.number().min(-Number.MAX_SAFE_INTEGER).max(Number.MAX_SAFE_INTEGER)"},
      {"quantity", 0, "z.number().int().safe()"},
      {"colour", 0, R"(z.enum(["red","\u003cb\u003e"] as const))"},
      {"none", 0, "z.enum([] as const)"},
      {"json", 0, "z.unknown()"},
      {"missing", 0, "z.unknown()"},
      {"email", 0, "z.string()"},
      {"tags", 41, "z.never()"},
      {"tags", 40, "z.array(z.never())"},
      {"pair", 0,
       R"(z.object({"a":z.number().int().safe(),"b":z.boolean().nullable().optional(),)"
       R"("c":z.array(z.string()).nullable()}).strict())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(PortableZodShape(registry, c.id, c.depth), c.want);
  }
  // Depths 0 to 40 each open one array and depth 41 yields "z.never()", so 41 closing brackets
  // must follow it. One level more or less would change that count and break the match.
  const std::string loop = PortableZodShape(registry, "loop", 0);
  EXPECT_TRUE(loop.ends_with("z.array(z.never()" + std::string(41, ')'))) << loop;
}

// The contracts are put in descending order, so the expected numbering shows that aliases follow
// the identifiers and not the order of insertion.
TEST(PortableImplementedAdapters, AscendingIdentifiers) {
  typecontract::Registry registry;
  const auto implemented = [](std::string id, std::string pkg, std::string name, std::string mod,
                              std::string schema) {
    return typecontract::Type{.ID = std::move(id),
                              .Kind = "implemented",
                              .Base = "json",
                              .Implementation = typecontract::Implementation{
                                  .GoPackage = std::move(pkg),
                                  .GoName = std::move(name),
                                  .TSModule = std::move(mod),
                                  .TSSchema = std::move(schema)}};
  };
  registry.Put(implemented("b.money", "example.com/m/money", "Money", "@acme/money", "MoneySchema"));
  registry.Put(implemented("a.geo", "example.com/m/geo", "Point", "@acme/geo", "PointSchema"));
  // Has the implemented kind but no implementation, so it must neither appear in the texts nor
  // take up an alias number.
  registry.Put(typecontract::Type{.ID = "c.bare", .Kind = "implemented", .Base = "json"});
  const PortableAdapters got = PortableImplementedAdapters(registry);
  EXPECT_EQ(got.GoImports,
            "PortableNative0 \"example.com/m/geo\";PortableNative1 \"example.com/m/money\";");
  EXPECT_EQ(got.TSImports,
            "import {PointSchema as PortableNative0} from \"@acme/geo\";\n"
            "import {MoneySchema as PortableNative1} from \"@acme/money\";\n");
  EXPECT_EQ(got.TSValidators,
            "\"a.geo\":portableZodValidator(\"a.geo\",PortableNative0),"
            "\"b.money\":portableZodValidator(\"b.money\",PortableNative1),");
  // Checks fragments of the rendered template, enough to tie the identifier, the alias and the Go
  // type name together without fixing the whole text.
  EXPECT_THAT(got.GoValidators, HasSubstr("\"a.geo\": func(value any, path string) []typecontract.Error {\n"
                                          "var native PortableNative0.Point\n"));
  EXPECT_THAT(got.GoValidators, HasSubstr("var native PortableNative1.Money\n"));
  EXPECT_THAT(got.GoValidators, ::testing::Not(HasSubstr("c.bare")));
}

TEST(PortableScalarSources, Goldens) {
  // An object contract with its own two storage columns, so the sources are rendered from a type
  // with more than one field.
  typecontract::Type contract{
      .ID = "shop.price",
      .Kind = "object",
      .Fields = {{.Name = "amount", .Type = "integer", .Required = true},
                 {.Name = "currency", .Type = "short_text", .Required = true}},
      .Storage = typecontract::Storage{
          .Strategy = "columns",
          .Columns = {{.Suffix = "amount", .Path = "amount", .SQL = "BIGINT"},
                      {.Suffix = "currency", .Path = "currency", .SQL = "TEXT"}}}};
  const appdef::Model model = ModelOf({ContractType("price", contract)});
  process::PosixProcessLauncher launcher;
  gofmt::Formatter formatter(launcher);
  // Captures the formatter by reference, so it may only be called while the formatter and its
  // launcher are in scope.
  const GoFormatFn format = [&](std::string_view source) {
    return formatter.Format(Context::Background(), source);
  };
  const auto go = PortableScalarGoSource(model, model.Types.at("price"), format);
  // Fatal on purpose, because the next line dereferences the result.
  ASSERT_THAT(go, IsOk());
  ExpectGolden(kGolden, "price.go.golden", *go);
  // The schema module needs a registry that contains the model's own contract; the built-in
  // contracts alone would not resolve "shop.price".
  auto registry = gentypes::PortableRegistry(model.Types);
  ASSERT_THAT(registry, IsOk());
  ExpectGolden(kGolden, "price.ts.golden", PortableScalarTSSource(*registry, model.Types.at("price")));
}

}  // namespace
}  // namespace vorn::commands

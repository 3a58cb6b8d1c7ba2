/*
 * Builds small models from contract types and value types and compares the resulting registry with
 * whole expected contracts, counts and error texts. The counts build on the 36 entries of an empty
 * model, so each test can tell how many entries its own types added. The binding tests start from
 * an extension that already has columns, which shows when binding replaces them and when it leaves
 * them alone.
 */
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/type.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

namespace tc = typecontract;
using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Gives a model type whose extension carries only the contract. The name is the model's name and
// may differ from the contract's ID, which is the case that leads to an alias.
Type ContractType(const std::string& name, tc::Type contract) {
  auto extension = std::make_shared<TypeExtension>();
  extension->Contract = std::make_shared<tc::Type>(std::move(contract));
  return Type{.Name = gencomm::NameFromUnderscore(name), .Extension = std::move(extension)};
}

// Gives a model type with a value definition and no extension, so PortableRegistry has to derive
// the contract from the definition.
Type ValueType(const std::string& name, ValueDefinition definition) {
  return Type{.Name = gencomm::NameFromUnderscore(name),
              .Value = std::make_shared<ValueDefinition>(std::move(definition))};
}

// Fixes the base that the later counts rest on: 30 built-in contracts and 6 generation types
// without one make 36 entries.
TEST(PortableRegistry, EmptyModelHoldsTheBuiltinsAndSixGenerationNames) {
  const Expected<tc::Registry> registry = PortableRegistry({});
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  const tc::Registry builtins = tc::Builtins();
  // Stops the test if the number of built-in contracts has changed, since the total of 36 would
  // then say nothing about the generation types.
  ASSERT_EQ(builtins.size(), 30u);
  EXPECT_EQ(registry->size(), 36u);
  // Compares every built-in contract in full, which shows that adding the generation types
  // replaced none of them.
  for (const auto& [id, type] : builtins.types()) {
    SCOPED_TRACE(id);
    ASSERT_NE(registry->Find(id), nullptr);
    EXPECT_EQ(*registry->Find(id), type);
  }
  const struct {
    std::string id, kind, base;
  } added[] = {
      {"created_at", "simple", "instant"}, {"modified_at", "simple", "instant"},
      {"image", "json", ""},               {"file_set", "json", ""},
      {"postal_address", "simple", "short_text"}, {"parcel_locker", "simple", "short_text"},
  };
  for (const auto& want : added) {
    SCOPED_TRACE(want.id);
    const tc::Type* got = registry->Find(want.id);
    ASSERT_NE(got, nullptr);
    // Equality covers the whole contract, so a field set by mistake would fail as well. The json
    // kinds have an empty base.
    EXPECT_EQ(*got, (tc::Type{.ID = want.id, .ModelName = want.id, .Kind = want.kind,
                              .Base = want.base}));
  }
  EXPECT_THAT(registry->Check(), IsOk());
}

TEST(PortableRegistry, ValueTypesBecomeContractsWithCamelCaseFields) {
  // Two value types are added to the 36 entries and one type is left out, which gives the 38
  // expected below.
  TypeTable types;
  types.emplace("address",
                ValueType("address", {.Kind = "object",
                                      .Fields = {{.Name = "street_name",
                                                  .Type = "short_text",
                                                  .Required = true,
                                                  .Nullable = true,
                                                  .LabelKey = "address.street",
                                                  .HelpKey = "address.street.help",
                                                  .Doc = "not carried"},
                                                 {.Name = "city", .Type = "short_text"}}}));
  // The list names address as its element type. The registry check accepts this because address is
  // registered under the same name.
  types.emplace("addresses", ValueType("addresses", {.Kind = "list", .ElementType = "address"}));
  // Has an extension but neither a contract in it nor a value definition, so it gets no entry and
  // causes no error.
  types.emplace("plain", Type{.Name = gencomm::NameFromUnderscore("plain"),
                              .Extension = std::make_shared<TypeExtension>()});
  const Expected<tc::Registry> registry = PortableRegistry(types);
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  EXPECT_EQ(registry->size(), 38u);
  ASSERT_NE(registry->Find("address"), nullptr);
  // The order of the fields is kept, and street_name becomes streetName while the label and help
  // keys stay as written. The second field shows the defaults: empty keys, not required, not
  // nullable.
  EXPECT_EQ(*registry->Find("address"),
            (tc::Type{.ID = "address",
                      .ModelName = "address",
                      .Kind = "object",
                      .Fields = {{.Name = "streetName",
                                  .Type = "short_text",
                                  .LabelKey = "address.street",
                                  .HelpKey = "address.street.help",
                                  .Required = true,
                                  .Nullable = true},
                                 {.Name = "city", .Type = "short_text"}}}));
  ASSERT_NE(registry->Find("addresses"), nullptr);
  EXPECT_EQ(*registry->Find("addresses"), (tc::Type{.ID = "addresses",
                                                    .ModelName = "addresses",
                                                    .Kind = "list",
                                                    .ElementType = "address"}));
  EXPECT_EQ(registry->Find("plain"), nullptr);
}

TEST(PortableRegistry, ContractTypesAreCopiedWithAnAliasForADifferentIdentifier) {
  // The ID differs from the model name sku_code, which calls for an alias. ModelName is filled
  // with another text to show that it is overwritten in the copy.
  const tc::Type declared{.ID = "shop.sku_code",
                          .ModelName = "ignored",
                          .Kind = "simple",
                          .Base = "short_text",
                          .Constraints = {{"max-length", 20, "", "", "shop.too_long"}},
                          .Presentations = {{"edit", {"shop.sku-field", "value", {}}}}};
  TypeTable types;
  types.emplace("sku_code", ContractType("sku_code", declared));
  // Has no ID, so the model name unnamed becomes the ID. The two are then equal and no alias is
  // added.
  types.emplace("unnamed", ContractType("unnamed", {.Kind = "simple", .Base = "integer"}));
  const Expected<tc::Registry> registry = PortableRegistry(types);
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  // Apart from ModelName the copy must match the declaration, constraints and presentations
  // included, so nothing may be lost on the way through JSON.
  tc::Type want = declared;
  want.ModelName = "sku_code";
  ASSERT_NE(registry->Find("shop.sku_code"), nullptr);
  EXPECT_EQ(*registry->Find("shop.sku_code"), want);
  ASSERT_NE(registry->Find("sku_code"), nullptr);
  // The alias carries no constraints or presentations of its own; it only points to the declared
  // contract through its base.
  EXPECT_EQ(*registry->Find("sku_code"), (tc::Type{.ID = "sku_code",
                                                   .ModelName = "sku_code",
                                                   .Kind = "simple",
                                                   .Base = "shop.sku_code"}));
  ASSERT_NE(registry->Find("unnamed"), nullptr);
  EXPECT_EQ(*registry->Find("unnamed"), (tc::Type{.ID = "unnamed",
                                                  .ModelName = "unnamed",
                                                  .Kind = "simple",
                                                  .Base = "integer"}));
  // 36 entries of the empty model, plus shop.sku_code, its alias sku_code and unnamed, make 39.
  EXPECT_EQ(registry->size(), 39u);
  // The model's contract is left as declared.
  EXPECT_EQ(*types.at("sku_code").Extension->Contract, declared);
}

// The failures come from three stages. Infinity fails while the contract is copied, taken
// identifiers and names fail while types are added, and an unknown kind, an unknown field type or
// a bad field name is found only by the check of the complete registry.
TEST(PortableRegistry, RefusesCollisionsAndWhatTheCheckRefuses) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, Type>> types;
    // The full error text. For two types sharing one identifier, a is added first and b fails, and
    // the text names the identifier, not the model type. The type email with ID shop.email passes
    // the identifier check and fails only when its alias needs the name email.
    std::string want;
  } cases[] = {
      {"two types with one identifier",
       {{"a", ContractType("a", {.ID = "shared", .Kind = "simple", .Base = "short_text"})},
        {"b", ContractType("b", {.ID = "shared", .Kind = "simple", .Base = "short_text"})}},
       "type identity collision shared"},
      {"an identifier of a built-in contract",
       {{"mail", ContractType("mail", {.ID = "email", .Kind = "simple", .Base = "short_text"})}},
       "type identity collision email"},
      {"an identifier of a built-in generation type",
       {{"stamp", ContractType("stamp", {.ID = "created_at", .Kind = "simple",
                                         .Base = "instant"})}},
       "type identity collision created_at"},
      {"a value type named like a built-in",
       {{"money", ValueType("money", {.Kind = "object", .Fields = {{.Name = "a",
                                                                    .Type = "integer"}}})}},
       "type identity collision money"},
      {"a model name of a built-in contract",
       {{"email", ContractType("email", {.ID = "shop.email", .Kind = "simple",
                                         .Base = "short_text"})}},
       "model alias collision email"},
      {"the check's first error",
       {{"odd", ContractType("odd", {.Kind = "strange"})}},
       "unsupported type kind \"strange\""},
      {"an unknown field type",
       {{"pair", ValueType("pair", {.Kind = "object", .Fields = {{.Name = "a",
                                                                  .Type = "nosuch"}}})}},
       "unknown type \"nosuch\""},
      {"a field name without a camel form",
       {{"pair", ValueType("pair", {.Kind = "object", .Fields = {{.Name = "1a",
                                                                  .Type = "integer"}}})}},
       "invalid field pair.1a"},
      {"a contract that has no contract JSON",
       {{"bad", ContractType("bad", {.Kind = "simple", .Base = "number",
                                     .Constraints = {{"max-value",
                                                      std::numeric_limits<double>::infinity(),
                                                      "", "", "k"}}})}},
       "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is built from the row's list for each case, so no type of one case can collide
    // with a type of another.
    TypeTable types(c.types.begin(), c.types.end());
    EXPECT_THAT(PortableRegistry(types), ErrorIs(c.want));
  }
}

// Uses one faulty value type throughout and varies only whether a contract type stands beside it,
// so the outcome depends on that alone.
TEST(ValidatePortableTypes, BuildsTheRegistryOnlyForContractTypes) {
  TypeTable values;
  values.emplace("pair", ValueType("pair", {.Kind = "object",
                                            .Fields = {{.Name = "a", .Type = "nosuch"}}}));
  // The registry of these value types would fail its check; it is not built.
  EXPECT_THAT(ValidatePortableTypes(values), IsOk());
  EXPECT_THAT(PortableRegistry(values), ErrorIs("unknown type \"nosuch\""));

  // A copy, so values still holds the faulty pair alone, while this table gains a correct contract
  // type.
  TypeTable with_contract = values;
  with_contract.emplace("code", ContractType("code", {.Kind = "simple", .Base = "short_text"}));
  // The error is about pair and not about code: one contract type is enough to have all types of
  // the model checked.
  EXPECT_THAT(ValidatePortableTypes(with_contract), ErrorIs("unknown type \"nosuch\""));
  // With the faulty value type gone, the contract type that remains passes the check, which shows
  // that code was not the cause.
  with_contract.erase("pair");
  EXPECT_THAT(ValidatePortableTypes(with_contract), IsOk());
}

// An extension before binding: all code bindings are filled, Contract is null, and one column
// named old serves as a marker for whether Columns was replaced.
TypeExtension BoundExtension() {
  return TypeExtension{.GoPackage = "example.com/shop/sku",
                       .GoName = "SKU",
                       .TSModule = "@shop/sku",
                       .TSName = "Sku",
                       .TSSchema = "skuSchema",
                       .FieldModule = "@shop/fields",
                       .FieldName = "SkuField",
                       .Initial = "''",
                       .SearchColumn = "code",
                       .Columns = {{.Suffix = "old", .SQL = "TEXT"}}};
}

// Binds a body with a normalization and a storage of two columns. The columns are given as an
// inner block ended by EOF, and their order there is the order expected in the contract and in the
// extension.
TEST(BindImplementedContract, BindsTheContractAndItsStorageColumns) {
  TypeExtension extension = BoundExtension();
  ASSERT_THAT(
      BindImplementedContract(Context::Background(), "sku", "", "short_text",
                              "normalize:add --kind trim-space\n"
                              "storage:set --strategy columns --columns=<<EOF\n"
                              "column:add --suffix code --from code --sql TEXT\n"
                              "column:add --suffix count --from count --sql BIGINT --nullable\n"
                              "EOF\n",
                              extension),
      IsOk());
  ASSERT_NE(extension.Contract, nullptr);
  // The empty identifier makes sku the ID as well as the ModelName. Implementation takes seven
  // texts from the extension, and Initial and SearchColumn have no place in it.
  EXPECT_EQ(*extension.Contract,
            (tc::Type{.ID = "sku",
                      .ModelName = "sku",
                      .Kind = "implemented",
                      .Base = "short_text",
                      .Storage = tc::Storage{.Strategy = "columns",
                                             .Columns = {{"code", "code", "TEXT", false},
                                                         {"count", "count", "BIGINT", true}}},
                      .Implementation = tc::Implementation{"example.com/shop/sku", "SKU",
                                                           "@shop/sku", "Sku", "skuSchema",
                                                           "@shop/fields", "SkuField"},
                      .Normalization = {"trim-space"}}));
  // The old column is gone, as the storage's columns replace the list and are not appended to it.
  // The source given by --from stays in the contract only, because TypeColumn holds just suffix,
  // SQL type and nullability.
  EXPECT_EQ(extension.Columns, (std::vector<TypeColumn>{{"code", "TEXT", false},
                                                        {"count", "BIGINT", true}}));
  // Binding sets Contract and Columns only, so the remaining members of the extension keep their
  // values.
  EXPECT_EQ(extension.Initial, "''");
  EXPECT_EQ(extension.SearchColumn, "code");
}

// Separates a missing storage from an empty one. An empty body declares no storage and the column
// old survives; the jsonb storage lists no columns and so leaves none.
TEST(BindImplementedContract, ColumnsFollowTheStorageOnly) {
  const struct {
    std::string name, identifier, body;
    std::string want_id;
    std::vector<TypeColumn> want_columns;
  } cases[] = {
      {"no storage keeps the columns", "shop.sku", "", "shop.sku", {{"old", "TEXT", false}}},
      {"a storage without columns empties them", "", "storage:set --strategy jsonb", "sku", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a new extension, as binding changes it and the second row must also
    // begin with the column old.
    TypeExtension extension = BoundExtension();
    ASSERT_THAT(BindImplementedContract(Context::Background(), "sku", c.identifier, "short_text",
                                        c.body, extension),
                IsOk());
    // The contract is dereferenced next, so a null pointer has to end the test here.
    ASSERT_NE(extension.Contract, nullptr);
    EXPECT_EQ(extension.Contract->ID, c.want_id);
    EXPECT_EQ(extension.Columns, c.want_columns);
  }
}

// The first command is valid and declares a column, and only the second one fails. A binding that
// wrote to the extension while parsing would be caught here with column a in place of old.
TEST(BindImplementedContract, LeavesTheExtensionAloneOnABodyError) {
  TypeExtension extension = BoundExtension();
  EXPECT_THAT(BindImplementedContract(Context::Background(), "sku", "", "short_text",
                                      "storage:set --strategy columns --columns='column:add "
                                      "--suffix a --from a --sql TEXT'\nnosuch:cmd\n",
                                      extension),
              ErrorIs("command nosuch:cmd is unavailable in this subterminal"));
  EXPECT_EQ(extension.Contract, nullptr);
  // Together with the null contract above, this shows that neither of the two members that binding
  // writes was touched.
  EXPECT_THAT(extension.Columns, ElementsAre(TypeColumn{"old", "TEXT", false}));
}

}  // namespace
}  // namespace vorn::gentypes

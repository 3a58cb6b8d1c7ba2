/*
 * Exercises the JSON form of type extensions and their columns, the sharing of one extension
 * between copied types, and template access to an extension's contract. The writing and template
 * tests compare exact text, so member order and error wording count as part of the result. The
 * sharing test instead writes through one type and reads through its copy.
 */
#include "scripts/gencommon/gencode/gentypes/type.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

// Turns either outcome into one string, so that successes and failures fit in the same table: a
// value becomes its compact JSON, a failure its message behind "error: ".
std::string Compact(const Expected<json::Value>& value) {
  if (!value) return "error: " + value.error().message();
  return json::WriteCompact(*value);
}

// An absent contract leaves its key out altogether, whereas empty texts are still written as ""
// and an empty column list as null.
TEST(TypeExtensionJson, WritesEveryMemberButAnAbsentContract) {
  TypeExtension full{.GoPackage = "example.com/shop",
                     .GoName = "Sku",
                     .TSModule = "@shop/types",
                     .TSName = "Sku",
                     .TSSchema = "skuSchema",
                     .FieldModule = "@shop/fields",
                     .FieldName = "SkuField",
                     .Initial = "''",
                     .SearchColumn = "code",
                     .Columns = {{"code", "TEXT", false}, {"rank", "BIGINT", true}}};
  // Copied before the contract is set, so the two extensions differ in that member alone and can
  // share the expected text below.
  TypeExtension with_contract = full;
  with_contract.Contract = std::make_shared<typecontract::Type>(
      typecontract::Type{.ID = "sku", .Kind = "simple", .Base = "short_text"});
  TypeExtension bad_contract;
  // JSON has no number for infinity, so writing this constraint has to fail, and the failure must
  // come out through the extension that holds the contract.
  bad_contract.Contract = std::make_shared<typecontract::Type>(typecontract::Type{
      .ID = "n",
      .Kind = "number",
      .Constraints = {{.Kind = "max-value", .Value = std::numeric_limits<double>::infinity()}}});
  // The text has no opening brace: the "full" case puts "{" before it, and the contract case puts
  // the brace and the contract member there, which also pins the contract as the first member.
  const std::string kFullMembers =
      R"("goPackage":"example.com/shop","goName":"Sku","tsModule":"@shop/types",)"
      R"("tsName":"Sku","tsSchema":"skuSchema","fieldModule":"@shop/fields",)"
      R"("fieldName":"SkuField","initial":"''","searchColumn":"code",)"
      R"("columns":[{"suffix":"code","sql":"TEXT","nullable":false},)"
      R"({"suffix":"rank","sql":"BIGINT","nullable":true}]})";
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"empty", Compact(ToJson(TypeExtension{})),
       R"({"goPackage":"","goName":"","tsModule":"","tsName":"","tsSchema":"",)"
       R"("fieldModule":"","fieldName":"","initial":"","searchColumn":"","columns":null})"},
      {"full", Compact(ToJson(full)), "{" + kFullMembers},
      {"contract first", Compact(ToJson(with_contract)),
       R"({"contract":{"id":"sku","kind":"simple","base":"short_text"},)" + kFullMembers},
      {"contract without JSON", Compact(ToJson(bad_contract)),
       "error: json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Expected values from Go 1.19's json.Unmarshal into a []TypeColumn.
TEST(TypeColumnsJson, ReadsAListAsGoDecodesIt) {
  // Keys match whatever their case (SQL fills sql), and unknown keys such as x are skipped. A null
  // member keeps its default, and a null item still yields a column, a blank one, so the first
  // list gives two columns and not one. In the failing cases `want` is not looked at.
  const struct {
    std::string text;
    std::vector<TypeColumn> want;
    std::string error;
  } cases[] = {
      {"null", {}, ""},
      {"[]", {}, ""},
      {R"([{"SQL":"TEXT","NULLABLE":true,"x":1},null])", {{"", "TEXT", true}, {}}, ""},
      {R"([{"suffix":"amount","sql":"BIGINT","nullable":null}])", {{"amount", "BIGINT", false}}, ""},
      {R"([{"suffix":1}])", {},
       "json: cannot unmarshal number into Go struct field TypeColumn.suffix of type string"},
      {R"([{"nullable":"yes"}])", {},
       "json: cannot unmarshal string into Go struct field TypeColumn.nullable of type bool"},
      {R"(["x"])", {}, "json: cannot unmarshal string into Go value of type gentypes.TypeColumn"},
      {"{}", {}, "json: cannot unmarshal object into Go value of type []gentypes.TypeColumn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = json::Parse(c.text);
    // Every text here is well-formed JSON; the errors under test come from the conversion. The
    // assertion also guards the dereference that follows.
    ASSERT_TRUE(value.has_value());
    const auto columns = TypeColumnsFromJson(*value);
    if (c.error.empty()) {
      EXPECT_THAT(columns, ::vorn::testing::HasValue(c.want));
    } else {
      EXPECT_THAT(columns, ::vorn::testing::ErrorIs(c.error));
    }
  }
}

// A Type holds its extension through a shared pointer, so code that changes an extension through
// one copy changes it for all the others.
TEST(GenerationType, CopiesShareTheirExtension) {
  Type type{.Name = gencomm::NameFromUnderscore("sku"),
            .Extension = std::make_shared<TypeExtension>()};
  const Type copy = type;
  // Written after the copy was made, so the copy can only see the name if both point to the same
  // extension.
  type.Extension->GoName = "Sku";
  EXPECT_EQ(copy.Extension->GoName, "Sku");
  EXPECT_EQ(copy, type);
  // The new extension has its own address and an empty GoName, so the two types differ whichever
  // of the two is compared.
  EXPECT_FALSE(copy == (Type{.Name = type.Name, .Extension = std::make_shared<TypeExtension>()}));
}

// The contract is itself a pointer inside the extension. Templates must see its pointer type under
// %T, reach its members through it, and print a missing one as <nil>.
TEST(GenerationTypeTemplate, ReadsTheContractOfAnExtension) {
  const Type with_contract{
      .Name = gencomm::NameFromUnderscore("sku"),
      .Extension = std::make_shared<TypeExtension>(TypeExtension{
          .Contract = std::make_shared<typecontract::Type>(
              typecontract::Type{.ID = "sku", .Kind = "simple", .Base = "short_text"}),
          .GoName = "Sku"})};
  const Type without_contract{.Name = gencomm::NameFromUnderscore("tag"),
                              .Extension = std::make_shared<TypeExtension>()};
  const struct {
    // Points at one of the two constants above, which outlive the loop that borrows them.
    const Type* type;
    std::string text, want;
  } cases[] = {
      {&with_contract, R"({{printf "%T" .Extension.Contract}} {{.Extension.Contract.Base}})",
       "*typecontract.Type short_text"},
      {&with_contract, "{{.Extension.Contract.ID}}/{{.Extension.GoName}}", "sku/Sku"},
      {&without_contract, "{{.Extension.Contract}}", "<nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new template for each case keeps one parsed text from carrying over into the next.
    gotemplate::Template t = gotemplate::Template::New("t");
    ASSERT_THAT(t.Parse(c.text), ::vorn::testing::IsOk());
    std::string out;
    ASSERT_THAT(t.Execute(out, gotemplate::Value::Borrow(*c.type)), ::vorn::testing::IsOk());
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vorn::gentypes

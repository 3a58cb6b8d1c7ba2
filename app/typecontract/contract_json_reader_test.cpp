/*
 * Checks the contract reader in three ways: round trips through ToJson, a table of documents with
 * the wanted result or error text, and a comparison with a Go program that decodes the same
 * documents. The table and the Go comparison both go through ReadBack, which turns success and
 * failure alike into one string, so a single equality check covers both. The Go comparison needs
 * the oracle program to build, and it writes its input documents under the build directory before
 * running it. One further test feeds a deeply nested value to the reader's range check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/contract_json.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::typecontract {
namespace {

namespace fs = std::filesystem;
using ::vorn::testing::ErrorIs;

// Uses EXPECT and a fallback value because gtest's ASSERT macros work only in functions that
// return void. A document that does not parse is thus reported, and the test goes on with a
// default value.
json::Value Parsed(std::string_view text) {
  Expected<json::Value> value = json::Parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// "ok " and the contract JSON of the type read from `text`, or "err " and the error.
std::string ReadBack(std::string_view text) {
  // What is compared later is the type written again, not the type itself. Empty optional members
  // are left out by ToJson, so a member missing from the output was empty after reading.
  const Expected<Type> type = FromJson(Parsed(text));
  if (!type) return "err " + type.error().message();
  const Expected<json::Value> out = ToJson(*type);
  // Has a prefix of its own, so a failure to write cannot pass for a wanted reading error, which
  // starts with "err json:".
  if (!out) return "err writing: " + out.error().message();
  return "ok " + json::WriteCompact(*out, json::HtmlEscaping::kEscape);
}

// A type with every optional member of every record set.
Type FullType() {
  // The first items of the lists have their optional members set, while second ones such as {"b",
  // "number"} leave them at their defaults, so both forms are read back. The numbers include
  // 5e-324, the smallest positive double. The nested property has sorted keys and the large one is
  // written 1e+22, because the reader returns properties in Go's view and the test compares them
  // with these.
  return Type{
      .ID = "shop.item",
      .ModelName = "Item <&>",
      .Kind = "implemented",
      .Base = "short_text",
      .Fields = {{"a", "bool", "k.a", "k.h", true, true}, {"b", "number"}},
      .ElementType = "e",
      .Options = {{"", ""}, {"v", "k.v"}},
      .Constraints = {{"less-or-equal", 0, "a", "b", "k.c"},
                      {"max-value", 1e21, "", "", "k"},
                      {"min-value", -1e-7, "", "", "k"},
                      {"y", 5e-324, "", "", ""}},
      .Presentations = {{"edit/wide",
                         {"c", "v",
                          {{"nested", Parsed(R"({"a":false,"z":[1,2.5,{"a":"<x>","b":null}]})")},
                           {"big", Parsed("1e+22")}}}},
                        {"display", {"d", "v"}}},
      .Errors = {{"required", "k.r"}, {"incorrect", "k.i"}},
      .Storage = Storage{"columns", {{"a", "a", "BOOLEAN", true}, {"b", "b", "DOUBLE PRECISION"}},
                         {"a", "b"}},
      .Implementation = Implementation{"example.com/shop", "Item", "@shop/item", "Item",
                                       "itemSchema", "@shop/fields", "ItemField"},
      .NativeValidation = "sku",
      .Normalization = {"trim-space", "lower-ascii"},
  };
}

// Needs no wanted texts: whatever ToJson writes for a type, FromJson must turn back into an equal
// type. A key spelled differently in the two directions shows up here as a lost member.
TEST(FromJson, ReadsBackWhatToJsonWrites) {
  std::vector<Type> types;
  const Registry builtins = Builtins();
  for (const auto& [id, type] : builtins.types()) types.push_back(type);
  types.push_back(FullType());
  // With everything empty, ToJson leaves out the optional members, and the reader must arrive at
  // the same defaults for what is absent.
  types.push_back(Type{});
  // Two edge cases of presence. Storage without columns is written as "columns":null, which must
  // read as an empty list, and an empty implementation is written as {}, which must read as
  // present and not as absent.
  types.push_back(Type{.ID = "bare", .Kind = "bool", .Storage = Storage{"jsonb"},
                       .Implementation = Implementation{}});
  for (const Type& type : types) {
    SCOPED_TRACE(type.ID);
    // Asserted rather than expected, since the next lines dereference the result.
    const Expected<json::Value> written = ToJson(type);
    ASSERT_TRUE(written.has_value());
    const Expected<Type> read = FromJson(*written);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, type);
  }
}

TEST(FromJson, FollowsGoDecoding) {
  // Each row gives a document and what ReadBack must return. The long s row splits its literal
  // after \xBF because the following e would otherwise be taken as another hex digit of the
  // escape. In the number row, 1e-400 underflows to 0, -0 keeps its sign, and 12345678901234567890
  // comes back as 12345678901234567000, the shortest digits of the nearest float64 filled up with
  // zeros.
  const struct {
    // In the error rows the name before the first dot is the innermost record and the rest is the
    // path from Type: a false "sql" in a column gives Column.storage.columns.sql. A fault in a
    // list item or a map entry stops at the member, so {"errors":{"a":1}} names Type.errors
    // without the key "a".
    std::string name, doc, want;
  } cases[] = {
      {"keys in any letter case", R"({"ID":"a","KIND":"simple","Base":"b","MODELNAME":"m"})",
       R"(ok {"id":"a","modelName":"m","kind":"simple","base":"b"})"},
      {"kelvin sign and long s fold to k and s", "{\"\xE2\x84\xAAind\":\"bool\",\"ba\xC5\xBF" "e\":\"x\"}",
       R"(ok {"id":"","kind":"bool","base":"x"})"},
      {"unknown members are ignored", R"({"id":"a","kind":"bool","extra":{"x":[1,2]},"idx":1})",
       R"(ok {"id":"a","kind":"bool"})"},
      {"the last of repeated members", R"({"kind":"a","Kind":"b"})", R"(ok {"id":"","kind":"b"})"},
      {"repeated maps add entries", R"({"errors":{"a":"x"},"errors":{"b":"y","a":"z"}})",
       R"(ok {"id":"","kind":"","errors":{"a":"z","b":"y"}})"},
      {"repeated records keep members",
       R"({"storage":{"strategy":"columns"},"storage":{"columns":[{"suffix":"a"}]}})",
       R"(ok {"id":"","kind":"","storage":{"strategy":"columns","columns":[{"suffix":"a","path":"","sql":""}]}})"},
      {"repeated lists are read over their items",
       R"({"fields":[{"name":"a","type":"x"},{"name":"c"}],"fields":[{"name":"b"}]})",
       R"(ok {"id":"","kind":"","fields":[{"name":"b","type":"x"}]})"},
      {"null keeps texts and empties lists, maps and records",
       R"({"id":"a","id":null,"fields":[{"name":"a"}],"fields":null,"storage":{"strategy":"s"},)"
       R"("storage":null,"errors":{"a":"b"},"errors":null})",
       R"(ok {"id":"a","kind":""})"},
      {"null items and entries",
       R"({"fields":[null,{"name":"a"}],"errors":{"a":null},"normalization":[null,"x"],)"
       R"("presentations":{"edit":null}})",
       R"(ok {"id":"","kind":"","fields":[{"name":"","type":""},{"name":"a","type":""}],)"
       R"("presentations":{"edit":{"component":"","valueProperty":""}},"errors":{"a":""},)"
       R"("normalization":["","x"]})"},
      {"numbers as float64",
       R"({"constraints":[{"value":1.50},{"value":1e-400},{"value":-0},{"value":12345678901234567890}]})",
       R"(ok {"id":"","kind":"","constraints":[{"kind":"","value":1.5,"messageKey":""},)"
       R"({"kind":"","value":0,"messageKey":""},{"kind":"","value":-0,"messageKey":""},)"
       R"({"kind":"","value":12345678901234567000,"messageKey":""}]})"},
      {"properties in Go's untyped view",
       R"({"presentations":{"edit":{"properties":{"b":1.50,"a":[1e3,{"z":1,"y":2,"z":3}]}}}})",
       R"(ok {"id":"","kind":"","presentations":{"edit":{"component":"","valueProperty":"",)"
       R"("properties":{"a":[1000,{"y":2,"z":3}],"b":1.5}}}})"},
      {"a document of null", "null", R"(ok {"id":"","kind":""})"},
      {"text for a text list item", R"({"normalization":[1]})",
       "err json: cannot unmarshal number into Go struct field Type.normalization of type string"},
      {"number for a text", R"({"id":1})",
       "err json: cannot unmarshal number into Go struct field Type.id of type string"},
      {"flag for a text", R"({"KIND":true})",
       "err json: cannot unmarshal bool into Go struct field Type.kind of type string"},
      {"object for a list", R"({"fields":{}})",
       "err json: cannot unmarshal object into Go struct field Type.fields of type "
       "[]typecontract.Field"},
      {"number for a list item", R"({"fields":[{"name":"a"},1]})",
       "err json: cannot unmarshal number into Go struct field Type.fields of type "
       "typecontract.Field"},
      {"number for a field member", R"({"fields":[{"name":1}]})",
       "err json: cannot unmarshal number into Go struct field Field.fields.name of type string"},
      {"text for a flag", R"({"fields":[{"required":"yes"}]})",
       "err json: cannot unmarshal string into Go struct field Field.fields.required of type "
       "bool"},
      {"text for a record", R"({"storage":"x"})",
       "err json: cannot unmarshal string into Go struct field Type.storage of type "
       "typecontract.Storage"},
      {"flag for a column member", R"({"storage":{"columns":[{"sql":false}]}})",
       "err json: cannot unmarshal bool into Go struct field Column.storage.columns.sql of type "
       "string"},
      {"array for a map", R"({"presentations":[]})",
       "err json: cannot unmarshal array into Go struct field Type.presentations of type "
       "map[string]typecontract.Presentation"},
      {"text for a map entry", R"({"presentations":{"edit":"x"}})",
       "err json: cannot unmarshal string into Go struct field Type.presentations of type "
       "typecontract.Presentation"},
      {"array for properties", R"({"presentations":{"edit":{"properties":[]}}})",
       "err json: cannot unmarshal array into Go struct field Presentation.presentations."
       "properties of type map[string]interface {}"},
      {"number for an error key", R"({"errors":{"a":1}})",
       "err json: cannot unmarshal number into Go struct field Type.errors of type string"},
      {"text for a number", R"({"constraints":[{"value":"1"}]})",
       "err json: cannot unmarshal string into Go struct field Constraint.constraints.value of "
       "type float64"},
      {"number out of range", R"({"constraints":[{"value":-1e400}]})",
       "err json: cannot unmarshal number -1e400 into Go struct field Constraint.constraints."
       "value of type float64"},
      {"property number out of range",
       R"({"presentations":{"edit":{"properties":{"a":[1,{"b":2e308}]}}}})",
       "err json: cannot unmarshal number 2e308 into Go struct field Presentation.presentations."
       "properties of type float64"},
      {"array for an implementation", R"({"implementation":[]})",
       "err json: cannot unmarshal array into Go struct field Type.implementation of type "
       "typecontract.Implementation"},
      {"the first fault in document order", R"({"kind":1,"id":2})",
       "err json: cannot unmarshal number into Go struct field Type.kind of type string"},
      {"a fault in a member met again", R"({"kind":1,"kind":"x"})",
       "err json: cannot unmarshal number into Go struct field Type.kind of type string"},
      {"a document that is not an object", "[]",
       "err json: cannot unmarshal array into Go value of type typecontract.Type"},
      {"a text document", R"("x")",
       "err json: cannot unmarshal string into Go value of type typecontract.Type"},
  };
  for (const auto& c : cases) {
    // The rows share one EXPECT_EQ, so the name is what tells in a failure which document went
    // wrong.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBack(c.doc), c.want);
  }
}

// The number at the very bottom is the one that fails, so the expected error proves that the walk
// went through all the levels and came back in order.
TEST(FromJson, DeeplyNestedPropertiesDoNotExhaustTheStack) {
  const int depth = 9000;
  // Builds "a":[[[...1e999...]]] with as many closing brackets as opening ones. 1e999 is beyond
  // float64, so the reader's range check ends the reading before NormalizeAny is called.
  const std::string doc = R"({"presentations":{"edit":{"properties":{"a":)" +
                          std::string(depth, '[') + "1e999" + std::string(depth, ']') + "}}}}";
  // The path stops at "properties": neither the key "a" nor any of the array levels is part of it.
  EXPECT_THAT(FromJson(Parsed(doc)),
              ErrorIs("json: cannot unmarshal number 1e999 into Go struct field "
                      "Presentation.presentations.properties of type float64"));
}

// ---- Go as the oracle ----------------------------------------------------------------------

// The documents of FollowsGoDecoding, decoded by Go into the same records and encoded again:
// Go's answer must be ours, byte for byte.
TEST(FromJsonOracle, GoDecodesTheSameRecords) {
  // The last four documents have no row in the table above, and Go alone says what is right. By
  // the reader's rules the two "presentations" keep both entries, "properties" and "Properties"
  // within one entry add up to {"a":null,"b":2}, and the two "implementation" members give one
  // record with both names. The empty "storage" there is present with an empty strategy. The
  // "options" document ends in the error for labelKey.
  const std::vector<std::string> docs = {
      R"({"ID":"a","KIND":"simple","Base":"b","MODELNAME":"m"})",
      "{\"\xE2\x84\xAAind\":\"bool\",\"ba\xC5\xBF" "e\":\"x\"}",
      R"({"id":"a","kind":"bool","extra":{"x":[1,2]},"idx":1})",
      R"({"kind":"a","Kind":"b"})",
      R"({"errors":{"a":"x"},"errors":{"b":"y","a":"z"}})",
      R"({"storage":{"strategy":"columns"},"storage":{"columns":[{"suffix":"a"}]}})",
      R"({"fields":[{"name":"a","type":"x"},{"name":"c"}],"fields":[{"name":"b"}]})",
      R"({"id":"a","id":null,"fields":[{"name":"a"}],"fields":null,"storage":{"strategy":"s"},)"
      R"("storage":null,"errors":{"a":"b"},"errors":null})",
      R"({"fields":[null,{"name":"a"}],"errors":{"a":null},"normalization":[null,"x"],)"
      R"("presentations":{"edit":null}})",
      R"({"constraints":[{"value":1.50},{"value":1e-400},{"value":-0},{"value":12345678901234567890}]})",
      R"({"presentations":{"edit":{"properties":{"b":1.50,"a":[1e3,{"z":1,"y":2,"z":3}]}}}})",
      "null",
      R"({"normalization":[1]})",
      R"({"id":1})",
      R"({"KIND":true})",
      R"({"fields":{}})",
      R"({"fields":[{"name":"a"},1]})",
      R"({"fields":[{"name":1}]})",
      R"({"fields":[{"required":"yes"}]})",
      R"({"storage":"x"})",
      R"({"storage":{"columns":[{"sql":false}]}})",
      R"({"presentations":[]})",
      R"({"presentations":{"edit":"x"}})",
      R"({"presentations":{"edit":{"properties":[]}}})",
      R"({"errors":{"a":1}})",
      R"({"constraints":[{"value":"1"}]})",
      R"({"constraints":[{"value":-1e400}]})",
      R"({"presentations":{"edit":{"properties":{"a":[1,{"b":2e308}]}}}})",
      R"({"implementation":[]})",
      R"({"kind":1,"id":2})",
      R"({"kind":1,"kind":"x"})",
      "[]",
      R"("x")",
      R"({"options":[{"value":null,"labelKey":2}],"Options":[{"value":"v"}]})",
      R"({"presentations":{"edit":{"component":"a"}},"presentations":{"display":{}}})",
      R"({"presentations":{"edit":{"properties":{"a":1},"Properties":{"b":2,"a":null}}}})",
      R"({"implementation":{"goName":"a"},"implementation":{"tsName":"b"},"storage":{}})",
  };
  // A Go program that cannot be built fails the test at the assertion below; it is not skipped.
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
      std::string(VORN_BINARY_DIR) + "/go-oracle", "typecontract_oracle");
  ASSERT_TRUE(binary.has_value()) << binary.error().message();
  const fs::path dir = fs::path(VORN_BINARY_DIR) / "go-oracle" / "decode";
  fs::create_directories(dir);
  // The first argument selects what the program does, and the file paths follow in the order of
  // docs.
  std::vector<std::string> args = {"decode"};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const fs::path path = dir / ("doc" + std::to_string(i) + ".json");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the program reads it. Binary mode keeps the bytes as they are on platforms that
    // translate newlines.
    std::ofstream(path, std::ios::binary) << docs[i];
    args.push_back(path.string());
  }
  const Expected<std::vector<std::string>> go = gosem::oracle::RunOracle(*binary, args);
  ASSERT_TRUE(go.has_value()) << go.error().message();
  // One answer per document is assumed when both are indexed together below, so a different count
  // has to stop the test here.
  ASSERT_EQ(go->size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i]);
    // The answers arrive escaped and are turned back into raw text first. Go's side has to use the
    // same "ok " and "err " prefixes as ReadBack, since the whole string is compared.
    EXPECT_EQ(ReadBack(docs[i]), gosem::oracle::Unescape((*go)[i]));
  }
}

}  // namespace
}  // namespace vorn::typecontract

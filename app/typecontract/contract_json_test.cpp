/*
 * Checks the writing side of the contract: the JSON text of each record, the rules for numbers and
 * text, the JSON of a whole registry and the fingerprint taken from it. The first tests compare
 * compact text with literals, passing successes and errors alike through Compact so that both fit
 * one string. The fingerprint tests change or reorder a registry and look at whether the digest
 * moves. The oracle tests write documents to files, let a Go program encode them again and require
 * the same bytes, and they also compare how constraint values are parsed. They share OracleBinary
 * and WriteCase, which work in the build directory.
 */
#include "app/typecontract/contract_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/body.h"
#include "app/typecontract/builtins.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/files.h"

namespace vorn::typecontract {
namespace {

namespace fs = std::filesystem;
using ::vorn::testing::ReadFile;

std::string Compact(const json::Value& value) { return json::WriteCompact(value); }

// Puts an error into the same string as a result. No JSON text starts with "error: ", so a table
// can hold wanted documents and wanted failures side by side and neither can pass for the other.
std::string Compact(const Expected<json::Value>& value) {
  if (!value) return "error: " + value.error().message();
  return json::WriteCompact(*value);
}

// Returns a default value after a failed parse so that the function can still return; the failure
// is already on record through EXPECT_TRUE.
json::Value Parsed(std::string_view text) {
  Expected<json::Value> value = json::Parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// Members differ in what an empty value does. A field's name and type, a constraint's value and
// message key, and an error's parameters are written even when empty, while label keys, false
// flags and search paths are left out.
TEST(ContractJson, RecordsLeaveOutEmptyOptionalMembers) {
  // Rows worth noting: storage without columns writes "columns":null and not [], and an
  // implementation that is present but empty writes {} inside a type, whereas an absent one writes
  // nothing. The fifth member of Error, "x.y" here, does not appear in the output at all.
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"field", Compact(ToJson(Field{})), R"({"name":"","type":""})"},
      {"full field", Compact(ToJson(Field{"a", "b", "c.d", "e.f", true, true})),
       R"({"name":"a","type":"b","labelKey":"c.d","helpKey":"e.f",)"
       R"("required":true,"nullable":true})"},
      {"option", Compact(ToJson(Option{})), R"({"value":"","labelKey":""})"},
      {"constraint", Compact(ToJson(Constraint{})), R"({"kind":"","value":0,"messageKey":""})"},
      {"full constraint", Compact(ToJson(Constraint{"less-or-equal", 2.5, "a", "b", "k"})),
       R"({"kind":"less-or-equal","value":2.5,"left":"a","right":"b","messageKey":"k"})"},
      {"presentation", Compact(ToJson(Presentation{})), R"({"component":"","valueProperty":""})"},
      {"presentation with properties",
       Compact(ToJson(Presentation{"c", "v", {{"z", json::Value(1)}, {"a", json::Value(true)}}})),
       R"({"component":"c","valueProperty":"v","properties":{"a":true,"z":1}})"},
      {"column", Compact(ToJson(Column{"s", "$", "JSONB", false})),
       R"({"suffix":"s","path":"$","sql":"JSONB"})"},
      {"nullable column", Compact(ToJson(Column{"s", "p", "TEXT", true})),
       R"({"suffix":"s","path":"p","sql":"TEXT","nullable":true})"},
      {"storage without columns", Compact(ToJson(Storage{.Strategy = "columns"})),
       R"({"strategy":"columns","columns":null})"},
      {"storage", Compact(ToJson(Storage{"jsonb", {{"d", "$", "JSONB"}}, {"a", "b.c"}})),
       R"({"strategy":"jsonb","columns":[{"suffix":"d","path":"$","sql":"JSONB"}],)"
       R"("searchPaths":["a","b.c"]})"},
      {"empty implementation", Compact(ToJson(Implementation{})), "{}"},
      {"implementation", Compact(ToJson(Implementation{"p", "N", "m", "T", "S", "fm", "F"})),
       R"({"goPackage":"p","goName":"N","tsModule":"m","tsName":"T","tsSchema":"S",)"
       R"("fieldModule":"fm","fieldName":"F"})"},
      {"minimal type", Compact(ToJson(Type{.ID = "a", .Kind = "bool"})),
       R"({"id":"a","kind":"bool"})"},
      {"type without storage", Compact(ToJson(Type{.ID = "a", .Kind = "object", .Fields = {}})),
       R"({"id":"a","kind":"object"})"},
      {"type with empty implementation",
       Compact(ToJson(Type{.ID = "a", .Kind = "implemented", .Implementation = Implementation{}})),
       R"({"id":"a","kind":"implemented","implementation":{}})"},
      {"error without parameters", Compact(ToJson(Error{"t", "", "incorrect", {}, "x.y"})),
       R"({"typeId":"t","path":"","code":"incorrect","parameters":{}})"},
      {"error with parameters",
       Compact(ToJson(Error{"t", "a.b", "min_value", {{"min", json::Value(1)}}, "x.y"})),
       R"({"typeId":"t","path":"a.b","code":"min_value","parameters":{"min":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Two orders meet in one text. Members of a record come in the record's own order, with "id" first
// and "normalization" last, while map entries are sorted by key.
TEST(ContractJson, TypeMembersFollowTheRecordOrder) {
  // The maps are given with the later key first, "edit/z" before "display" and "required" before
  // "incorrect", so that the expected text shows the sorting.
  const Type full{
      .ID = "shop.item",
      .ModelName = "item",
      .Kind = "implemented",
      .Base = "short_text",
      .Fields = {{.Name = "a", .Type = "bool"}},
      .ElementType = "e",
      .Options = {{"v", "k.v"}},
      .Constraints = {{.Kind = "required"}},
      .Presentations = {{"edit/z", {"c2", "v"}}, {"display", {"c1", "v"}}},
      .Errors = {{"required", "k.r"}, {"incorrect", "k.i"}},
      .Storage = Storage{.Strategy = "jsonb"},
      .Implementation = Implementation{.GoName = "Item"},
      .NativeValidation = "sku",
      .Normalization = {"trim-space", "upper-ascii"},
  };
  EXPECT_EQ(Compact(ToJson(full)),
            R"({"id":"shop.item","modelName":"item","kind":"implemented","base":"short_text",)"
            R"("fields":[{"name":"a","type":"bool"}],"elementType":"e",)"
            R"("options":[{"value":"v","labelKey":"k.v"}],)"
            R"("constraints":[{"kind":"required","value":0,"messageKey":""}],)"
            R"("presentations":{"display":{"component":"c1","valueProperty":"v"},)"
            R"("edit/z":{"component":"c2","valueProperty":"v"}},)"
            R"("errors":{"incorrect":"k.i","required":"k.r"},)"
            R"("storage":{"strategy":"jsonb","columns":null},"implementation":{"goName":"Item"},)"
            R"("nativeValidation":"sku","normalization":["trim-space","upper-ascii"]})");
}

// The number rows sit on both sides of the limits where the form changes: 1e20 is written out in
// digits and 1e21 with an exponent, 0.000001 in digits and 1e-7 with an exponent.
TEST(ContractJson, NumbersAndTextFollowTheEncodingRules) {
  // Value is written even when it is zero, so the row for -0.0 can show that the sign is kept.
  const auto constraint_value = [](double value) {
    return Compact(ToJson(Constraint{.Kind = "k", .Value = value}));
  };
  // Leaves the label key empty, so that the text under test is the one part of the output that
  // varies.
  const auto text = [](std::string s) { return Compact(ToJson(Option{std::move(s), ""})); };
  const struct {
    std::string got, want;
  } cases[] = {
      {constraint_value(100), R"({"kind":"k","value":100,"messageKey":""})"},
      {constraint_value(0.1), R"({"kind":"k","value":0.1,"messageKey":""})"},
      {constraint_value(-0.0), R"({"kind":"k","value":-0,"messageKey":""})"},
      {constraint_value(1e20), R"({"kind":"k","value":100000000000000000000,"messageKey":""})"},
      {constraint_value(1e21), R"({"kind":"k","value":1e+21,"messageKey":""})"},
      {constraint_value(1e-6), R"({"kind":"k","value":0.000001,"messageKey":""})"},
      {constraint_value(1e-7), R"({"kind":"k","value":1e-7,"messageKey":""})"},
      {constraint_value(123456789.125), R"({"kind":"k","value":123456789.125,"messageKey":""})"},
      {constraint_value(std::numeric_limits<double>::quiet_NaN()),
       "error: json: unsupported value: NaN"},
      {constraint_value(std::numeric_limits<double>::infinity()),
       "error: json: unsupported value: +Inf"},
      {text("a<b>&c"), R"({"value":"a\u003cb\u003e\u0026c","labelKey":""})"},
      {text("\xE2\x80\xA8\xE2\x80\xA9"), R"({"value":"\u2028\u2029","labelKey":""})"},
      {text("bad\xFF"), R"({"value":"bad\ufffd","labelKey":""})"},
      {text("q\"\\\n\t\x01"), R"({"value":"q\"\\\n\t\u0001","labelKey":""})"},
      {text("\xC3\xA9"), "{\"value\":\"\xC3\xA9\",\"labelKey\":\"\"}"},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the wanted text serves to identify them.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// An untyped value passes through float64 and sorted keys, as if Go had decoded and encoded it, so
// the original spelling of a number is not kept.
TEST(ContractJson, AnyValuesAreWrittenAsGoWritesDecodedValues) {
  // In the first row 1.50 becomes 1.5 and is then replaced by the later "b", 1e3 becomes 1000, and
  // the keys are sorted at both levels. The 20-digit integer exceeds what a float64 holds exactly,
  // so 17 digits remain and zeros fill the rest.
  const struct {
    std::string in, want;
  } cases[] = {
      {R"({"b":1.50,"a":[1e3,-0.0,{"d":1,"c":2}],"b":2})",
       R"({"a":[1000,-0,{"c":2,"d":1}],"b":2})"},
      {"12345678901234567890", "12345678901234567000"},
      {"1e-400", "0"},
      {R"("x")", R"("x")"},
      {"[true,null]", "[true,null]"},
      {"1e400", "error: json: number 1e400 out of range for float64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Expected<json::Value> got = NormalizeAny(Parsed(c.in));
    // For an error row the wanted text picks this branch, and what is compared is the error code.
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code(), ErrorCode::kOutOfRange);
    } else {
      EXPECT_EQ(Compact(got), c.want);
    }
  }
  // Written through a presentation, an out-of-range number keeps its literal text.
  Presentation p{"c", "v", {{"n", Parsed("1e400")}, {"o", Parsed(R"({"b":1.0,"a":1})")}}};
  // Normalizing works property by property: "n" cannot be normalized and stays as it was, while
  // "o" still gets its keys sorted and 1.0 shortened to 1. ToJson does not fail because of "n".
  EXPECT_EQ(Compact(ToJson(p)),
            R"({"component":"c","valueProperty":"v","properties":{"n":1e400,"o":{"a":1,"b":1}}})");
}

// The order is that of the raw bytes, without regard to language or letter case.
TEST(ContractJson, RegistryIsOneObjectKeyedInByteOrder) {
  Registry registry;
  EXPECT_EQ(ContractJson(registry).value_or("error"), "{}");
  // Added out of order on purpose. In the output "B" (0x42) comes before "a" (0x61), "a" before
  // the longer "a.b", and the accented letter last because its first byte is 0xC3.
  registry.Put(Type{.ID = "b", .Kind = "bool"});
  registry.Put(Type{.ID = "B", .Kind = "bool"});
  registry.Put(Type{.ID = "a.b", .Kind = "bool"});
  registry.Put(Type{.ID = "a", .Kind = "bool"});
  registry.Put(Type{.ID = "\xC3\xA9", .Kind = "bool"});
  EXPECT_EQ(ContractJson(registry).value_or("error"),
            R"({"B":{"id":"B","kind":"bool"},"a":{"id":"a","kind":"bool"},)"
            R"("a.b":{"id":"a.b","kind":"bool"},"b":{"id":"b","kind":"bool"},)"
            "\"\xC3\xA9\":{\"id\":\"\xC3\xA9\",\"kind\":\"bool\"}}");
}

TEST(RegistryFingerprint, OfTheEmptyRegistryIsTheDigestOfTwoBraces) {
  // A fixed digest, of the text {} that ContractJson gives for an empty registry. The other
  // fingerprint tests compare digests with each other and would not notice if the digest itself
  // were computed differently.
  EXPECT_EQ(Registry().Fingerprint(),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

// Each row makes one change to a fresh copy of the builtins. A member that the contract JSON left
// out would leave the fingerprint as it was and fail its row.
TEST(RegistryFingerprint, ChangesWithEveryMember) {
  using Change = std::function<void(Registry&)>;
  // Dereferences the result of Find without a check, so the ids used in the rows must exist among
  // the builtins.
  const auto type = [](Registry& r, const char* id) -> Type& { return *r.Find(id); };
  // The rows also rely on what the builtins contain: "money" needs two fields and a storage with a
  // column, "order_status" an option and "quantity" a constraint. A new contract member should get
  // a row of its own here, as nothing else makes this test cover it.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"id", [&](Registry& r) { type(r, "bool").ID = "bool2"; }},
      {"model name", [&](Registry& r) { type(r, "bool").ModelName = "flag"; }},
      {"kind", [&](Registry& r) { type(r, "date").Kind = "instant"; }},
      {"base", [&](Registry& r) { type(r, "email").Base = "id"; }},
      {"field name", [&](Registry& r) { type(r, "money").Fields[0].Name = "amount"; }},
      {"field type", [&](Registry& r) { type(r, "money").Fields[0].Type = "number"; }},
      {"field label key", [&](Registry& r) { type(r, "money").Fields[1].LabelKey = "x.y"; }},
      {"field help key", [&](Registry& r) { type(r, "money").Fields[1].HelpKey = "x.y"; }},
      {"field required", [&](Registry& r) { type(r, "money").Fields[1].Required = false; }},
      {"field nullable", [&](Registry& r) { type(r, "money").Fields[1].Nullable = true; }},
      {"field order",
       [&](Registry& r) {
         // Same fields, other order: a list is written as it stands, so swapping two items must
         // change the digest.
         auto& f = type(r, "money").Fields;
         std::swap(f[0], f[1]);
       }},
      {"element type", [&](Registry& r) { type(r, "json_value").ElementType = "x"; }},
      {"option value", [&](Registry& r) { type(r, "order_status").Options[0].Value = "open"; }},
      {"option label", [&](Registry& r) { type(r, "order_status").Options[0].LabelKey = "a.b"; }},
      {"option removed", [&](Registry& r) { type(r, "order_status").Options.pop_back(); }},
      {"constraint kind",
       [&](Registry& r) { type(r, "quantity").Constraints[0].Kind = "max-value"; }},
      {"constraint value", [&](Registry& r) { type(r, "quantity").Constraints[0].Value = 2; }},
      {"constraint left", [&](Registry& r) { type(r, "quantity").Constraints[0].Left = "l"; }},
      {"constraint right", [&](Registry& r) { type(r, "quantity").Constraints[0].Right = "r"; }},
      {"constraint message key",
       [&](Registry& r) { type(r, "quantity").Constraints[0].MessageKey = "core.x"; }},
      {"presentation component",
       [&](Registry& r) { type(r, "bool").Presentations["edit"].Component = "core.checkbox"; }},
      {"presentation value property",
       [&](Registry& r) { type(r, "bool").Presentations["edit"].ValueProperty = "checked"; }},
      {"presentation property",
       [&](Registry& r) {
         type(r, "password").Presentations["display"].Properties["format"] = "masked";
       }},
      {"presentation key",
       [&](Registry& r) {
         auto& p = type(r, "bool").Presentations;
         // Copied before the old key is erased. Adding an entry to a std::map leaves references to
         // the others valid, so reading p["edit"] in the same statement is fine.
         p["edit/compact"] = p["edit"];
         p.erase("edit");
       }},
      {"error key", [&](Registry& r) { type(r, "sku").Errors["incorrect"] = "shop.error.sku"; }},
      {"storage strategy", [&](Registry& r) { type(r, "money").Storage->Strategy = "jsonb"; }},
      {"column suffix",
       [&](Registry& r) { type(r, "money").Storage->Columns[0].Suffix = "cents"; }},
      {"column path", [&](Registry& r) { type(r, "money").Storage->Columns[0].Path = "$"; }},
      {"column sql", [&](Registry& r) { type(r, "money").Storage->Columns[0].SQL = "INTEGER"; }},
      {"column nullable",
       [&](Registry& r) { type(r, "money").Storage->Columns[0].Nullable = true; }},
      {"columns removed", [&](Registry& r) { type(r, "money").Storage->Columns.clear(); }},
      {"search paths", [&](Registry& r) { type(r, "money").Storage->SearchPaths = {"currency"}; }},
      {"storage removed", [&](Registry& r) { type(r, "money").Storage.reset(); }},
      {"implementation added",
       [&](Registry& r) { type(r, "sku").Implementation = Implementation{}; }},
      {"implementation member",
       [&](Registry& r) { type(r, "sku").Implementation = Implementation{.TSSchema = "Sku"}; }},
      {"native validation", [&](Registry& r) { type(r, "sku").NativeValidation = "id"; }},
      {"normalization",
       [&](Registry& r) { type(r, "sku").Normalization.push_back("upper-ascii"); }},
      {"type added", [&](Registry& r) { r.Put(Type{.ID = "extra", .Kind = "bool"}); }},
      {"type removed", [&](Registry& r) { r.types().erase("json_value"); }},
  };
  // Starts with the fingerprint of the unchanged builtins, so that a change without effect
  // collides with it.
  std::set<std::string> seen = {Builtins().Fingerprint()};
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Built anew for each row, because the changes work in place and would otherwise pile up.
    Registry registry = Builtins();
    change(registry);
    const std::string fingerprint = registry.Fingerprint();
    // 64 lowercase hex digits, the form of the fixed digest in the test of the empty registry.
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_TRUE(std::all_of(fingerprint.begin(), fingerprint.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    // The insert fails if the digest was seen before. That covers more than the message says: two
    // different changes that lead to the same digest fail as well.
    EXPECT_TRUE(seen.insert(fingerprint).second) << "fingerprint did not change";
  }
}

// The fingerprint stands for the content of a registry, so types or map entries that arrive in
// another order must give the same digest.
TEST(RegistryFingerprint, DoesNotDependOnTheOrderOfAdding) {
  const Registry builtins = Builtins();
  // A copy in a vector, which can be walked backwards and by index.
  std::vector<Type> types;
  for (const auto& [id, type] : builtins.types()) types.push_back(type);
  Registry reversed;
  for (auto it = types.rbegin(); it != types.rend(); ++it) reversed.Put(*it);
  Registry interleaved;
  // First the even positions, then the odd ones: five types would be added as 0, 2, 4, 1, 3, an
  // order that is neither forwards nor backwards.
  for (std::size_t i = 0; i < types.size(); i += 2) interleaved.Put(types[i]);
  for (std::size_t i = 1; i < types.size(); i += 2) interleaved.Put(types[i]);
  EXPECT_EQ(reversed.Fingerprint(), builtins.Fingerprint());
  EXPECT_EQ(interleaved.Fingerprint(), builtins.Fingerprint());
  // Map members written in another order give the same text as well.
  Registry a, b;
  Type x{.ID = "x", .Kind = "bool"};
  // Adds "b" first and "a" second. The clear further down matters, because the entries have to be
  // added afresh in the opposite order for the two registries to differ in this respect.
  x.Errors.emplace("b", "k.b");
  x.Errors.emplace("a", "k.a");
  a.Put(x);
  x.Errors.clear();
  x.Errors.emplace("a", "k.a");
  x.Errors.emplace("b", "k.b");
  b.Put(x);
  EXPECT_EQ(a.Fingerprint(), b.Fingerprint());
}

TEST(RegistryFingerprint, RaisesWithoutContractJson) {
  Registry registry = Builtins();
  // NaN serves as a value that a Constraint can hold and JSON cannot, so the registry has no
  // contract text.
  registry.Find("quantity")->Constraints[0].Value = std::numeric_limits<double>::quiet_NaN();
  // Shows first that ContractJson returns an error for this registry. Fingerprint returns a plain
  // string with no room for an error, and so raises instead.
  ASSERT_FALSE(ContractJson(registry).has_value());
  try {
    // The cast marks the result as dropped on purpose; the call is made for the exception alone.
    static_cast<void>(registry.Fingerprint());
    // Reached when the call returns normally. It records the failure without leaving the test.
    ADD_FAILURE() << "no failure raised";
  } catch (const Panic& p) {
    // The message is that of the writer, the same text that a single constraint with NaN gives in
    // the number test above.
    EXPECT_EQ(p.message(), "json: unsupported value: NaN");
  }
}

// ---- Go as the oracle ----------------------------------------------------------------------

std::string OracleBinary() {
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
      std::string(VORN_BINARY_DIR) + "/go-oracle", "typecontract_oracle");
  // An expectation and not an assertion, as the function returns a value. The empty string
  // returned after a failure is what the callers then assert on.
  EXPECT_TRUE(binary.has_value()) << binary.error().message();
  return binary.value_or("");
}

// The file holds the kind on its first line and the document after it, with no newline added at
// the end. The kind tells the Go program what the document is. Names must differ within a run,
// since a file of the same name is overwritten.
std::string WriteCase(const std::string& name, const std::string& kind, const std::string& doc) {
  const fs::path dir = fs::path(VORN_BINARY_DIR) / "go-oracle" / "cases";
  fs::create_directories(dir);
  const fs::path path = dir / (name + ".txt");
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // its path is returned.
  std::ofstream(path, std::ios::binary) << kind << "\n" << doc;
  return path.string();
}

// Documents whose every record goes through Go's encoder: if a key, its order or an omission
// rule differed from the contract records' tags, Go would write the document differently.
std::vector<std::pair<std::string, std::string>> OracleDocuments() {
  // Pairs of kind and document. A document that could not be written is entered as an empty
  // string, which the test refuses before it starts Go.
  std::vector<std::pair<std::string, std::string>> docs;
  Registry builtins = Builtins();
  // Has to stay first: the test compares the golden file with docs[0].
  docs.emplace_back("registry", ContractJson(builtins).value_or(""));

  Registry edge;
  // Collects values at the limits of the encoding rules: the smallest and the largest double,
  // negative zero, numbers next to the switch to exponents, and characters that need escaping. The
  // option text that begins with a zero byte is built with its length, 7, because a plain literal
  // would end at that byte. The nested properties have keys out of order and numbers such as 1e22,
  // so they must already be in Go's form when ContractJson writes them.
  edge.Put(Type{
      .ID = "shop.item",
      .ModelName = "Item <&> \xE2\x80\xA8",
      .Kind = "implemented",
      .Base = "short_text",
      .Fields = {{"a", "bool", "k.a", "k.h", true, true}, {"b", "number"}},
      .ElementType = "e",
      .Options = {{"", ""},
                  {"v", "k.v"},
                  {std::string("\0\b\f\x1f\x7f\xC2\x85", 7), "\xF0\x9F\x98\x80"}},
      .Constraints = {{"less-or-equal", 0, "a", "b", "k.c"},
                      {"max-value", 1e21, "", "", "k"},
                      {"min-value", -1e-7, "", "", "k"},
                      {"max-length", 0.000001, "", "", "k"},
                      {"min-length", 123456789012345678.0, "", "", "k"},
                      {"x", -0.0, "", "", ""},
                      {"y", 5e-324, "", "", ""},
                      {"z", 1.7976931348623157e308, "", "", ""}},
      .Presentations = {{"edit/wide",
                         {"c",
                          "v",
                          {{"nested", Parsed(R"({"z":[1,2.5,{"b":null,"a":"<x>"}],"a":false})")},
                           {"big", Parsed("1e22")},
                           {"small", Parsed("0.0000001")}}}},
                        {"display", {"d", "v"}}},
      .Errors = {{"required", "k.r"}, {"incorrect", "k.i"}},
      .Storage = Storage{.Strategy = "columns"},
      .Implementation = Implementation{.GoPackage = "example.com/shop", .TSName = "Item"},
      .NativeValidation = "sku",
      .Normalization = {"trim-space"},
  });
  // The counterpart of the type above: its storage has columns and search paths where the other
  // has neither, and its implementation is present but empty.
  edge.Put(Type{.ID = "bare",
                .Kind = "bool",
                .Storage = Storage{"jsonb", {{"d", "$", "JSONB", true}}, {"a", "b"}},
                .Implementation = Implementation{}});
  docs.emplace_back("registry", ContractJson(edge).value_or(""));

  json::Array errors;
  // The first error has no parameters and must still show "parameters":{}. Its last member is
  // named for what should happen to it: it must not reach the document.
  errors.push_back(ToJson(Error{"t", "", "incorrect", {}, "never.written"}));
  // The list parameter holds an object with "b" before "a", to check that parameters take the same
  // sorted form as presentation properties.
  errors.push_back(ToJson(Error{"t",
                                "a.b",
                                "min_value",
                                {{"min", json::Value(1)},
                                 {"actual", Parsed("0.5")},
                                 {"list", Parsed(R"(["x",{"b":1,"a":2}])")}},
                                "k"}));
  docs.emplace_back("errors", Compact(json::Value(std::move(errors))));
  return docs;
}

// Each document is decoded and encoded again by Go and must come back byte for byte. Since the
// input is our own text, any difference means that we wrote something other than Go would.
TEST(ContractJsonOracle, GoWritesTheSameText) {
  const std::string binary = OracleBinary();
  ASSERT_FALSE(binary.empty());
  const auto docs = OracleDocuments();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // An empty document stands for a failed write and is caught here, before it could be handed to
    // Go.
    ASSERT_FALSE(docs[i].second.empty());
    files.push_back(WriteCase("doc" + std::to_string(i), docs[i].first, docs[i].second));
  }
  // Added after the generated documents, so answers 0 to docs.size()-1 belong to docs and the last
  // one, go->back(), to this file.
  files.push_back(
      WriteCase("golden", "registry",
                ReadFile(fs::path(VORN_SOURCE_DIR) / "testdata/builtins.contract.json")));
  std::vector<std::string> args = {"remarshal"};
  args.insert(args.end(), files.begin(), files.end());
  const Expected<std::vector<std::string>> go = gosem::oracle::RunOracle(binary, args);
  ASSERT_TRUE(go.has_value()) << go.error().message();
  // The loop and the use of back() below rely on one answer per file, in the order of the
  // arguments.
  ASSERT_EQ(go->size(), files.size());
  // Runs over docs and not over files, which leaves out the golden file; that one is compared
  // separately below.
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(gosem::oracle::Unescape((*go)[i]), docs[i].second);
  }
  // The reviewed file, compacted by Go, is byte for byte the text the fingerprint digests.
  EXPECT_EQ(gosem::oracle::Unescape(go->back()), docs[0].second);
}

// Runs each line of the table through ParseBody and compares the outcome with Go's, numbers and
// error messages alike.
TEST(ContractJsonOracle, ConstraintValuesReadAsGoReadsThem) {
  const std::string binary = OracleBinary();
  ASSERT_FALSE(binary.empty());
  const std::string table = std::string(VORN_SOURCE_DIR) + "/testdata/float_cases.txt";
  // The program gets the whole table in one call and answers with one line per row, so the rows
  // here must be read in the same order.
  const Expected<std::vector<std::string>> go = gosem::oracle::RunOracle(binary, {"floats", table});
  ASSERT_TRUE(go.has_value()) << go.error().message();
  std::ifstream in(table, std::ios::binary);
  std::size_t row = 0;
  for (std::string line; std::getline(in, line); ++row) {
    // Lines are stored escaped, so a value may contain characters that would otherwise break the
    // table into wrong rows.
    const std::string text = gosem::oracle::Unescape(line);
    SCOPED_TRACE("value \"" + text + "\"");
    // Guards the access to (*go)[row] at the end of the loop in case Go gave fewer answers than
    // the table has lines.
    ASSERT_LT(row, go->size());
    Type type{.ID = "t", .Kind = "simple", .Base = "number"};
    // The value stands on lines of its own between <<END and END, and not within the command line.
    // The type is made anew for each row, so constraints do not add up.
    const Status parsed =
        ParseBody(Context::Background(), type,
                  "constraint:add --kind min-value --value=<<END\n" + text + "\nEND");
    std::string ours;
    if (parsed) {
      ASSERT_EQ(type.Constraints.size(), 1u);
      // Precision -1 asks for the fewest digits that read back as the same double, so two values
      // that differ in the last bit give different text.
      ours = "ok " + gosem::FormatFloat(type.Constraints[0].Value, 'g', -1, 64);
    } else {
      ours = "err " + parsed.error().message();
    }
    EXPECT_EQ(ours, gosem::oracle::Unescape((*go)[row]));
  }
  // The other half of the count check: it fails if Go gave more answers than there were lines, and
  // also if the table could not be opened here and no row was compared.
  EXPECT_EQ(row, go->size());
}

}  // namespace
}  // namespace vorn::typecontract

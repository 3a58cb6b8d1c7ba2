// The catalogue source reader and the model type import, through ParsePortableCatalogue and
// ImportModel: each row compares the whole catalogue JSON with the default catalogue's JSON
// changed by the row's patch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Text that does not parse is recorded as a nonfatal failure that prints the text, and the caller
// gets a default Value. EXPECT is used because ASSERT returns without a value and so cannot stand
// in a function that returns one.
json::Value Json(std::string_view text) {
  Expected<json::Value> value = json::Unmarshal(text);
  EXPECT_THAT(value, IsOk()) << text;
  // The result is tested again here because EXPECT_THAT lets the function go on after a failure,
  // and the Expected may be dereferenced only when it holds a value.
  return value ? std::move(*value) : json::Value();
}

// The catalogue's JSON with its members sorted and without its id.
json::Value Comparable(json::Value value) {
  // The id is blanked because a patch cannot state it: it follows from the catalogue's content, so
  // a row that adds a type would otherwise differ in its id too. ExpectStamp checks the id on its
  // own.
  value.Set("contractSetId", json::Value(""));
  // Sorting lets a patch list its members in any convenient order. The first operations row, for
  // example, writes shop.list before core.list. Both sides of a comparison have to go through this
  // function, or the order alone could make them differ.
  value.SortKeysDeep();
  return value;
}

// Overload for a catalogue still in its C++ form: it converts with ToJson and hands the result to
// the overload above. When the conversion fails, the failure is recorded and a default Value comes
// back.
json::Value Comparable(const PortableCatalogue& catalogue) {
  Expected<json::Value> value = ToJson(catalogue);
  EXPECT_THAT(value, IsOk());
  return value ? Comparable(std::move(*value)) : json::Value();
}

// `base` changed by `patch`: an object member of the patch whose base member is an object sets
// the entries it names (types, operations, messages, ...); every other member replaces the
// base's.
json::Value Patched(const PortableCatalogue& base, std::string_view patch) {
  // The merge goes exactly one level deep. With
  // {"catalogs":["core","shop"],"types":{"shop.code":{...}}} the catalogs array is replaced as a
  // whole, while types keeps its entries and gains or replaces shop.code. An entry is not merged
  // with the one it replaces, so a patch has to spell it out in full, as the core.page.current row
  // does with its override flag, parameters and locales. The patch "{}" yields the base itself,
  // and a patch has no way to remove an entry.
  Expected<json::Value> value = ToJson(base);
  EXPECT_THAT(value, IsOk());
  // Without a converted base there is nothing to patch. The failure is already recorded, so an
  // empty Value is enough to let the row finish.
  if (!value) return {};
  // The parsed patch needs a named variable: the loop below walks members through a pointer into
  // it, and a temporary could be gone before the first iteration.
  const json::Value changes = Json(patch);
  for (const json::Member& change : *changes.IfObject()) {
    json::Value* member = value->Find(change.key);
    // Replacement as a whole covers three situations: the base lacks the member, the base member
    // is no object (catalogs and languages are arrays), or the patch gives something other than an
    // object.
    if (member == nullptr || !member->is_object() || !change.value.is_object()) {
      value->Set(change.key, change.value);
      continue;
    }
    // Set works on the member inside `value`, reached through the pointer from Find, so the base
    // catalogue passed in stays untouched and can serve the next row.
    for (const json::Member& entry : *change.value.IfObject()) member->Set(entry.key, entry.value);
  }
  // Normalized in the same way as the catalogue it will be compared with.
  return Comparable(std::move(*value));
}

// Where two catalogue JSON values differ, one line per top-level member or map entry: its
// path, then both values in compact JSON; empty when they are equal.
std::string Differences(const json::Value& got, const json::Value& want) {
  // The text gathers here while the two lambdas below do the work. For a type that was expected
  // but not built, it reads "types/shop.code:", then "got  (absent)", then "want" with the JSON of
  // the type.
  std::string out;
  // A null pointer stands for a member that is not there. Printing it as "(absent)" keeps it apart
  // from a member whose value is JSON null, such as the sample in the row with
  // --sample-value=null.
  const auto text = [](const json::Value* value) {
    return value == nullptr ? std::string("(absent)") : json::Write(*value, {});
  };
  // Handles one top-level member. It appends to `out` through the reference capture, and either
  // pointer may be null when its side lacks the member.
  const auto compare = [&](const std::string& path, const json::Value* a, const json::Value* b) {
    // Equal values leave no trace, which is what makes an empty result mean equality. The null
    // tests come first because the comparison dereferences both pointers.
    if (a != nullptr && b != nullptr && *a == *b) return;
    // Two objects are compared entry by entry, so one wrong type does not print the whole types
    // map. The descent stops there: a difference deeper inside an entry prints the complete entry
    // on both sides.
    if (a != nullptr && b != nullptr && a->is_object() && b->is_object()) {
      // The union of both key sets finds entries that exist on one side alone, and a key that both
      // sides have is still visited once. The set also gives the report a sorted, stable order.
      std::set<std::string> keys;
      for (const json::Member& m : *a->IfObject()) keys.insert(m.key);
      for (const json::Member& m : *b->IfObject()) keys.insert(m.key);
      for (const std::string& key : keys) {
        const json::Value* x = a->Find(key);
        const json::Value* y = b->Find(key);
        // A key from the union is present on at least one side, so one null pointer already means
        // a difference. The comparison of values runs when both exist.
        if (x == nullptr || y == nullptr || !(*x == *y)) {
          out += fmt::format("{}/{}:\n  got  {}\n  want {}\n", path, key, text(x), text(y));
        }
      }
      // The entries have been reported by now; falling through would print the two complete
      // objects as well.
      return;
    }
    // Reached when a side is absent or when the two are not both objects, for instance with two
    // different catalogs arrays. Both values are then printed whole.
    out += fmt::format("{}:\n  got  {}\n  want {}\n", path, text(a), text(b));
  };
  // Same union as for the entries, now over the top-level members, so a member that one catalogue
  // lacks is compared against a null pointer instead of being skipped.
  std::set<std::string> keys;
  for (const json::Member& m : *got.IfObject()) keys.insert(m.key);
  for (const json::Member& m : *want.IfObject()) keys.insert(m.key);
  for (const std::string& key : keys) compare(key, got.Find(key), want.Find(key));
  return out;
}

// A failed parse or import hands back no id; a successful one the id of what it hands back.
void ExpectStamp(const PortableCatalogue& catalogue, bool ok) {
  // `ok` is the outcome the row expects. A failing row still gets a partly built catalogue back,
  // and the empty id marks it as one that was not completed.
  if (!ok) {
    EXPECT_EQ(catalogue.ContractSetID, "");
    return;
  }
  // The expected id is computed from the very catalogue that was handed back. No row has to carry
  // an id, and an id stamped before a later change that the id covers would not match here.
  const Expected<std::string> id = PortableContractSetID(catalogue);
  // ASSERT guards the dereference in the next line. It leaves this helper and not the calling
  // test, so the remaining rows of a table still run.
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(catalogue.ContractSetID, *id);
}

// Sets the name and the type and leaves the rest at its defaults. Rows that need Required,
// Nullable, Relation or the label and help keys write the ValueField out themselves, as the sku
// and product fields do.
gentypes::ValueField Member(std::string name, std::string type) {
  return {.Name = std::move(name), .Type = std::move(type)};
}

// Field types are given by name, so an object may refer to a type that comes later in the model,
// or back to one that refers to it. With an empty field list the imported type has no "fields"
// member in the expected JSON, as for query and tick.
TypeDescription Object(std::string name, std::vector<gentypes::ValueField> fields) {
  return {.Name = std::move(name), .Kind = "object", .Fields = std::move(fields)};
}

// The element type is a name as well and is resolved during the import: order_lines may stand
// before order_line in the model.
TypeDescription List(std::string name, std::string element) {
  return {.Name = std::move(name), .Kind = "list", .ElementType = std::move(element)};
}

// A description with a name and a kind and nothing the import could turn into a catalogue type.
// Reached from a method, it fails with "needs an explicit portable representation"; behind an
// implemented type, with "has no implemented model contract".
TypeDescription Builtin(std::string name) { return {.Name = std::move(name), .Kind = "builtin"}; }

// A model type that brings its own catalogue type. When the contract's ID differs from the model
// name, the import adds two types: sku_code with the contract shop.sku yields shop.sku itself and
// a simple type sku_code whose base is shop.sku. When both names are equal, as with shop.code, a
// single type is added and it carries no modelName.
TypeDescription Contracted(std::string name, typecontract::Type contract) {
  auto extension = std::make_shared<gentypes::TypeExtension>();
  extension->Contract = std::make_shared<typecontract::Type>(std::move(contract));
  // Has to stay ahead of the return statement, which moves `name` away. No expected JSON contains
  // this Go name, because the contract rows take their content from the contract.
  extension->GoName = "Go" + name;
  return {.Name = std::move(name), .Kind = "extension", .Implementation = std::move(extension)};
}

// A model type with bindings and no contract. The import copies the bindings into the catalogue
// type of kind "implemented" whose ModelName is this name; it adds no type called `name` of its
// own in the rows that use it.
TypeDescription Bound(std::string name) {
  auto extension = std::make_shared<gentypes::TypeExtension>();
  extension->GoPackage = "example.com/money";
  extension->GoName = "Money";
  extension->TSModule = "@shop/money";
  extension->TSName = "Money";
  extension->FieldName = "MoneyField";
  // Set although the expected implementation holds just the package, the four names and the module
  // around it: goPackage, goName, tsModule, tsName and fieldName. An initial value that leaked
  // into the catalogue would show up as a difference.
  extension->Initial = "0";
  return {.Name = std::move(name), .Kind = "extension", .Implementation = std::move(extension)};
}

// The files a catalogue source may include.
Expected<std::string> ReadFixed(std::string_view path) {
  // Built on the first call and kept for later ones. The transparent comparator std::less<> lets
  // find take the string_view directly, without building a std::string for the lookup.
  static const std::map<std::string, std::string, std::less<>> kFiles = {
      {"herd/services/shop.vorn",
       "catalog:define --id=shop --body=\"permission:define --name=read\"\n"},
  };
  const auto found = kFiles.find(path);
  // A path outside the map is the reader's own failure. The row for none.vorn expects
  // "herd/services/none.vorn: no file herd/services/none.vorn", so the leading path is put in
  // front by the code that calls the reader.
  if (found == kFiles.end()) return FailInvalid("no file {}", path);
  return found->second;
}

// A catalog:define of the catalog shop holding `body`.
std::string Shop(std::string_view body) {
  // The heredoc lets a body hold quotes and several commands without escaping. Heredocs inside a
  // body therefore use other end marks (F and E in the rows), since a line EOF would end the outer
  // one early. The id given here is the prefix for unqualified names: --name=read becomes
  // shop.read, while core.list and shop.limit already have a prefix and keep it.
  return fmt::format("catalog:define --id=shop --body=<<EOF\n{}\nEOF\n", body);
}

// A fragment without the outer braces. Rows wrap it with fmt::format("{{{}}}", ...), where the
// doubled braces print as single ones, giving {"catalogs":["core","shop"]}. It is the patch of
// many failing rows because the catalog is listed before its body runs, so it stays even when the
// first command in the body fails.
constexpr std::string_view kShopCatalogs = R"("catalogs":["core","shop"])";

// Besides the outcome, the rows pin how far a failing parse gets, since declarations made before
// the failure stay in the catalogue. In the three-catalog row, a.read and b.read are declared,
// then c declares a.read again: the error names a.read, and the result still lists core, a, b and
// c with both permissions.
TEST(ParsePortableCatalogue, BuildsTheCatalogueOfASource) {
  // The rows fill this aggregate by position, so the order of the fields matters and a new field
  // belongs at the end with a default. Rows that stop early leave the model empty and the
  // expansion on.
  struct Case {
    // Shown by SCOPED_TRACE with a failure, so it should tell the row apart from its neighbours.
    std::string name;
    // Command text exactly as the parser gets it, often built by Shop.
    std::string source;
    std::string patch;  // the JSON members that differ from the default catalogue
    std::string error;  // empty: succeeds
    // An empty model also switches off the lookup for implemented types. The row with types of
    // every kind succeeds with shop.money and no model, whereas a model holding nothing but
    // short_text makes the same kind of type fail with "unknown model type money".
    std::vector<TypeDescription> model;
    // Turns on the step that handles contracts:include and condition:define. With false, both are
    // ordinary unknown commands and fail as "unavailable in this subterminal".
    bool expand = true;
  };
  // Ends in a newline so that the next command can be appended directly. It is a std::string
  // because the rows join it to string literals with +, which two literals do not support.
  const std::string read_permission = "permission:define --name=read\n";
  // Duplicates are judged by the qualified name: inside shop, --name=limit and --name=shop.limit
  // both mean shop.limit, so the second fails and the first value 5 stays. Some checks run after
  // the declaration is stored, which is why the secret value shop.pin and the implemented type
  // shop.money appear in the patches of their failing rows. Aliases are resolved after the
  // destinations: shop.list may precede its target shop.orders in the source, and it then takes
  // over the target's view, access, parameters and defaults but keeps its own path.
  const Case cases[] = {
      {"empty source", "", "{}"},
      {"blank lines and comments", "\n# nothing yet\n\n", "{}"},
      {"a destination, a permission and operations",
       Shop("destination:define --name=home --view=home\n" + read_permission +
            "operation:define --name=list --kind=read --result=short_text "
            "--authorization=shop.read\n"
            "operation:define --name=core.list --kind=read --result=short_text "
            "--authorization=shop.read"),
       R"({"catalogs":["core","shop"],
           "destinations":{"shop.home":{"access":"authenticated","view":"home","parameters":[],
                                        "defaults":{}}},
           "permissions":{"shop.read":[]},
           "operations":{
             "shop.list":{"sample":"","hasSample":false,"kind":"read","input":[],
                          "result":"short_text","authorization":"shop.read","idempotency":false},
             "core.list":{"sample":"","hasSample":false,"kind":"read","input":[],
                          "result":"short_text","authorization":"shop.read","idempotency":false}}})"},
      {"two core catalogs", "catalog:define --id=core\ncatalog:define --id=core", "{}"},
      {"two shop catalogs", "catalog:define --id=shop\ncatalog:define --id=shop",
       fmt::format("{{{}}}", kShopCatalogs), "duplicate catalog shop"},
      {"a catalog without an id", "catalog:define --body=\"permission:define --name=read\"", "{}",
       "catalog id required"},
      {"a failure in the third catalog",
       "catalog:define --id=a --body=\"permission:define --name=read\"\n"
       "catalog:define --id=b --body=\"permission:define --name=read\"\n"
       "catalog:define --id=c --body=\"permission:define --name=a.read\"\n",
       R"({"catalogs":["core","a","b","c"],"permissions":{"a.read":[],"b.read":[]}})",
       "duplicate permission a.read"},
      {"an unknown body command", Shop("widget:add --name=x"), fmt::format("{{{}}}", kShopCatalogs),
       "command widget:add is unavailable in this subterminal"},
      {"an unknown top-level command", "view:add --id=v", "{}",
       "command view:add is unavailable in this subterminal"},

      // model values
      {"a model value",
       Shop("value:define --name=limit --type=integer --body=\"literal --value=5\""),
       R"({"catalogs":["core","shop"],"values":{"shop.limit":{"type":"integer","value":5}}})"},
      {"a model value without a type",
       Shop("value:define --name=limit --body=\"literal --value=5\""),
       fmt::format("{{{}}}", kShopCatalogs), "model value requires name and type"},
      {"a model value without a name", Shop("value:define --type=integer"),
       fmt::format("{{{}}}", kShopCatalogs), "model value requires name and type"},
      {"a model value named with a leading digit",
       Shop("value:define --name=1limit --type=integer --body=\"literal --value=5\""),
       fmt::format("{{{}}}", kShopCatalogs), "model value requires name and type"},
      {"a repeated model value",
       Shop("value:define --name=limit --type=integer --body=\"literal --value=5\"\n"
            "value:define --name=shop.limit --type=integer --body=\"literal --value=6\""),
       R"({"catalogs":["core","shop"],"values":{"shop.limit":{"type":"integer","value":5}}})",
       "duplicate model value shop.limit"},
      {"a model value without a body", Shop("value:define --name=limit --type=integer"),
       fmt::format("{{{}}}", kShopCatalogs),
       "model value shop.limit: expected one value initializer"},
      {"a model value of a secret type",
       Shop("value:define --name=pin --type=password --body=\"literal --value=x\""),
       R"({"catalogs":["core","shop"],"values":{"shop.pin":{"type":"password","value":"x"}}})",
       "secret model value shop.pin cannot be published"},

      // types and storage
      {"types of every kind",
       Shop("type:simple:add --name=code --base=integer "
            "--body=\"constraint:add --kind=max-value --value=8 "
            "--message-key=core.validation.max_value\"\n"
            "type:enum:add --name=size --values=\"add --value=s --label-key=core.action.add\"\n"
            "type:object:add --name=address --fields=<<F\n"
            "add --name=street --type=short_text --required\nadd --name=code --type=shop.code\nF\n"
            "type:list:add --name=addresses --element-type=shop.address\n"
            "type:implemented:add --name=money --model-type=money --base=number "
            "--go-package=example.com/money --go-name=Money\n"
            "storage:define --type=address --strategy=jsonb --search-paths=street,,code "
            "--columns=\"column:add --suffix=address --from=$ --sql=JSONB --nullable\""),
       R"({"catalogs":["core","shop"],"types":{
           "shop.code":{"id":"shop.code","kind":"simple","base":"integer",
                        "constraints":[{"kind":"max-value","value":8,
                                        "messageKey":"core.validation.max_value"}]},
           "shop.size":{"id":"shop.size","kind":"enum",
                        "options":[{"value":"s","labelKey":"core.action.add"}],
                        "errors":{"invalid_option":""}},
           "shop.address":{"id":"shop.address","kind":"object",
                           "fields":[{"name":"street","type":"short_text","required":true},
                                     {"name":"code","type":"shop.code"}],
                           "storage":{"strategy":"jsonb",
                                      "columns":[{"suffix":"address","path":"$",
                                                  "sql":"JSONB","nullable":true}],
                                      "searchPaths":["street","","code"]}},
           "shop.addresses":{"id":"shop.addresses","kind":"list","elementType":"shop.address"},
           "shop.money":{"id":"shop.money","modelName":"money","kind":"implemented",
                         "base":"number","implementation":{"goPackage":"example.com/money",
                                                           "goName":"Money"}}}})"},
      {"an enum with its invalid-option message",
       Shop("type:enum:add --name=size --invalid-message-key=core.action.add "
            "--values=\"add --value=s --label-key=core.action.add\""),
       R"({"catalogs":["core","shop"],"types":{
           "shop.size":{"id":"shop.size","kind":"enum",
                        "options":[{"value":"s","labelKey":"core.action.add"}],
                        "errors":{"invalid_option":"core.action.add"}}}})"},
      {"a type into the core namespace",
       Shop("type:simple:add --name=core.choice-values --base=bool"),
       fmt::format("{{{}}}", kShopCatalogs), "duplicate type core.choice-values"},
      {"a repeated type",
       Shop("type:simple:add --name=code --base=short_text\ntype:list:add --name=code"),
       R"({"catalogs":["core","shop"],
           "types":{"shop.code":{"id":"shop.code","kind":"simple","base":"short_text"}}})",
       "duplicate type shop.code"},
      {"a bad object field", Shop("type:object:add --name=a --fields=\"add --name=Name\""),
       fmt::format("{{{}}}", kShopCatalogs), R"(invalid or duplicate field "Name")"},
      {"a bad type body",
       Shop("type:simple:add --name=a --base=bool --body=\"constraint:add --kind=max-length\""),
       fmt::format("{{{}}}", kShopCatalogs), "constraint max-length requires --value"},
      {"storage of an unknown type", Shop("storage:define --type=nope --strategy=jsonb"),
       fmt::format("{{{}}}", kShopCatalogs), "storage references unknown type shop.nope"},
      {"an implemented type without a model type in the model",
       Shop("type:implemented:add --name=money --model-type=money --base=number"),
       R"({"catalogs":["core","shop"],"types":{
           "shop.money":{"id":"shop.money","modelName":"money","kind":"implemented",
                         "base":"number","implementation":{}}}})",
       "type shop.money: unknown model type money",
       {Builtin("short_text")}},

      // operations and permissions
      {"a sample given as null",
       Shop(read_permission +
            "operation:define --name=find --kind=read --result=json_value "
            "--authorization=shop.read --sample-value=null --idempotency=required "
            "--input=\"add --name=id --type=short_text --required\""),
       R"({"catalogs":["core","shop"],"permissions":{"shop.read":[]},
           "operations":{"shop.find":{"sample":null,"hasSample":true,"kind":"read",
                                      "input":[{"name":"id","type":"short_text","required":true}],
                                      "result":"json_value","authorization":"shop.read",
                                      "idempotency":true}}})"},
      {"a repeated operation",
       Shop(read_permission +
            "operation:define --name=list --kind=read --result=bool --authorization=shop.read\n"
            "operation:define --name=shop.list --kind=write"),
       R"({"catalogs":["core","shop"],"permissions":{"shop.read":[]},
           "operations":{"shop.list":{"sample":"","hasSample":false,"kind":"read","input":[],
                                      "result":"bool","authorization":"shop.read",
                                      "idempotency":false}}})",
       "duplicate operation shop.list"},
      {"a permission with input",
       Shop("permission:define --name=edit --input=\"add --name=id --type=short_text\""),
       R"({"catalogs":["core","shop"],
           "permissions":{"shop.edit":[{"name":"id","type":"short_text"}]}})"},
      {"a repeated permission with bad input",
       Shop(read_permission + "permission:define --name=read --input=\"add --name=A\""),
       R"({"catalogs":["core","shop"],"permissions":{"shop.read":[]}})",
       R"(invalid or duplicate field "A")"},
      {"a repeated permission", Shop(read_permission + read_permission),
       R"({"catalogs":["core","shop"],"permissions":{"shop.read":[]}})",
       "duplicate permission shop.read"},

      // destinations and aliases
      {"a published destination with defaults",
       Shop("destination:define --name=orders --view=orders --path=/orders --access=public "
            "--parameters=\"add --name=page --type=integer\" --identity=page "
            "--defaults=\"value --name=page --value=2\" --title-key=core.action.add"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.orders":{"access":"public","titleKey":"core.action.add","view":"orders",
                          "parameters":[{"name":"page","type":"integer"}],
                          "defaults":{"page":2},"identity":"page","path":"/orders"}}})"},
      {"a search destination without access",
       Shop("destination:define --name=find --view=find --path=/search"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.find":{"access":"authenticated","view":"find","parameters":[],"defaults":{},
                        "path":"/search"}}})"},
      {"an ordinary path without access",
       Shop("destination:define --name=orders --view=orders --path=/orders"),
       fmt::format("{{{}}}", kShopCatalogs), R"(route "/orders" requires explicit access)"},
      {"a default bound to state",
       Shop("destination:define --name=home --view=home --parameters=\"add --name=page "
            "--type=integer\" "
            "--defaults=\"bind --name=page --from=state.page\""),
       fmt::format("{{{}}}", kShopCatalogs), "destination defaults must be literals"},
      {"a default given as a value tree",
       Shop("destination:define --name=home --view=home --parameters=\"add --name=page "
            "--type=integer\" "
            "--defaults=\"field --name=page --initial='literal --value=2'\""),
       fmt::format("{{{}}}", kShopCatalogs), "destination defaults must be literals"},
      {"a repeated destination",
       Shop("destination:define --name=home --view=home\ndestination:define --name=home --view=x"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.home":{"access":"authenticated","view":"home","parameters":[],"defaults":{}}}})",
       "duplicate destination shop.home"},
      {"an alias",
       Shop("destination:alias --name=list --target=orders --path=/list\n"
            "destination:define --name=orders --view=orders --path=/orders --access=public"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.orders":{"access":"public","view":"orders","parameters":[],"defaults":{},
                          "path":"/orders"},
           "shop.list":{"aliasOf":"shop.orders","access":"public","view":"orders",
                        "parameters":[],"defaults":{},"path":"/list"}}})"},
      {"an alias of an alias",
       Shop("destination:define --name=orders --view=orders --path=/orders --access=public\n"
            "destination:alias --name=a --target=orders --path=/a\n"
            "destination:alias --name=b --target=a --path=/b"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.orders":{"access":"public","view":"orders","parameters":[],"defaults":{},
                          "path":"/orders"},
           "shop.a":{"aliasOf":"shop.orders","access":"public","view":"orders",
                     "parameters":[],"defaults":{},"path":"/a"}}})",
       "alias shop.b must target a primary destination"},
      {"an alias of a destination without a path",
       Shop(
           "destination:define --name=a --view=a\ndestination:alias --name=b --target=a --path=/b"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.a":{"access":"authenticated","view":"a","parameters":[],"defaults":{}}}})",
       "alias shop.b references unknown primary destination shop.a"},
      {"an alias named like a destination",
       Shop(
           "destination:define --name=a --view=a\ndestination:alias --name=a --target=x --path=/b"),
       R"({"catalogs":["core","shop"],"destinations":{
           "shop.a":{"access":"authenticated","view":"a","parameters":[],"defaults":{}}}})",
       "duplicate destination shop.a"},
      {"a repeated alias",
       Shop("destination:alias --name=a --target=x --path=/a\n"
            "destination:alias --name=shop.a --target=y --path=/b"),
       fmt::format("{{{}}}", kShopCatalogs), "duplicate destination alias shop.a"},
      {"an alias without a path", Shop("destination:alias --name=a --target=x"),
       fmt::format("{{{}}}", kShopCatalogs), "destination alias requires name, target and path"},

      // transports and components
      {"a transport provider",
       Shop("transport:define --name=files --kind=upload --web-module=@shop/files "
            "--web-name=upload --mock-module=@shop/mock --mock-name=upload "
            "--messages=\"message:use --key=core.action.add\""),
       R"({"catalogs":["core","shop"],"transports":{
           "shop.files":{"kind":"upload","webModule":"@shop/files","webName":"upload",
                         "mockModule":"@shop/mock","mockName":"upload",
                         "messages":["core.action.add"]}}})"},
      {"a transport provider of another kind",
       Shop("transport:define --name=files --kind=ftp --web-module=w --web-name=upload "
            "--mock-module=m --mock-name=upload"),
       fmt::format("{{{}}}", kShopCatalogs), "invalid live/mock transport provider shop.files"},
      {"a transport provider named with a leading digit",
       Shop("transport:define --name=1files --kind=upload"), fmt::format("{{{}}}", kShopCatalogs),
       "invalid transport provider name"},
      {"a component",
       Shop("component:define --name=picker --value-type=short_text --web-module=@shop/picker "
            "--web-name=Picker --properties=\" a,,b,\" --inputs=\"input:add --name=size "
            "--type=integer\" --events=<<E\nevent:add --name=pick --type=short_text\n"
            "event:add --name=pick --type=integer\nE\n"
            "component:define --name=plain --value-type=bool --web-module=w --web-name=Plain "
            "--properties=,, --text-roles=label"),
       R"({"catalogs":["core","shop"],"components":{
           "shop.picker":{"valueType":"short_text","events":{"pick":"integer"},
                          "inputs":{"size":"integer"},"properties":[" a","b","size"],
                          "slots":null,"textRoles":null,"webModule":"@shop/picker",
                          "webName":"Picker"},
           "shop.plain":{"valueType":"bool","events":{},"properties":null,"slots":null,
                         "textRoles":["label"],"webModule":"w","webName":"Plain"}}})"},
      {"a component input named disabled",
       Shop("component:define --name=picker --inputs=\"input:add --name=disabled --type=bool\""),
       fmt::format("{{{}}}", kShopCatalogs),
       "invalid or duplicate component input shop.picker.disabled"},
      {"a component input named like a property",
       Shop("component:define --name=picker --properties=a "
            "--inputs=\"input:add --name=a --type=bool\""),
       fmt::format("{{{}}}", kShopCatalogs), "invalid or duplicate component input shop.picker.a"},
      {"a core component", Shop("component:define --name=core.action"),
       fmt::format("{{{}}}", kShopCatalogs), "duplicate component core.action"},

      // translations
      {"languages replaced", "translations:define --languages=en,pl",
       R"({"languages":["en","pl"]})", "required locale de is missing"},
      {"an override of core.page.current",
       "translations:define --languages= --body=<<EOF\n"
       "message:add --key=core.page.current --override --parameters=<<P\n"
       "add --name=page --type=quantity --required\nadd --name=pages --type=quantity --required\n"
       "P --body=<<L\nlocale:add --language=en --text=\"{{page}} / {{pages}}\"\n"
       "locale:add --language=pl --text=\"{{page}} / {{pages}}\"\n"
       "locale:add --language=de --text=\"{{page}} / {{pages}}\"\n"
       "locale:add --language=zh --text=\"{{page}} / {{pages}}\"\nL\nEOF\n",
       R"({"messages":{"core.page.current":{"override":true,
           "parameters":[{"name":"page","type":"quantity","required":true},
                         {"name":"pages","type":"quantity","required":true}],
           "locales":{"de":{"other":"{{page}} / {{pages}}"},"en":{"other":"{{page}} / {{pages}}"},
                      "pl":{"other":"{{page}} / {{pages}}"},"zh":{"other":"{{page}} / {{pages}}"}}}}})"},
      {"an override that changes a parameter",
       "translations:define --body=<<EOF\n"
       "message:add --key=core.page.current --override --parameters=<<P\n"
       "add --name=page --type=quantity --required\nadd --name=pages --type=quantity\nP\nEOF\n",
       "{}", "override parameter schema mismatch for core.page.current"},
      {"a text and a form named other",
       "translations:define --body=<<EOF\nmessage:add --key=shop.a --body=<<L\n"
       "locale:add --language=en --text=a --forms=\"form:add --name=other --text=b\"\nL\nEOF\n",
       "{}", "duplicate plural form"},

      // services and the model
      {"a service whose output is a model type",
       "service:define --name=orders --doc=\"Orders\" --body=<<EOF\n"
       "implementation:use --name=impl --go-package=example.com/orders --go-name=Orders "
       "--web-module=./orders --web-name=orders --mock-module=./orders.mock "
       "--mock-name=ordersMock\n"
       "method:add --name=get --kind=read --output=order --doc=\"One order\"\nEOF\n",
       R"({"services":{"orders":{"name":"orders","kind":"service","doc":"Orders",
                                 "implementation":{"name":"impl","goPackage":"example.com/orders",
                                                  "goName":"Orders","webModule":"./orders",
                                                  "webName":"orders","mockModule":"./orders.mock",
                                                  "mockName":"ordersMock"},
                                 "methods":{"get":{"name":"get","kind":"read","output":"order",
                                                   "doc":"One order","idempotency":false}}}},
           "types":{"order":{"id":"order","modelName":"order","kind":"object",
                             "fields":[{"name":"note","type":"short_text"}]}}})",
       "",
       {Object("order", {Member("note", "short_text")})}},
      {"an empty source with a model contract",
       "",
       R"({"catalogs":["core","shop"],"types":{
           "shop.sku":{"id":"shop.sku","kind":"simple","base":"short_text"},
           "sku_code":{"id":"sku_code","modelName":"sku_code","kind":"simple","base":"shop.sku"}}})",
       "",
       {Contracted("sku_code", {.ID = "shop.sku", .Kind = "simple", .Base = "short_text"})}},
      {"a failing model import after the declarations",
       Shop(read_permission) +
           "service:define --name=orders --doc=\"Orders\" --body=<<EOF\n"
           "implementation:use --name=impl --go-package=example.com/orders --go-name=Orders "
           "--web-module=./orders --web-name=orders --mock-module=./orders.mock "
           "--mock-name=ordersMock\n"
           "method:add --name=get --kind=read --output=nope --doc=\"One order\"\nEOF\n",
       R"({"catalogs":["core","shop"],"permissions":{"shop.read":[]},
           "services":{"orders":{"name":"orders","kind":"service","doc":"Orders",
                                 "implementation":{"name":"impl","goPackage":"example.com/orders",
                                                  "goName":"Orders","webModule":"./orders",
                                                  "webName":"orders","mockModule":"./orders.mock",
                                                  "mockName":"ordersMock"},
                                 "methods":{"get":{"name":"get","kind":"read","output":"nope",
                                                   "doc":"One order","idempotency":false}}}}})",
       "unknown model dependency nope"},

      // expansion
      {"an include", "contracts:include --path=herd/services/shop.vorn",
       R"({"catalogs":["core","shop"],"permissions":{"shop.read":[]}})"},
      {"an include that is not read", "contracts:include --path=herd/services/none.vorn", "{}",
       "herd/services/none.vorn: no file herd/services/none.vorn"},
      {"an include without expansion",
       "contracts:include --path=herd/services/shop.vorn",
       "{}",
       "command contracts:include is unavailable in this subterminal",
       {},
       false},
      {"a definition", "condition:define --name=ready --body=\"present --from=parameter.x\"", "{}",
       "<catalogue>:1: unknown parameter x in ready"},
      {"a definition without expansion",
       "condition:define --name=ready --body=\"present --from=state.ready\"",
       "{}",
       "command condition:define is unavailable in this subterminal",
       {},
       false},
  };
  // Kept in a variable because the parser takes a pointer to the reader; it has to outlive the
  // calls in the loop.
  const ContractReader reader = ReadFixed;
  // One default catalogue serves all rows. Patched changes a JSON copy of it, so no row sees the
  // patch of another.
  const PortableCatalogue base = NewPortableCatalogue();
  for (const Case& c : cases) {
    // Adds the row's name to failures raised in this iteration, including those inside
    // ExpectStamp.
    SCOPED_TRACE(c.name);
    // A new object for each row, so nothing carries over. It starts out as a plain default object,
    // and the parser puts the default catalogue into it: the empty source with the patch "{}"
    // shows this for success, and the unknown top-level command for failure.
    PortableCatalogue out;
    const Status status = ParsePortableCatalogue(c.source, c.model, &reader, c.expand, out);
    // The same field decides here whether an error is expected and, further down, whether an id
    // is.
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(c.error));
    }
    // Runs for failing rows too, because the partly built catalogue is part of what they check.
    // Comparing the report with "" makes a failure print the differing entries instead of two
    // complete catalogues.
    EXPECT_EQ(Differences(Comparable(out), Patched(base, c.patch)), "");
    ExpectStamp(out, c.error.empty());
  }
}

// Without a reader, expansion is still on, so the include is recognized and then refused. The
// message differs from the one for a path the reader does not know, and from the "unavailable in
// this subterminal" of a parse without expansion.
TEST(ParsePortableCatalogue, ReadsIncludesOnlyWithAReader) {
  PortableCatalogue out;
  EXPECT_THAT(ParsePortableCatalogue("contracts:include --path=herd/services/shop.vorn", {},
                                     nullptr, true, out),
              ErrorIs(R"(invalid or unavailable contract include "herd/services/shop.vorn")"));
  // Compares the catalogues themselves, without the blanking and sorting that Comparable does for
  // the table rows. The refused include must leave exactly the default catalogue.
  EXPECT_EQ(out, NewPortableCatalogue());
}

// Runs a larger source from a file against stored JSON. With an empty model, no reader and
// expansion off, shop.vorn has to do without includes and condition definitions.
TEST(ParsePortableCatalogue, MatchesTheReviewedShopCatalogue) {
  // Both files are found from VORN_SOURCE_DIR, not from the directory the test happens to run in.
  const std::filesystem::path dir =
      std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "catalogue_source";
  PortableCatalogue out;
  // ASSERT, because after a failed parse `out` may be partly built, and comparing that with the
  // stored file would only bury the real error under a long difference.
  ASSERT_THAT(
      ParsePortableCatalogue(vorn::testing::ReadFile(dir / "shop.vorn"), {}, nullptr, false, out),
      IsOk());
  const Expected<json::Value> value = ToJson(out);
  ASSERT_THAT(value, IsOk());
  // Uses the JSON as ToJson gives it, not passed through Comparable, so a change in member order
  // or in the contract set id shows up here even if the table rows still pass. The newline added
  // at the end belongs to the expected text.
  vorn::testing::ExpectGolden(dir, "shop.json", json::WriteIndented(*value) + "\n");
}

// Calls the import directly on a prepared catalogue. Contracts come in without being referred to.
// The object and list types in these rows are reached by name instead: from a method's input,
// output or transport event, or from the fields, base or element type of a type already in the
// catalogue, and from there through their own fields and elements.
TEST(ImportModel, ImportsTheModelTypesTheCatalogueNeeds) {
  // Filled by position like the table above. The difference is `setup`, which prepares the
  // catalogue before the import; the patch is relative to the catalogue after that step.
  struct Case {
    std::string name;
    // The order counts when a name occurs twice: with Builtin("money") followed by Bound("money"),
    // the second description is the one used and the import succeeds.
    std::vector<TypeDescription> model;
    std::string patch;  // the JSON members that differ from the catalogue before the import
    std::string error;  // empty: succeeds
    // The default does nothing but is callable, so the loop can run it without a test; calling an
    // empty std::function would throw.
    std::function<void(PortableCatalogue&)> setup = [](PortableCatalogue&) {};
  };
  // A service with one method whose output is `output`.
  const auto returning = [](std::string output) {
    // `output` is captured by copy because it is a parameter of the outer lambda, while the inner
    // one runs later, inside the loop, when that parameter no longer exists.
    return [output](PortableCatalogue& c) {
      c.Services["orders"] = protocol::MethodContainer{
          .Name = "orders",
          .Kind = "service",
          .Methods = {{"get", {.Name = "get", .Kind = "read", .Output = output}}}};
    };
  };
  // Puts an implemented type with the Go name "Old" straight into the catalogue. The rows with
  // bindings expect "Money", which shows that the model's value replaces an existing one. The
  // failing rows, and the row with no model at all, use the patch "{}" and so expect "Old" to
  // stay.
  const auto implemented = [](PortableCatalogue& c) {
    c.Types.Put({.ID = "shop.money",
                 .ModelName = "money",
                 .Kind = "implemented",
                 .Base = "number",
                 .Implementation = typecontract::Implementation{.GoName = "Old"}});
  };
  // The patches of the failing rows show the order of the steps. In the collision on bool,
  // shop.flag is in already but shop is not yet among the catalogs, whereas the unsupported kind
  // "text" is found at the end, when the catalog shop has been added. A contract's prefix is added
  // once: shop.a, shop.b and core.c give ["core","shop"], as core was there before. In the cycle
  // of a and b, both types are imported before the error; in the relation row, order is in but
  // line, whose field fails, is not.
  const Case cases[] = {
      {"no model", {}, "{}"},
      {"a contract named like a built-in type",
       {Contracted("flag", {.ID = "bool", .Kind = "bool"})},
       "{}",
       "type bool is defined in both model and view catalogue"},
      {"a contract under its own name",
       {Contracted("shop.code", {.ID = "shop.code", .Kind = "simple", .Base = "short_text"})},
       R"({"catalogs":["core","shop"],
           "types":{"shop.code":{"id":"shop.code","kind":"simple","base":"short_text"}}})"},
      {"a model type named like an existing type",
       {Contracted("bool", {.ID = "shop.flag", .Kind = "simple", .Base = "bool"})},
       R"({"types":{"shop.flag":{"id":"shop.flag","kind":"simple","base":"bool"}}})",
       "type alias collision bool"},
      {"the prefix of several contracts added once",
       {Contracted("a", {.ID = "shop.a", .Kind = "simple", .Base = "bool"}),
        Contracted("b", {.ID = "shop.b", .Kind = "simple", .Base = "bool"}),
        Contracted("c", {.ID = "core.c", .Kind = "simple", .Base = "bool"})},
       R"({"catalogs":["core","shop"],"types":{
           "shop.a":{"id":"shop.a","kind":"simple","base":"bool"},
           "a":{"id":"a","modelName":"a","kind":"simple","base":"shop.a"},
           "shop.b":{"id":"shop.b","kind":"simple","base":"bool"},
           "b":{"id":"b","modelName":"b","kind":"simple","base":"shop.b"},
           "core.c":{"id":"core.c","kind":"simple","base":"bool"},
           "c":{"id":"c","modelName":"c","kind":"simple","base":"core.c"}}})"},
      {"the bindings of an implemented type",
       {Bound("money")},
       R"({"types":{"shop.money":{"id":"shop.money","modelName":"money","kind":"implemented",
           "base":"number","implementation":{"goPackage":"example.com/money","goName":"Money",
           "tsModule":"@shop/money","tsName":"Money","fieldName":"MoneyField"}}}})",
       "",
       implemented},
      {"a later description replaces an earlier one",
       {Builtin("money"), Bound("money")},
       R"({"types":{"shop.money":{"id":"shop.money","modelName":"money","kind":"implemented",
           "base":"number","implementation":{"goPackage":"example.com/money","goName":"Money",
           "tsModule":"@shop/money","tsName":"Money","fieldName":"MoneyField"}}}})",
       "",
       implemented},
      {"an implemented type without bindings in the model",
       {Builtin("money")},
       "{}",
       "type shop.money has no implemented model contract",
       implemented},
      {"an implemented type missing from the model",
       {Builtin("other")},
       "{}",
       "type shop.money: unknown model type money",
       implemented},
      {"an implemented type with no model at all", {}, "{}", "", implemented},
      {"an output object with a list of objects",
       {Object("order", {Member("lines", "order_lines"), Member("note", "short_text")}),
        List("order_lines", "order_line"),
        Object("order_line", {{.Name = "sku",
                               .Type = "short_text",
                               .Required = true,
                               .Nullable = true,
                               .LabelKey = "core.action.add",
                               .HelpKey = "core.action.add",
                               .Doc = "dropped"}})},
       R"({"types":{
           "order":{"id":"order","modelName":"order","kind":"object",
                    "fields":[{"name":"lines","type":"order_lines"},
                              {"name":"note","type":"short_text"}]},
           "order_lines":{"id":"order_lines","modelName":"order_lines","kind":"list",
                          "elementType":"order_line"},
           "order_line":{"id":"order_line","modelName":"order_line","kind":"object",
                         "fields":[{"name":"sku","type":"short_text",
                                    "labelKey":"core.action.add","helpKey":"core.action.add",
                                    "required":true,"nullable":true}]}}})",
       "",
       returning("order")},
      {"object types that refer to each other",
       {Object("a", {Member("b", "b")}), Object("b", {Member("a", "a")})},
       R"({"types":{
           "a":{"id":"a","modelName":"a","kind":"object","fields":[{"name":"b","type":"b"}]},
           "b":{"id":"b","modelName":"b","kind":"object","fields":[{"name":"a","type":"a"}]}}})",
       R"(cyclic or deep type "a")",
       returning("a")},
      {"a relation reached from a method",
       {Object("order", {Member("lines", "line")}),
        Object("line", {{.Name = "product", .Type = "short_text", .Relation = true}})},
       R"({"types":{"order":{"id":"order","modelName":"order","kind":"object",
                             "fields":[{"name":"lines","type":"line"}]}}})",
       "entity relations require resource references",
       returning("order")},
      {"a method naming an unknown type", {}, "{}", "unknown model dependency x", returning("x")},
      {"a method naming a model type of another kind",
       {Builtin("slug")},
       "{}",
       "model type slug needs an explicit portable representation",
       returning("slug")},
      {"the input and the transport event of a method",
       {Object("query", {}), Object("tick", {})},
       R"({"types":{"query":{"id":"query","modelName":"query","kind":"object"},
                    "tick":{"id":"tick","modelName":"tick","kind":"object"}}})",
       "",
       [](PortableCatalogue& c) {
         // Names two model types through different parts of one method: query as the input and
         // tick as the transport event. The output bool exists in the catalogue already, so it
         // needs no import.
         c.Services["feed"] = protocol::MethodContainer{
             .Name = "feed",
             .Kind = "service",
             .Methods = {{"watch",
                          {.Name = "watch",
                           .Kind = "read",
                           .Input = "query",
                           .Output = "bool",
                           .Transport = protocol::MethodTransport{
                               .Kind = "subscription", .Provider = "", .Event = "tick"}}}}};
       }},
      {"the fields, base and element type of catalogue types",
       {Object("address", {}), Object("line", {}), Object("base", {})},
       R"({"types":{
           "shop.order":{"id":"shop.order","kind":"object","fields":[{"name":"to","type":"address"}]},
           "shop.lines":{"id":"shop.lines","kind":"list","elementType":"line"},
           "shop.alias":{"id":"shop.alias","kind":"simple","base":"base"},
           "address":{"id":"address","modelName":"address","kind":"object"},
           "base":{"id":"base","modelName":"base","kind":"object"},
           "line":{"id":"line","modelName":"line","kind":"object"}}})",
       "",
       [](PortableCatalogue& c) {
         // The three types put here each refer to a model type in another way: a field of type
         // address, the element type line and the base named base. No service is set up, so these
         // references alone bring the model types in. The patch repeats the three types although
         // the base already has them, which changes nothing, since an entry is set to the value it
         // has.
         c.Types.Put(
             {.ID = "shop.order", .Kind = "object", .Fields = {{.Name = "to", .Type = "address"}}});
         // Reaches line through the element type.
         c.Types.Put({.ID = "shop.lines", .Kind = "list", .ElementType = "line"});
         // Reaches base through the base of a simple type.
         c.Types.Put({.ID = "shop.alias", .Kind = "simple", .Base = "base"});
       }},
      {"a failing check at the end",
       {Contracted("shop.code", {.ID = "shop.code", .Kind = "text"})},
       R"({"catalogs":["core","shop"],
           "types":{"shop.code":{"id":"shop.code","kind":"text"}}})",
       R"(unsupported type kind "text")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because both the setup and the import change it in place.
    PortableCatalogue catalogue = NewPortableCatalogue();
    c.setup(catalogue);
    // Has to be computed between the setup and the import. Taken earlier, it would lack the
    // services and types from the setup; taken later, it would already contain what the import
    // adds, and the comparison would prove little.
    const json::Value want = Patched(catalogue, c.patch);
    const Status status = ImportModel(catalogue, c.model);
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk());
      // Needed besides the comparison below, which blanks the id on both sides and so cannot
      // notice a wrong one.
      ExpectStamp(catalogue, true);
    } else {
      EXPECT_THAT(status, ErrorIs(c.error));
    }
    // Checked after failures as well: the import works on the catalogue in place and does not undo
    // the types it added before the error.
    EXPECT_EQ(Differences(Comparable(catalogue), want), "");
  }
}

// A method leads to t0, t0 to t1 and so on up to t20000. The test checks that a long chain is
// walked to its end and that the depth limit is applied afterwards.
TEST(ImportModel, FollowsALongChainOfModelTypes) {
  std::vector<TypeDescription> model;
  // Far beyond the depth at which the later check gives up, and long enough that a walk with one
  // nested call per type would put a heavy load on the stack.
  constexpr int kTypes = 20000;
  for (int i = 0; i < kTypes; ++i) {
    // Type i has a single field whose type is the next one: for i = 0, t0 with `next` of type t1;
    // for i = 19999, the field refers to t20000, which the loop itself does not create.
    model.push_back(Object("t" + std::to_string(i), {Member("next", "t" + std::to_string(i + 1))}));
  }
  // Closes the chain with a type without fields, making 20001 types in all. Without it, the
  // reference from t19999 would lead to a name the model does not have.
  model.push_back(Object("t" + std::to_string(kTypes), {}));
  PortableCatalogue catalogue = NewPortableCatalogue();
  // The output t0 is the sole entry into the chain; the other types can be reached only through
  // the fields of their predecessors.
  catalogue.Services["s"] =
      protocol::MethodContainer{.Name = "s",
                                .Kind = "service",
                                .Methods = {{"m", {.Name = "m", .Kind = "read", .Output = "t0"}}}};
  const Status status = ImportModel(catalogue, model);
  // The registry check bounds the reference depth; the walk itself reaches every type.
  EXPECT_THAT(status, ErrorIs(R"(cyclic or deep type "t41")"));
  // The last type is present although the import returned an error, so the walk finished before
  // the depth check ran. Looking up the far end is enough, because t20000 is reached through all
  // the types before it.
  EXPECT_NE(catalogue.Types.Find("t" + std::to_string(kTypes)), nullptr);
}

}  // namespace
}  // namespace vorn::viewdocument

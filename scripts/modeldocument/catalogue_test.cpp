/*
 * Model sources written as string literals are parsed, turned into a catalogue and checked by what
 * comes out: sorted names, field lists, contracts, or the text of the first failure. CatalogueOf
 * joins the two steps, so an error from the parser and one from the catalogue reach a test the
 * same way. Declared and FieldsOf flatten entries into short strings that can be compared as a
 * list, while Find hands out pointers into the catalogue, which has to outlive them. The bound
 * checks build their sources with generators that take the size, so the last accepted and the
 * first refused size stand side by side.
 */
#include "scripts/modeldocument/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::modeldocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The catalogue of documents parsed from `sources`, in that order.
Expected<std::vector<TypeDescription>> CatalogueOf(const std::vector<std::string>& sources) {
  // Load order is part of the input: entries with equal names and fields added by extensions come
  // out in it, so the documents are kept in the order of the sources. They are destroyed on
  // return, while the tests go on reading the entries.
  std::vector<Document> documents;
  for (const std::string& source : sources) {
    auto document = Parse(Context::Background(), source);
    if (!document) return Fail(document.error());
    documents.push_back(std::move(*document));
  }
  return Catalogue(Context::Background(), documents);
}

// The entries that are not built-in, as "name kind" with "!" for unresolved ones.
std::vector<std::string> Declared(const std::vector<TypeDescription>& catalogue) {
  std::vector<std::string> out;
  for (const TypeDescription& entry : catalogue) {
    if (entry.Kind == "builtin") continue;
    // The parentheses are needed because + binds tighter than the conditional. An unresolved
    // orphan entity gives "!entity:orphan object", a resolved one has no mark.
    out.push_back((entry.Unresolved ? "!" : "") + entry.Name + " " + entry.Kind);
  }
  return out;
}

// Returns the first entry of that name, or null. Names need not be unique: for a name shared by a
// built-in and implemented types this is the built-in, since equal names keep their order. The
// pointer is valid only while the vector lives unchanged.
const TypeDescription* Find(const std::vector<TypeDescription>& catalogue, std::string_view name) {
  for (const TypeDescription& entry : catalogue) {
    if (entry.Name == name) return &entry;
  }
  return nullptr;
}

// Field names with "*" for required ones and "->TYPE" for relations.
std::vector<std::string> FieldsOf(const TypeDescription& entry) {
  std::vector<std::string> out;
  for (const gentypes::ValueField& field : entry.Fields) {
    // The marks come in a fixed order, "*" before " relation": a required id field gives
    // "customerId:id*", an optional relation "customer:entity:customer relation".
    out.push_back(field.Name + ":" + field.Type + (field.Required ? "*" : "") +
                  (field.Relation ? " relation" : ""));
  }
  return out;
}

// The JSON of the entries that are not built-in, compared with a reviewed file.
void ExpectDeclaredGolden(const std::vector<TypeDescription>& catalogue, std::string_view name) {
  json::Array entries;
  for (const TypeDescription& entry : catalogue) {
    if (entry.Kind == "builtin") continue;
    auto value = ToJson(entry);
    // A failed assertion leaves only this helper, so the golden comparison is skipped but the
    // calling test goes on. The void return type is what allows ASSERT_THAT here.
    ASSERT_THAT(value, IsOk());
    entries.push_back(std::move(*value));
  }
  testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata", name,
                        json::WriteIndented(json::Value(std::move(entries))) + "\n");
}

TEST(Catalogue, WithoutDeclarationsHoldsTheBuiltinsSorted) {
  const auto catalogue = CatalogueOf({"", "# nothing\n"});
  ASSERT_THAT(catalogue, IsOk());
  // Pins the number of built-ins, so adding or removing one has to be matched here. Neither the
  // empty source nor the one with just a comment adds an entry.
  ASSERT_EQ(catalogue->size(), 31u);
  EXPECT_TRUE(std::is_sorted(catalogue->begin(), catalogue->end(),
                             [](const auto& a, const auto& b) { return a.Name < b.Name; }));
  for (const TypeDescription& entry : *catalogue) EXPECT_EQ(entry.Kind, "builtin") << entry.Name;
  EXPECT_NE(Find(*catalogue, "id"), nullptr);
  EXPECT_EQ(Find(*catalogue, "ID"), nullptr);
}

TEST(Catalogue, RefusesWhatTheDeclaredTypesGetWrong) {
  // Since the first failure ends the catalogue, a source should hold just the one mistake its row
  // is about, or another error may be reported instead. Order counts in the row with st: the
  // implemented type comes first and still blocks the enum. In the last row the name s is free,
  // and it is the catalog id email that collides, so names and identities are checked separately.
  const struct {
    std::string name;
    std::vector<std::string> sources;
    std::string error;
  } cases[] = {
      {"a value type named like a built-in's key",
       {"type:object:add --name=money --fields=\"add --name=a --type=short_text\""},
       "builtin type collision money"},
      {"a value type named like a built-in's snake name",
       {"type:list:add --name=id --element-type=bool"},
       "builtin type collision id"},
      {"a contract type named like a built-in",
       {"type:simple:add --name=email --base=short_text"},
       "builtin type collision email"},
      {"a list declared twice in one document",
       {"type:list:add --name=tags --element-type=bool\ntype:list:add --name=tags "
        "--element-type=bool"},
       "duplicate type tags"},
      {"a list declared again in another document",
       {"type:list:add --name=tags --element-type=bool",
        "type:list:add --name=tags --element-type=bool"},
       "duplicate type tags"},
      {"an enum after an implemented type of that name",
       {"type:implemented:add --name=st\ntype:enum:add --name=st --values=\"add --value=a\""},
       "duplicate type st"},
      {"an option the command does not take",
       {"type:list:add --name=l --fields=x"},
       "type:list:add: unknown option --fields"},
      {"a field body the field reader refuses",
       {"type:object:add --name=o --fields=\"help\""},
       "Unknown command: help"},
      {"an unknown field type",
       {"type:object:add --name=o --fields=\"add --name=a --type=nothing\""},
       "unknown value type \"nothing\""},
      {"a contract body line outside the body vocabulary",
       {"type:simple:add --name=s --base=short_text --body=\"add --value=x\""},
       "command add is unavailable in this subterminal"},
      {"enum options outside their vocabulary",
       {"type:enum:add --name=e --values=\"bad\""},
       "command bad is unavailable in this subterminal"},
      {"columns beside a contract",
       {"type:add --name=x --base=short_text --columns='[{\"suffix\":\"a\"}]'"},
       "contract storage requires a subterminal"},
      {"columns that are not JSON",
       {"type:add --name=x --columns='[x]'"},
       "type x columns: invalid character 'x' looking for beginning of value"},
      {"columns with data after them",
       {"type:add --name=x --columns='[] []'"},
       "type x columns: invalid character '[' after top-level value"},
      {"columns of the wrong shape",
       {"type:add --name=x --columns='[{\"sql\":1}]'"},
       "type x columns: json: cannot unmarshal number into Go struct field TypeColumn.sql of "
       "type string"},
      {"a type name that is no generation type name",
       {"type:list:add --name=_x --element-type=bool"},
       "name first char must be a letter for name '_x'"},
      {"a contract the portable registry refuses",
       {"type:simple:add --name=s --catalog-id=email --base=short_text"},
       "type identity collision email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(CatalogueOf(c.sources), ErrorContains(c.error));
  }
}

TEST(Catalogue, ImplementedTypesMayShareANameWithABuiltinOrEachOther) {
  const auto catalogue =
      CatalogueOf({"type:implemented:add --name=money --go-name=Money\n"
                   "type:add --name=money --go-name=Cash "
                   "--columns='[{\"suffix\":\"amount\",\"sql\":\"BIGINT\"}]'\n"});
  ASSERT_THAT(catalogue, IsOk());
  std::vector<std::string> money;
  for (const TypeDescription& entry : *catalogue) {
    if (entry.Name != "money") continue;
    money.push_back(entry.Kind + (entry.Implementation ? " " + entry.Implementation->GoName : ""));
  }
  // All three entries sort equal, so this order holds only if the sort is stable: the built-in
  // first, then the implemented types as declared. The bare "builtin" also shows that this entry
  // has no implementation.
  EXPECT_THAT(money, ElementsAre("builtin", "extension Money", "extension Cash"));
  const TypeDescription& cash =
      (*catalogue)[std::find_if(catalogue->begin(), catalogue->end(),
                                [](const auto& e) {
                                  // The null check must come first, because the built-in entry of
                                  // the same name is visited too and has no implementation to read
                                  // GoName from.
                                  return e.Implementation && e.Implementation->GoName == "Cash";
                                }) -
                   catalogue->begin()];
  EXPECT_EQ(cash.Implementation->Columns,
            (std::vector<gentypes::TypeColumn>{{"amount", "BIGINT", false}}));
}

TEST(Catalogue, ValueTypesAndTheirContracts) {
  const auto catalogue = CatalogueOf(
      {"type:object:add --name=person --fields=\"add --name=first_name --type=short_text\"\n"
       "type:object:add --name=contact --fields=\"add --name=phone --type=short_text --nullable\"\n"
       "type:object:add --name=card --catalog-id=shop.card --fields=\"add --name=n --type=bool\"\n"
       "type:list:add --name=people --element-type=person\n"
       "type:enum:add --name=size --values=\"add --value=s --label-key=shop.size.s\" "
       "--invalid-message-key=shop.size\n"
       "type:add --name=cash --go-name=Cash --search-column=amount "
       "--columns='[{\"suffix\":\"amount\",\"sql\":\"BIGINT\"},{\"suffix\":\"note\",\"sql\":"
       "\"TEXT\","
       "\"nullable\":true}]'\n"
       "type:implemented:add --name=code --base=short_text --go-package=shop/code --go-name=Code "
       "--initial='\"\"'\n"});
  ASSERT_THAT(catalogue, IsOk());
  // Sorted by name and not by declaration: people precedes person because "o" is below "r" in
  // their third letters.
  EXPECT_THAT(Declared(*catalogue),
              ElementsAre("card object", "cash extension", "code extension", "contact object",
                          "people list", "person object", "size extension"));
  const TypeDescription* person = Find(*catalogue, "person");
  EXPECT_THAT(FieldsOf(*person), ElementsAre("firstName:short_text"));
  // A plain object type gets no contract. The two types after it do: contact through a nullable
  // field, card through its catalog id.
  EXPECT_EQ(person->Implementation, nullptr);
  const TypeDescription* contact = Find(*catalogue, "contact");
  ASSERT_NE(contact->Implementation, nullptr);
  // With no catalog id given, the contract takes the declared name as its ID. For card, further
  // down, the ID is the given shop.card and the declared name stays in ModelName.
  EXPECT_EQ(contact->Implementation->Contract->ID, "contact");
  EXPECT_EQ(contact->Implementation->Contract->Fields.at(0).Name, "phone");
  EXPECT_TRUE(contact->Implementation->Contract->Fields.at(0).Nullable);
  const typecontract::Type& card = *Find(*catalogue, "card")->Implementation->Contract;
  EXPECT_EQ(card.ID, "shop.card");
  EXPECT_EQ(card.ModelName, "card");
  EXPECT_EQ(Find(*catalogue, "people")->ElementType, "person");
  const typecontract::Type& size = *Find(*catalogue, "size")->Implementation->Contract;
  EXPECT_EQ(size.Kind, "enum");
  ASSERT_EQ(size.Options.size(), 1u);
  EXPECT_EQ(size.Options[0].Value, "s");
  EXPECT_EQ(size.Errors, (std::map<std::string, std::string>{{"invalid_option", "shop.size"}}));

  ExpectDeclaredGolden(*catalogue, "catalogue_types.golden.json");

  EXPECT_THAT(CatalogueOf({"type:object:add --name=o --fields=\"add --name=First --type=bool\""}),
              ErrorContains("invalid value field"));
}

TEST(Catalogue, EntityFieldsFromPropertiesGroupsAndRelations) {
  // The line that closes a body also carries the next option, as in "P --relations=<<R". The group
  // body needs a delimiter other than P, or its end would close the properties as well. The link
  // line and the relation without a target are there to show that they add neither fields nor a
  // placeholder.
  const std::string order =
      "entity:add --name=order --properties=<<P\n"
      "add --name=title --type=Short_Text --doc=\"Order title\"\n"
      "group --name=address --body=<<G\n"
      "add --name=street --type=short_text\n"
      "add --name=city --type=short_text\n"
      "G\n"
      "P --relations=<<R\n"
      "add --name=customer --to=customer --required=true\n"
      "link --name=other --to=other\n"
      "add --name=loose\n"
      "R\n";
  const auto catalogue = CatalogueOf({order});
  ASSERT_THAT(catalogue, IsOk());
  EXPECT_THAT(Declared(*catalogue), ElementsAre("!entity:customer object", "entity:order object"));
  // The group turns street into address_street and then addressStreet, and Short_Text is
  // lower-cased. One relation yields two fields, the object and its id, and required=true marks
  // only the id.
  EXPECT_THAT(FieldsOf(*Find(*catalogue, "entity:order")),
              ElementsAre("title:short_text", "addressStreet:short_text", "addressCity:short_text",
                          "customer:entity:customer relation", "customerId:id*"));
  ExpectDeclaredGolden(*catalogue, "catalogue_order.golden.json");

  // Declared later, the customer is an entity of its own and no placeholder.
  const auto with_customer = CatalogueOf({order, "entity:add --name=customer"});
  ASSERT_THAT(with_customer, IsOk());
  EXPECT_THAT(Declared(*with_customer),
              ElementsAre("entity:customer object", "entity:order object"));
}

TEST(Catalogue, DefaultsExtensionsAndInheritance) {
  const auto catalogue = CatalogueOf(
      {"entity:add --name=base --properties=<<P\n"
       "add --name=a --type=bool\n"
       "add --name=b --type=bool\n"
       "P\n"
       "entity:add --name=child --base=base --properties=<<P\n"
       "add --name=c --type=bool\n"
       "def --required=true\n"
       "add --name=a --type=short_text\n"
       "P\n"
       "entity:add --name=orphan --base=missing --properties=\"add --name=x --type=bool\"\n"
       "entity:add --name=grandchild --base=orphan\n",
       "entity:extended --name=base --properties=\"add --name=d --type=bool\"\n"});
  ASSERT_THAT(catalogue, IsOk());
  // A missing base marks orphan as unresolved and the mark passes on to grandchild, yet both keep
  // the field x. The base itself gets no placeholder, unlike a relation target.
  EXPECT_THAT(Declared(*catalogue),
              ElementsAre("entity:base object", "entity:child object", "!entity:grandchild object",
                          "!entity:orphan object"));
  // The extension's field d follows the entity's own and also reaches child below, although the
  // extension stands in a later document than child.
  EXPECT_THAT(FieldsOf(*Find(*catalogue, "entity:base")),
              ElementsAre("a:bool", "b:bool", "d:bool"));
  // The inherited a is replaced in place, by a field that the def made required.
  EXPECT_THAT(FieldsOf(*Find(*catalogue, "entity:child")),
              ElementsAre("a:short_text*", "b:bool", "d:bool", "c:bool"));
  EXPECT_THAT(FieldsOf(*Find(*catalogue, "entity:orphan")), ElementsAre("x:bool"));
  EXPECT_THAT(FieldsOf(*Find(*catalogue, "entity:grandchild")), ElementsAre("x:bool"));
}

// A chain of `n` entities, each inheriting from the next.
std::string EntityChain(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    // Each base is declared after the entity that names it, so the chain also relies on forward
    // references. The last entity has no base, which keeps the chain free of a cycle.
    text += "entity:add --name=e" + std::to_string(i) +
            (i < n ? " --base=e" + std::to_string(i + 1) : "") + "\n";
  }
  return text;
}

// Property groups nested `levels` deep.
std::string NestedGroups(int levels) {
  if (levels == 0) return "add --name=leaf --type=bool\n";
  // The level is part of the delimiter, so an inner closing line cannot end an outer body. Two
  // levels give g2 around g1 around leaf, closed by G1 and then G2.
  const std::string delimiter = "G" + std::to_string(levels);
  return "group --name=g" + std::to_string(levels) + " --body=<<" + delimiter + "\n" +
         NestedGroups(levels - 1) + delimiter + "\n";
}

TEST(Catalogue, BoundsAndEntityFailures) {
  // The limit counts entities still in progress: on reaching e41, the 40 before it are waiting,
  // which is allowed. With 42 entities there are 41 waiting at the last one, and the walk stops
  // with the same error as a real cycle.
  EXPECT_THAT(CatalogueOf({EntityChain(41)}), IsOk());
  EXPECT_THAT(CatalogueOf({EntityChain(42)}), ErrorIs("entity inheritance cycle"));
  EXPECT_THAT(CatalogueOf({"entity:add --name=a --base=b\nentity:add --name=b --base=a\n"}),
              ErrorIs("entity inheritance cycle"));
  EXPECT_THAT(CatalogueOf({"entity:add --name=a --base=a\n"}), ErrorIs("entity inheritance cycle"));

  const auto deep = [](int levels) {
    return "entity:add --name=deep --properties=<<P\n" + NestedGroups(levels) + "P\n";
  };
  const auto at_limit = CatalogueOf({deep(30)});
  ASSERT_THAT(at_limit, IsOk());
  // The outermost group has the highest number, so the name starts g30_g29_g28_ before it becomes
  // camelCase; nine characters cover these three groups.
  EXPECT_EQ(Find(*at_limit, "entity:deep")->Fields.at(0).Name.substr(0, 9), "g30G29G28");
  EXPECT_THAT(CatalogueOf({deep(31)}), ErrorIs("property groups too deep"));

  // In the last row the escapes are peeled off layer by layer until the group body reads add "x,
  // with its quote left open. The body is parsed as a model text of its own, so the line in the
  // message is counted from the start of the body.
  const struct {
    std::string source;
    std::string error;
  } cases[] = {
      {"entity:add --name=1st", "invalid entity name"},
      {"entity:extended --name=a-b", "invalid entity name"},
      {"entity:add --name=a --relations=\"add --name=bad-name --to=b\"", "invalid relation name"},
      {"entity:add --name=a --properties=\"add --name=x\"", "invalid property"},
      {"entity:add --name=a --properties=\"add --name=_x --type=bool\"", "invalid property"},
      {"entity:add --name=a --properties=\"group --name=Address\"", "invalid property group"},
      {"entity:add --name=a --properties=\"group --name=g --body='add \\\"x'\"",
       "cannot parse model at line 1: parse command on line 1: unterminated quoted string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_THAT(CatalogueOf({c.source}), ErrorIs(c.error));
  }
}

// A base of 1000 properties and `children` entities inheriting them hold 1000 * (children + 1)
// fields.
std::string WideInheritance(int children) {
  std::string text = "entity:add --name=b --properties=<<P\n";
  for (int i = 0; i < 1000; ++i) text += "add --name=p" + std::to_string(i) + " --type=bool\n";
  text += "P\n";
  for (int i = 0; i < children; ++i)
    text += "entity:add --name=c" + std::to_string(i) + " --base=b\n";
  return text;
}

TEST(Catalogue, EntityFieldsAreBounded) {
  // The base counts too: 99 children make 100 * 1000 = 100000 fields, exactly the limit, and one
  // more child makes 101000. The children declare nothing themselves, so inherited fields alone
  // exceed it.
  EXPECT_THAT(CatalogueOf({WideInheritance(99)}), IsOk());
  EXPECT_THAT(CatalogueOf({WideInheritance(100)}),
              ErrorIs("type catalogue exceeds 100000 entity fields"));
}

TEST(Catalogue, EntityPropertiesKeepTheirNamesAndInheritGroupDefaults) {
  const auto document = Parse(Context::Background(),
                              "entity:add --name=e --properties=<<P\n"
                              "def --required=true\n"
                              "group --name=home_address --body=<<G\n"
                              "add --name=street_name --type=bool\n"
                              "def\n"
                              "add --name=zip --type=bool\n"
                              "G\n"
                              "P\n");
  ASSERT_THAT(document, IsOk());
  const auto fields = EntityProperties(Context::Background(), document->Declarations.at(0));
  ASSERT_THAT(fields, IsOk());
  ASSERT_EQ(fields->size(), 2u);
  // Called directly, the projection keeps the underscores; camelCase is applied only on the way
  // into the catalogue.
  EXPECT_EQ((*fields)[0].Name, "home_address_street_name");
  // The def outside the group also holds inside its body, until the bare def there clears it,
  // which is why zip is not required.
  EXPECT_TRUE((*fields)[0].Required);
  EXPECT_EQ((*fields)[1].Name, "home_address_zip");
  EXPECT_FALSE((*fields)[1].Required);
}

}  // namespace
}  // namespace vorn::modeldocument

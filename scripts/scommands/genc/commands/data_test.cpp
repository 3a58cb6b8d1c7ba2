// The template data: its selections over small in-memory models, and how templates read it.

#include "scripts/scommands/genc/commands/data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAreArray;
using ::vorn::gotemplate::testing::Render;
using ::vorn::testing::HasValue;

// Reduces records to their inner names, so expectations compare plain strings, order included.
std::vector<std::string> InnerNames(std::span<const gentypes::Structure> entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(e.Name.InnerName);
  return out;
}

std::vector<std::string> InnerNames(std::span<const gentypes::AppModule> modules) {
  std::vector<std::string> out;
  for (const auto& m : modules) out.push_back(m.Name.InnerName);
  return out;
}

// Builds an entity with a single id property. The modules are pairs of key and type, given
// separately so that a test can make the two disagree, as in {"crud", "my_crud"}.
gentypes::Structure Entity(
    std::string_view name,
    std::initializer_list<std::pair<const char*, const char*>> modules = {}) {
  gentypes::Structure s = gentypes::NewStructure(
      name, std::vector{gentypes::Property{.Name = gencomm::NameFromUnderscore("id"),
                                           .Type = gentypes::Builtin(gentypes::BuiltinType::kID)}});
  for (const auto& [key, type] : modules) s.Modules[key] = gentypes::EntityModule{.Type = type};
  return s;
}

void AddRelation(gentypes::Structure& entity, std::string_view name,
                 const gentypes::Structure& to) {
  // The relation holds a copy of `to` taken at this moment; modules or children added to the
  // original afterwards do not show up in it.
  entity.AddRelation(gentypes::Relation{.Name = gencomm::NameFromUnderscore(name),
                                        .To = std::make_shared<const gentypes::Structure>(to)});
}

// `relation` names the relation on the child entity that points back to its parent: "line" has a
// relation "order", so it hangs below order as Child("lines", "line", "order").
gentypes::EntityCRUDChild Child(std::string alias, std::string entity, std::string relation,
                                gentypes::TextMap<gentypes::EntityCRUDChild> children = {}) {
  return gentypes::EntityCRUDChild{.Name = alias,
                                   .Entity = std::move(entity),
                                   .Relation = std::move(relation),
                                   .Children = std::move(children)};
}

gentypes::AppModule Module(std::string_view name, std::string type,
                           gentypes::TextMap<gentypes::Structure> entities = {}) {
  return gentypes::AppModule{.Name = gencomm::NameFromUnderscore(name),
                             .Type = std::move(type),
                             .Entities = std::move(entities)};
}

TEST(TemplateData, ApplicationModuleListsByExactTypeInInnerNameOrder) {
  auto model = std::make_shared<appdef::Model>();
  // Keys order the table one way, inner names the other.
  model->AppModules.emplace("a", Module("zeta_shop", "shop"));
  // Sorting by key would put zeta_shop first; sorting by inner name puts this one first.
  model->AppModules.emplace("b", Module("alpha_shop", "shop"));
  // Its inner name is "midshop", so it sorts between the other two, whereas a comparison of the
  // raw spelling would put the capital M ahead of both.
  model->AppModules.emplace("c", Module("Mid_Shop", "shop"));
  // If types were compared without regard to case, "capital" would appear between "alphashop" and
  // "midshop" and the expectation would fail.
  model->AppModules.emplace("d", Module("capital", "Shop"));
  model->AppModules.emplace("e", Module("card", "shop-payment"));
  model->AppModules.emplace("f", Module("contact", "contact-form"));
  model->AppModules.emplace("g", Module("site", "settings"));
  model->AppModules.emplace("h", Module("mail", "Settings"));
  // A type that none of the four lists asks for.
  model->AppModules.emplace("i", Module("panel", "dashboard"));
  const TemplateData data = NewTemplateData(gotemplate::Value(), model);
  EXPECT_THAT(InnerNames(data.Selections->ShopModules), ElementsAreArray({"alphashop", "midshop", "zetashop"}));
  EXPECT_THAT(InnerNames(data.Selections->PaymentModules), ElementsAreArray({"card"}));
  EXPECT_THAT(InnerNames(data.Selections->ContactFormModules), ElementsAreArray({"contact"}));
  EXPECT_THAT(InnerNames(data.Selections->SettingsModules), ElementsAreArray({"site"}));

  // A null model is replaced by an empty one before the selections are built, so the lists exist
  // and are empty.
  const TemplateData empty = NewTemplateData(gotemplate::Value(), nullptr);
  EXPECT_TRUE(empty.Selections->ShopModules.empty() && empty.Selections->PaymentModules.empty() &&
              empty.Selections->ContactFormModules.empty() && empty.Selections->SettingsModules.empty());
  ASSERT_NE(empty.Model, nullptr);
}

TEST(TemplateData, EntityModuleListsByKeyOrTypeInModelOrder) {
  auto model = std::make_shared<appdef::Model>();
  model->Entities = {
      Entity("zebra", {{"crud", "my_crud"}}),  // by key crud, by type my_crud
      Entity("apple", {{"admin", "crud"}}),    // crud by type only
      Entity("mango", {{"cli", "crud_cli"}, {"traffic", "traffic"}}),
      Entity("kiwi", {{"rows", "personal_row_crud"}}),
      Entity("plain"),
      Entity("case", {{"x", "CRUD"}}),  // types compare exactly
  };
  const TemplateData data = NewTemplateData(gotemplate::Value(), model);
  // Zebra stays ahead of apple because these lists keep the model's order and are not sorted.
  EXPECT_THAT(InnerNames(data.Selections->CRUDEntities), ElementsAreArray({"zebra", "apple"}));
  // Zebra is found here by type and in the crud list by key, so one module entry puts it in both.
  EXPECT_THAT(InnerNames(data.Selections->MyCRUDEntities), ElementsAreArray({"zebra"}));
  EXPECT_THAT(InnerNames(data.Selections->CRUDCLIEntities), ElementsAreArray({"mango"}));
  EXPECT_THAT(InnerNames(data.Selections->PersonalRowCRUDEntities), ElementsAreArray({"kiwi"}));
  EXPECT_THAT(InnerNames(data.Selections->TrafficEntities), ElementsAreArray({"mango"}));
  // Sorted by inner name, unlike the lists above, and zebra appears once despite its two matches.
  // Mango is left out because crud_cli and traffic are not sources of form entities; plain and
  // case match no source at all.
  EXPECT_THAT(InnerNames(data.Selections->FormEntities), ElementsAreArray({"apple", "kiwi", "zebra"}));
  // No entity has "harness" as a module key or type, so the result is an empty list.
  EXPECT_TRUE(EntitiesWithModule(model->Entities, "harness").empty());
  EXPECT_EQ(data.Views, nullptr);
}

TEST(TemplateData, FormEntitiesKeepTheFirstRecordOfEachName) {
  // "both" carries crud and my_crud; its my_crud-only twin (same inner name, other label)
  // comes later in the model and is not the record kept.
  gentypes::Structure both = Entity("both", {{"crud", "crud"}, {"mine", "my_crud"}});
  both.Doc = "first";
  // "Both" and "both" share the inner name "both", so only one of the two records can be kept.
  gentypes::Structure twin = Entity("Both", {{"mine", "my_crud"}});
  twin.Doc = "second";
  // The twin stands first in the model, so keeping the other record shows that the crud pass takes
  // precedence over the my_crud pass, whatever the model order.
  const appdef::Model model{.Entities = {twin, both}};
  const std::vector<gentypes::Structure> got = FormEntities({}, model);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Doc, "first");
}

TEST(TemplateData, FormEntitiesWalkNestedChildrenAndShopOrders) {
  // The entities are local values that get copied into relations, modules and the model, so the
  // steps below run in order: relations, then children, then the model.
  gentypes::Structure order = Entity("order", {{"crud", "crud"}});
  gentypes::Structure invoice = Entity("invoice", {{"crud", "crud"}});
  gentypes::Structure line = Entity("line", {{"crud", "crud"}});  // collected in step one
  gentypes::Structure line_note = Entity("line_note");            // only below line
  gentypes::Structure tag = Entity("tag");                        // child of two parents
  gentypes::Structure purchase = Entity("purchase");              // only a shop's order
  gentypes::Structure basket = Entity("basket");
  AddRelation(line, "order", order);
  AddRelation(line_note, "line", line);
  AddRelation(tag, "order", order);
  AddRelation(tag, "invoice", invoice);
  // Order gets a two-level tree: line with line_note below it, and tag beside line. The copies of
  // order already held by the relations of line and tag do not have these children.
  order.Modules["crud"].Children = {
      {"lines", Child("lines", "line", "order", {{"notes", Child("notes", "line_note", "line")}})},
      {"tags", Child("tags", "tag", "order")}};
  // Tag is reached a second time here, through its other relation, and must still be collected
  // once.
  invoice.Modules["crud"].Children = {{"tags", Child("tags", "tag", "invoice")}};

  auto model = std::make_shared<appdef::Model>();
  // Copies every entity, so it has to follow all the changes above. Only order, invoice and line
  // carry crud; the rest must be found through children or shops, or not at all.
  model->Entities = {order, invoice, line, line_note, tag, purchase, basket};
  // The key "order" makes purchase a form entity although its own inner name is "purchase"; the
  // second shop repeats it to check that it is kept once.
  model->AppModules.emplace("s1", Module("shop_one", "shop", {{"order", purchase}}));
  model->AppModules.emplace("s2", Module("shop_two", "shop", {{"order", purchase}}));
  // Has no "order" key, so it adds nothing and basket stays out of the result.
  model->AppModules.emplace("s3", Module("shop_three", "shop", {{"cart", basket}}));
  const TemplateData data = NewTemplateData(gotemplate::Value(), model);
  // The crud pass gives order, invoice and line; the walk below order adds linenote and tag; the
  // shops add purchase. Sorting these six gives the expected list.
  EXPECT_THAT(InnerNames(data.Selections->FormEntities),
              ElementsAreArray({"invoice", "line", "linenote", "order", "purchase", "tag"}));
  // Being a child does not make an entity crud, so line_note and tag are missing here, and the
  // model's order is kept.
  EXPECT_THAT(InnerNames(data.Selections->CRUDEntities), ElementsAreArray({"order", "invoice", "line"}));
}

TEST(TemplateData, BindsItsThirteenFieldsInOrder) {
  const TemplateData data = NewTemplateData(gotemplate::Value(), nullptr);
  const gotemplate::Value v = gotemplate::Value::Borrow(data);
  std::vector<std::string> names;
  for (const auto& field : v.record()->fields) names.push_back(field.name);
  // ElementsAreArray checks order as well as content, so a field that is added, moved or renamed
  // in BindRecord has to be changed here too.
  EXPECT_THAT(names, ElementsAreArray({"Model", "Data", "Views", "CRUDEntities", "CRUDCLIEntities",
                                       "MyCRUDEntities", "PersonalRowCRUDEntities",
                                       "TrafficEntities", "FormEntities", "ShopModules",
                                       "PaymentModules", "ContactFormModules", "SettingsModules"}));
  EXPECT_TRUE(v.record()->methods.empty());
}

TEST(TemplateData, TemplatesReadItsFields) {
  auto model = std::make_shared<appdef::Model>();
  model->GO.Prefix = "acme/shop";
  model->Entities = {Entity("post", {{"crud", "crud"}})};
  model->AppModules.emplace("s", Module("store", "shop"));
  // The same model is passed as the item and as the model, so .Data and .Model must read alike in
  // the cases below. It is copied rather than moved because both arguments need it.
  const TemplateData data =
      NewTemplateData(gotemplate::Value::Ref(std::shared_ptr<const appdef::Model>(model)), model);
  // Views is a null pointer with a known type: it prints as <nil> and is false in `with`, yet %T
  // still names the pointer type. The one crud entity, post, is also the one form entity, which is
  // why FormEntities has length 1.
  const struct {
    std::string_view text, want;
  } cases[] = {
      {R"({{ printf "%T" . }})", "commands.TemplateData"},
      {R"({{ printf "%+v" .Views }})", "<nil>"},
      {R"({{ printf "%T" .Model }} {{ .Model.GO.Prefix }})", "appdef.Model acme/shop"},
      {R"({{ printf "%T" .Data }} {{ .Data.GO.Prefix }})", "appdef.Model acme/shop"},
      {R"({{ .Views }} {{ printf "%T" .Views }})", "<nil> *commands.ViewTemplateData"},
      {R"({{ with .Views }}set{{ else }}absent{{ end }})", "absent"},
      {R"({{ range .CRUDEntities }}{{ .Name.PascalCase }}{{ end }})", "Post"},
      {R"({{ printf "%T" .FormEntities }} {{ len .FormEntities }})", "[]gentypes.Structure 1"},
      {R"({{ range .ShopModules }}{{ .Name.SnakeCase }}:{{ .Type }}{{ end }})", "store:shop"},
      {R"({{ printf "%T" .SettingsModules }} {{ len .SettingsModules }})",
       "[]gentypes.AppModule 0"},
      {"{{ len .CRUDCLIEntities }}{{ len .MyCRUDEntities }}{{ len .PersonalRowCRUDEntities }}"
       "{{ len .TrafficEntities }}{{ len .PaymentModules }}{{ len .ContactFormModules }}",
       "000000"},
  };
  for (const auto& c : cases) {
    // Adds the template text to a failure message, since all cases share one expectation.
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Render(c.text, gotemplate::Value::Borrow(data)), HasValue(std::string(c.want)));
  }
}

TEST(TemplateData, AbsentItemIsANilInterfaceAndNullModelIsEmpty) {
  const TemplateData data = NewTemplateData(gotemplate::Value(), nullptr);
  // An item that was never set has no type, so %T prints <nil>, where a null Views prints its
  // pointer type.
  EXPECT_THAT(
      Render(R"({{ .Data }} {{ printf "%T" .Data }} {{ with .Data }}x{{ else }}none{{ end }})",
             gotemplate::Value::Borrow(data)),
      HasValue(std::string("<no value> <nil> none")));
  // The closing bar makes the empty prefix visible: zero entities, a space, nothing, then the bar.
  EXPECT_THAT(
      Render("{{ len .Model.Entities }} {{ .Model.GO.Prefix }}|", gotemplate::Value::Borrow(data)),
      HasValue(std::string("0 |")));
}

}  // namespace
}  // namespace vorn::commands

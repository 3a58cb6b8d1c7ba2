/*
 * Checks ValidateNestedCRUD against small entity models built in memory. BaseModel gives a model
 * that passes; a table row changes it through helpers such as Items, ItemCrud or RenameItems and
 * gives the exact error text expected, or none. As the validator returns its first failure, a row
 * must leave the earlier checks satisfied for its own check to be reached. Two further tests cover
 * a repeated inner name and the depth limit. Models are built in a fixed order, entities, then
 * properties and label, then relations, because a relation copies its target.
 */
#include "scripts/sservices/smodel/nested_crud_check.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "testing/expected_matchers.h"

namespace vorn::smodel {
namespace {

using gentypes::EntityCRUDChild;
using gentypes::EntityModule;
using gentypes::Structure;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Returns a reference into model.Entities, so writes through it change the model. Look the entity
// up again after adding another one, since a push_back could move the elements. An unknown name
// throws, which keeps a misspelt row from silently testing an unchanged model.
Structure& Entity(appdef::Model& model, std::string_view snake) {
  for (Structure& entity : model.Entities) {
    if (entity.Name.SnakeCase == snake) return entity;
  }
  throw std::logic_error("no entity " + std::string(snake));
}

// One type serves for all properties: the masks select by name, and none of the expected errors
// concerns a property's type.
void AddProperties(Structure& entity, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    entity.AddProperty(
        gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                           .Type = gentypes::Builtin(gentypes::BuiltinType::kShortText)});
  }
}

// The target is copied as it stands now, so what it is given later does not show in Relation.To.
// With "node" as both ends the copy is made before the relation is added; the copied node
// therefore has no "parent", and the structure does not contain itself.
void AddRelation(appdef::Model& model, std::string_view from, const char* name,
                 std::string_view to) {
  Entity(model, from)
      .AddRelation(gentypes::Relation{.Name = gencomm::NameFromUnderscore(name),
                                      .To = std::make_shared<const Structure>(Entity(model, to))});
}

// The map is keyed by inner name, hence the conversion; at() throws for a property the entity
// lacks. The result is a copy, as the masks of a module hold whole properties while those of a
// child hold names.
gentypes::Property PropertyOf(appdef::Model& model, std::string_view entity, const char* name) {
  return Entity(model, entity).Properties.at(gencomm::NameFromUnderscore(name).InnerName);
}

// order has the nested child "items" (order_item, scoped by its relation "order"); product is
// labelled, tag is not; node points at itself.
appdef::Model BaseModel() {
  appdef::Model model;
  for (const char* name : {"product", "tag", "order", "invoice", "order_item", "node"}) {
    model.Entities.push_back(gentypes::NewStructure(name));
  }
  AddProperties(Entity(model, "product"), {"title"});
  // The label has to name an existing property, so "title" is added first, and it must be set
  // before order_item's relation takes its copy of product.
  if (!Entity(model, "product").SetLabel("title")) throw std::logic_error("label");
  AddProperties(Entity(model, "tag"), {"word"});
  AddProperties(Entity(model, "order"), {"number"});
  AddProperties(Entity(model, "invoice"), {"number"});
  AddProperties(Entity(model, "order_item"), {"name", "quantity"});
  AddProperties(Entity(model, "node"), {"title"});
  AddRelation(model, "order_item", "order", "order");
  AddRelation(model, "order_item", "invoice", "invoice");
  AddRelation(model, "order_item", "product", "product");
  AddRelation(model, "order_item", "tag", "tag");
  // Not used by the valid model. The inherited cycle case needs it as the scope relation that
  // leads from order back to order_item.
  AddRelation(model, "order", "item", "order_item");
  AddRelation(model, "node", "parent", "node");
  Entity(model, "order").Modules["crud"] = EntityModule{
      .Type = "crud",
      .Children = {
          {"items", EntityCRUDChild{
                        .Name = "items",
                        .Entity = "order_item",
                        .Relation = "order",
                        .PropertyList = {{"list", {"name"}}, {"persist", {"name", "quantity"}}}}}}};
  return model;
}

// Works only while order has a child under the key "items"; after RenameItems, at() throws.
EntityCRUDChild& Items(appdef::Model& model) {
  return Entity(model, "order").Modules["crud"].Children.at("items");
}

// A crud module on order_item with both property masks.
EntityModule& ItemCrud(appdef::Model& model) {
  // operator[] creates the module on the first call. The two masks differ, "name" for list and
  // "quantity" for persist, and a row may add to or erase from the returned module.
  EntityModule& crud = Entity(model, "order_item").Modules["crud"];
  crud.Type = "crud";
  crud.PropertyList["list"] = {PropertyOf(model, "order_item", "name")};
  crud.PropertyList["persist"] = {PropertyOf(model, "order_item", "quantity")};
  return crud;
}

// Changes only the map key; the child's Name field stays "items". The rows that expect "new" or
// "relation-options" in the message thus show that the key is the name being checked.
void RenameItems(appdef::Model& model, const std::string& name) {
  auto& children = Entity(model, "order").Modules["crud"].Children;
  // A copy, because clear() destroys the stored child before it is put back.
  EntityCRUDChild child = children.at("items");
  children.clear();
  children.emplace(name, child);
}

struct Case {
  const char* name;
  std::function<void(appdef::Model&)> change;
  const char* want;  // empty: valid
};

TEST(NestedCRUD, ChecksEveryChild) {
  const Case cases[] = {
      {"valid", [](appdef::Model&) {}, ""},
      {"child named new", [](appdef::Model& m) { RenameItems(m, "new"); },
       "entity \"order\" has invalid nested crud child name \"new\""},
      {"blank child name", [](appdef::Model& m) { RenameItems(m, " "); },
       "entity \"order\" has invalid nested crud child name \" \""},
      {"child named relation-options", [](appdef::Model& m) { RenameItems(m, "relation-options"); },
       "entity \"order\" has invalid nested crud child name \"relation-options\""},
      {"missing entity", [](appdef::Model& m) { Items(m).Entity = "supplier"; },
       "entity \"order\" child \"items\" references missing entity \"supplier\""},
      {"entity by inner name", [](appdef::Model& m) { Items(m).Entity = " Order Item "; }, ""},
      {"missing relation", [](appdef::Model& m) { Items(m).Relation = "owner"; },
       "entity \"order\" child \"items\" references missing relation \"owner\" on \"order_item\""},
      {"relation to another entity", [](appdef::Model& m) { Items(m).Relation = "product"; },
       "entity \"order\" child \"items\" relation \"product\" targets \"product\", want \"order\""},
      {"empty list mask beats the crud fallback",
       [](appdef::Model& m) {
         // The fallback offers "name" for list, yet the row must fail: an entry that is present
         // but empty counts as given and hides the fallback.
         ItemCrud(m);
         Items(m).PropertyList["list"] = {};
       },
       "entity \"order\" child \"items\" requires property list \"list\" or a child crud "
       "fallback"},
      {"no masks, crud fallback",
       [](appdef::Model& m) {
         ItemCrud(m);
         // Removing the entries, unlike emptying them, is what makes both masks come from
         // order_item's crud module.
         Items(m).PropertyList.clear();
       },
       ""},
      {"no masks, crud fallback without persist",
       [](appdef::Model& m) {
         // Each mask falls back by itself: list still finds "name" in the module, so the failure
         // names "persist".
         ItemCrud(m).PropertyList.erase("persist");
         Items(m).PropertyList.clear();
       },
       "entity \"order\" child \"items\" requires property list \"persist\" or a child crud "
       "fallback"},
      {"no masks, no crud module", [](appdef::Model& m) { Items(m).PropertyList.clear(); },
       "entity \"order\" child \"items\" requires property list \"list\" or a child crud "
       "fallback"},
      {"unknown property", [](appdef::Model& m) { Items(m).PropertyList["persist"] = {"color"}; },
       "entity \"order\" child \"items\" property \"color\" does not exist on \"order_item\""},
      {"scope relation in a relation mask",
       [](appdef::Model& m) { Items(m).RelationList["list"] = {"order"}; },
       "entity \"order\" child \"items\" scope relation \"order\" cannot be configured as a "
       "relation field"},
      {"scope relation in the crud fallback",
       [](appdef::Model& m) {
         // The capital letter shows that the scope relation is compared by inner name: "Order"
         // still matches the "order" found in the inherited mask.
         Items(m).Relation = "Order";
         ItemCrud(m).RelationList["list"] = {Entity(m, "order_item").Relations.at("order")};
       },
       "entity \"order\" child \"items\" scope relation \"order\" cannot be configured as a "
       "relation field"},
      {"unknown relation",
       [](appdef::Model& m) { Items(m).RelationList["persist"] = {"supplier"}; },
       "entity \"order\" child \"items\" relation \"supplier\" does not exist on \"order_item\""},
      {"relation target without label",
       [](appdef::Model& m) {
         // "product" has a label and passes, so the error about "tag" also shows that the check
         // goes on past the first name in a mask.
         Items(m).RelationList["persist"] = {"product", "tag"};
       },
       "entity \"order\" child \"items\" relation \"tag\" target \"tag\" requires a label"},
      {"labelled relation target",
       [](appdef::Model& m) { Items(m).RelationList["list"] = {"product"}; }, ""},
      {"empty relation mask checks nothing",
       [](appdef::Model& m) {
         // The inherited mask would fail, as tag has no label. The child's own empty mask replaces
         // it, which leaves no relation to check.
         ItemCrud(m).RelationList["list"] = {Entity(m, "order_item").Relations.at("tag")};
         Items(m).RelationList["list"] = {};
       },
       ""},
      {"entity nested under itself",
       [](appdef::Model& m) {
         // The child is complete, with a relation that targets its parent entity and both masks
         // filled, so the cycle is the only thing left to report.
         Entity(m, "node").Modules["crud"] = EntityModule{
             .Type = "crud",
             .Children = {{"kids", EntityCRUDChild{.Name = "kids",
                                                   .Entity = "node",
                                                   .Relation = "parent",
                                                   .PropertyList = {{"list", {"title"}},
                                                                    {"persist", {"title"}}}}}}};
       },
       "nested crud hierarchy contains a cycle through \"node\""},
      {"cycle through inherited children",
       [](appdef::Model& m) {
         // "items" gives no children and so takes over "back": the path runs order, order_item,
         // order. The message names "order" because the walk from order comes before the one from
         // order_item.
         ItemCrud(m).Children = {
             {"back",
              EntityCRUDChild{.Name = "back",
                              .Entity = "order",
                              .Relation = "item",
                              .PropertyList = {{"list", {"number"}}, {"persist", {"number"}}}}}};
       },
       "nested crud hierarchy contains a cycle through \"order\""},
      {"children given by the child replace the inherited ones",
       [](appdef::Model& m) {
         // The two children name different missing entities, so the message tells which was met.
         // It speaks of "order_item" since that is the parent at the second level.
         ItemCrud(m).Children = {{"bad", EntityCRUDChild{.Name = "bad", .Entity = "ghost"}}};
         Items(m).Children = {{"again", EntityCRUDChild{.Name = "again", .Entity = "supplier"}}};
       },
       "entity \"order_item\" child \"again\" references missing entity \"supplier\""},
      {"empty children inherit",
       [](appdef::Model& m) {
         ItemCrud(m).Children = {{"bad", EntityCRUDChild{.Name = "bad", .Entity = "ghost"}}};
         // Empty children count as not given, in contrast to an empty mask, which counts as given.
         Items(m).Children = {};
       },
       "entity \"order_item\" child \"bad\" references missing entity \"ghost\""},
      {"one child entity under two parents",
       [](appdef::Model& m) {
         // order_item now hangs under both order and invoice, each time scoped by the relation to
         // that parent. This is valid because a cycle means a repeat on one path, not a second
         // visit in the whole model.
         Entity(m, "invoice").Modules["crud"] = EntityModule{
             .Type = "crud",
             .Children = {{"lines", EntityCRUDChild{.Name = "lines",
                                                    .Entity = "order_item",
                                                    .Relation = "invoice",
                                                    .PropertyList = {{"list", {"name"}},
                                                                     {"persist", {"name"}}}}}}};
       },
       ""},
      {"children of a module that is no crud module",
       [](appdef::Model& m) {
         // Neither the key nor the Type is "crud", so the missing "ghost" is not looked up.
         Entity(m, "invoice").Modules["list"] = EntityModule{
             .Type = "list", .Children = {{"x", EntityCRUDChild{.Name = "x", .Entity = "ghost"}}}};
       },
       ""},
      {"crud module under another key",
       [](appdef::Model& m) {
         Entity(m, "invoice").Modules["admin"] = EntityModule{
             .Type = "crud", .Children = {{"x", EntityCRUDChild{.Name = "x", .Entity = "ghost"}}}};
       },
       "entity \"invoice\" child \"x\" references missing entity \"ghost\""},
      {"several crud modules: the first by key",
       [](appdef::Model& m) {
         // "ghost" and "phantom" differ so that the message reveals the module taken: "b_crud"
         // sorts before "c_crud".
         Entity(m, "invoice").Modules["b_crud"] = EntityModule{
             .Type = "crud", .Children = {{"x", EntityCRUDChild{.Name = "x", .Entity = "ghost"}}}};
         Entity(m, "invoice").Modules["c_crud"] =
             EntityModule{.Type = "crud",
                          .Children = {{"y", EntityCRUDChild{.Name = "y", .Entity = "phantom"}}}};
       },
       "entity \"invoice\" child \"x\" references missing entity \"ghost\""},
      {"several crud modules: the key crud wins",
       [](appdef::Model& m) {
         Entity(m, "invoice").Modules["a_crud"] = EntityModule{
             .Type = "crud", .Children = {{"x", EntityCRUDChild{.Name = "x", .Entity = "ghost"}}}};
         // This module has no children and wins by its key, although "a_crud" sorts first; the
         // broken child there is not reached.
         Entity(m, "invoice").Modules["crud"] = EntityModule{.Type = "crud"};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per row, so that no change carries over to the next.
    appdef::Model model = BaseModel();
    c.change(model);
    if (std::string(c.want).empty()) {
      EXPECT_THAT(ValidateNestedCRUD(model), IsOk());
    } else {
      EXPECT_THAT(ValidateNestedCRUD(model), ErrorIs(std::string(c.want)));
    }
  }
}

TEST(NestedCRUD, LaterEntityOfTheSameInnerNameWins) {
  appdef::Model model = BaseModel();
  // A second "order item" without the scope relation replaces the first for the lookup.
  model.Entities.push_back(gentypes::NewStructure("OrderItem"));
  // The message writes "orderitem", the snake name of the added entity, which proves that the
  // later one was looked up although the child asks for "order_item".
  EXPECT_THAT(ValidateNestedCRUD(model),
              ErrorIs(std::string(
                  "entity \"order\" child \"items\" references missing relation \"order\" on "
                  "\"orderitem\"")));
}

// e0 has the child e1, e1 the child e2, and so on: `entities` entities, one parent fewer.
appdef::Model Chain(int entities) {
  appdef::Model model;
  for (int i = 0; i < entities; ++i) {
    Structure entity = gentypes::NewStructure("e" + std::to_string(i));
    AddProperties(entity, {"title"});
    // back() is the entity before this one, already complete with its own "up" relation. The crud
    // modules follow in a second loop, so the copies made here hold none.
    if (i > 0) {
      entity.AddRelation(
          gentypes::Relation{.Name = gencomm::NameFromUnderscore("up"),
                             .To = std::make_shared<const Structure>(model.Entities.back())});
    }
    model.Entities.push_back(std::move(entity));
  }
  // The last entity gets no module and ends the chain. Chain(3) gives e0 the child e1 and e1 the
  // child e2, so e2 has two parents on its path.
  for (int i = 0; i + 1 < entities; ++i) {
    model.Entities[i].Modules["crud"] = EntityModule{
        .Type = "crud",
        .Children = {{"down", EntityCRUDChild{
                                  .Name = "down",
                                  .Entity = "e" + std::to_string(i + 1),
                                  .Relation = "up",
                                  .PropertyList = {{"list", {"title"}}, {"persist", {"title"}}}}}}};
  }
  return model;
}

TEST(NestedCRUD, DepthIsBounded) {
  // With 201 entities, e200 has 200 parents, exactly kMaxNestedCRUDDepth, and passes; one more
  // entity gives e201 a 201st parent and fails.
  EXPECT_THAT(ValidateNestedCRUD(Chain(201)), IsOk());
  EXPECT_THAT(ValidateNestedCRUD(Chain(202)),
              ErrorIs(std::string("nested crud hierarchy too deep (over 200 levels)")));
}

}  // namespace
}  // namespace vorn::smodel

// The model template functions over one small in-memory model: CRUD selectors, module
// mappings, module membership, types and columns, property sets, role access and the
// server-side rendering routes, each run as a template through the function table.

#include "scripts/scommands/genc/commands/model_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/property_sets.h"
#include "scripts/scommands/genc/commands/type_funcs.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::Property;
using gentypes::Relation;
using gentypes::Structure;
using gentypes::Type;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Every form of a name meets here. The inner name drops underscores and case, so "created_at"
// gives "createdat" and "Content_Editor" equals "contenteditor", while the snake-case name keeps
// the underscores it was given.
gencomm::Name N(std::string_view name) { return gencomm::NameFromUnderscore(name); }

// A project type differs from a built-in by carrying an extension. `value` decides whether a
// required property gets the Required Go forms, and `suffixes` name its SQL columns: none leaves
// the type without columns.
Type ProjectType(std::string_view name, std::string go_name, bool value,
                 std::vector<std::string> suffixes = {}) {
  auto ext = std::make_shared<gentypes::TypeExtension>();
  ext->GoName = go_name;
  ext->TSName = go_name + "TS";
  ext->TSSchema = go_name + "ZodSchema";
  ext->FieldName = go_name + "Editor";
  // Calling front() on an empty vector is undefined, hence the test first. With suffixes "a", "b",
  // "c" the search column is "a", so the property sku gets the column name "sku_a".
  ext->SearchColumn = suffixes.empty() ? "text" : suffixes.front();
  for (auto& s : suffixes) ext->Columns.push_back({.Suffix = s, .SQL = "TEXT"});
  Type t{.Name = N(name), .Extension = ext};
  // An empty definition is enough, since it is its presence that counts: a required sku becomes
  // local_sku.RequiredSku, while color, without one, stays local_color.Color.
  if (value) t.Value = std::make_shared<gentypes::ValueDefinition>();
  return t;
}

// Only name, type and flags are set here. Permissions and the group start out empty, and tests
// that need them fill them in on the result or on the stored property.
Property P(std::string_view name, const Type& type, gentypes::PropertyFlags flags = {}) {
  return Property{.Name = N(name), .Type = type, .Flags = flags};
}
Property P(std::string_view name, BuiltinType type, gentypes::PropertyFlags flags = {}) {
  return P(name, Builtin(type), flags);
}

// The super flag, not the name, is what gives a role access without being listed in any property's
// permissions.
gentypes::Role R(std::string_view name, bool super = false) {
  return gentypes::Role{.Name = N(name), .Flags = {.Super = super}};
}

// The entity's property or relation of the given name, in any written form.
const Property& Of(const Structure& s, std::string_view name) {
  // The map is keyed by inner name, so "gift_note" is looked up as "giftnote". at() throws on an
  // unknown name, which stops a test with a misspelt fixture name. The reference points into the
  // entity, so the entity must outlive it.
  return s.Properties.at(N(name).InnerName);
}
const Relation& RelOf(const Structure& s, std::string_view name) {
  return s.Relations.at(N(name).InnerName);
}

// The constructor builds in dependency order: customer first, because order's relations point at a
// copy of it, and each entity's properties and relations before its modules, because modules hold
// copies. The model copies the entities last, so a change to `order` or `customer` after
// construction would not reach the templates, which read the model's copies.
struct Fixture {
  // Three suffixes make one property span three columns, and their order is kept: "sku_a, sku_b,
  // sku_c". The name also matches a built-in type, so lookups that went by name alone would give
  // the wrong Go type.
  Type sku = ProjectType("sku", "Sku", /*value=*/true, {"a", "b", "c"});
  Type color = ProjectType("color", "Color", /*value=*/false);
  // Used only as the customer's label type. It therefore shows up for an order only by way of the
  // order's relations to customer.
  Type badge = ProjectType("badge", "Badge", /*value=*/true);
  std::shared_ptr<appdef::Model> model = std::make_shared<appdef::Model>();
  Structure order, customer, blog_post;

  Fixture() {
    // customer: labelled by a project type; read-only; its crud module under another key.
    customer = gentypes::NewStructure("customer");
    customer.AddProperty(P("id", BuiltinType::kID));
    customer.AddProperty(P("name", BuiltinType::kNiceName));
    customer.AddProperty(P("email", BuiltinType::kEmail));
    customer.AddProperty(P("user_name", BuiltinType::kUsername));
    customer.AddProperty(P("badge", badge));
    // Edited in the stored property, so it must happen before the module lists and customer_ref
    // copy it. A role in R may read only: "name" is readable for the editor and never writable.
    customer.Properties.at("name").Perms.R = {R("contenteditor")};
    // RW alone grants both directions: "email" appears in the editor's readable set without being
    // listed under R.
    customer.Properties.at("email").Perms.RW = {R("contenteditor")};
    // EXPECT rather than ASSERT, because ASSERT returns from the function with a void expression
    // and does not compile in a constructor.
    EXPECT_TRUE(customer.SetLabel("badge").has_value());
    // Key and type differ on purpose. Lookups by the key "crud" miss this module, so hasCRUD is
    // false, while lookups by type find it, so crudEntities includes the customer.
    customer.Modules["admin"] = {
        .Type = "crud",
        .PropertyList = {{"list", {Of(customer, "name")}}, {"persist", {Of(customer, "email")}}}};
    // The mere presence of this module empties the role-writable sets, even for a super role.
    // Tests that look at write permissions must erase it first.
    customer.Modules["ro"] = {.Type = "read_only"};
    // A copy taken here, after label, permissions and modules are set. The related entity's label
    // type is read through this copy, so setting the label later would lose "badge" from the
    // order's CLI types.
    const auto customer_ref = std::make_shared<const Structure>(customer);

    // order: every selector's module, a group with a checkbox, money and value types.
    order = gentypes::NewStructure("order");
    // Both gift properties share this group. Because it has a checkbox, persisting gift_note alone
    // also brings in gift_wrap_checkbox.
    const auto gift = std::make_shared<const gentypes::PropertyGroup>(
        gentypes::PropertyGroup{.Name = N("gift_wrap"), .Checkbox = "Wrap it"});
    // Title goes in before id, and neither in name order, so an expected list that starts with id
    // or runs by inner name cannot pass through insertion order alone.
    order.AddProperty(P("title", BuiltinType::kShortText, {.List = true}));
    order.AddProperty(P("id", BuiltinType::kID));
    // System properties stay out of the role-writable sets and the details fallback, yet
    // systemProperties returns them.
    order.AddProperty(P("created_at", BuiltinType::kCreatedAt, {.System = true}));
    order.AddProperty(P("modified_at", BuiltinType::kModifiedAt, {.System = true}));
    order.AddProperty(P("price", BuiltinType::kMoney, {.List = true}));
    // Required together with a type that has a value definition is the one combination here that
    // yields the Required forms.
    order.AddProperty(P("sku", sku, {.Required = true}));
    // Named unlike its type, so results tell the two apart: property lists print "code", type
    // lists print "color".
    order.AddProperty(P("code", color));
    // The odd one out among the system properties: writableProperties still lists it, so that set
    // cannot be filtering on the system flag, whereas roleWritableProperties drops it even for a
    // super role.
    order.AddProperty(P("status", BuiltinType::kShortText, {.System = true}));
    Property note = P("gift_note", BuiltinType::kShortText);
    note.Group = gift;
    Property box = P("gift_wrap_checkbox", BuiltinType::kBool);
    box.Group = gift;
    order.AddProperty(note);
    order.AddProperty(box);
    order.AddRelation({.Name = N("customer"), .To = customer_ref});
    // A second relation to the same target. By inner name "buyer" comes before "customer", so it
    // is the one crudRelationTargets keeps for that target.
    order.AddRelation({.Name = N("buyer"), .To = customer_ref});
    // The only system relation: a super role can read it but not write it, and it is the one
    // filtered out of the four when system relations are excluded.
    order.AddRelation({.Name = N("audit"), .Flags = {.System = true}, .To = customer_ref});
    // Copied before "parent" is added, so the target has no parent relation itself and no
    // ownership cycle arises. The target is thus a different object from the entity given to the
    // template, and the "ordermodel" alias cannot depend on comparing addresses.
    const auto order_self = std::make_shared<const Structure>(order);
    order.AddRelation({.Name = N("parent"), .To = order_self});
    // Both lambdas have a deduced return type, which drops the reference, so they hand out copies.
    // The modules stay valid whatever later happens to order's maps.
    const auto rel = [&](std::string_view n) { return RelOf(order, n); };
    const auto prop = [&](std::string_view n) { return Of(order, n); };
    // The repeats tell two rules apart: title twice in the property list comes out once, while
    // customer twice in the relation list comes out twice. "parent" leads the persist relations so
    // that sorting by name is visible in crudConfiguredRelations.
    order.Modules["crud"] = {
        .Type = "crud",
        .PropertyList = {{"list", {prop("title"), prop("price"), prop("title")}},
                         {"persist", {prop("gift_note"), prop("title")}}},
        .RelationList = {{"list", {rel("customer"), rel("customer")}},
                         {"persist", {rel("parent"), rel("customer"), rel("buyer")}}}};
    // The second sku is dropped at its later place, giving sku, title, code. Status stands only in
    // "list", so its type would not count for hasCRUDCLIType by itself; short_text counts because
    // title is persisted.
    order.Modules["cli"] = {
        .Type = "crud_cli",
        .PropertyList = {{"list", {prop("status")}},
                         {"persist", {prop("sku"), prop("title"), prop("code"), prop("sku")}}},
        .RelationList = {{"persist", {rel("customer"), rel("buyer")}}}};
    // The checkbox is named ahead of its note, so it must stay first and must not be appended
    // again. With no "list" entry the list selector gives an empty result.
    order.Modules["mine"] = {.Type = "my_crud",
                             .PropertyList = {{"persist", {prop("gift_wrap_checkbox"),
                                                           prop("gift_note")}}}};
    // Mappings are looked up by the key "visits", membership by the type "traffic": hasTraffic is
    // true although hasModuleMapping with "traffic" is false. Both fields map to title, and both
    // are kept because the entries are distinguished by field name.
    order.Modules["visits"] = {
        .Type = "traffic",
        .PropertyMap = {{"fields", {{"b", prop("title")}, {"a", prop("title")}}}},
        .RelationMap = {{"rels", {{"to", rel("customer")}}}},
        .Property = {{"limit", {.Type = Builtin(BuiltinType::kShortText), .Value = "10"}}}};
    // An empty "details" counts as unset, so the details properties fall back to the flags, while
    // the filled "list" is enough to make hasSSR true.
    order.Modules["ssr"] = {.Type = "ssr",
                            .PropertyList = {{"list", {prop("price"), prop("title"), prop("price")}},
                                             {"details", {}}}};

    // blog_post: pages with a {lang} route and seo mappings.
    blog_post = gentypes::NewStructure("blog_post");
    blog_post.AddProperty(P("id", BuiltinType::kID));
    blog_post.AddProperty(P("title", BuiltinType::kWebTitle));
    blog_post.AddProperty(P("slug", BuiltinType::kWebSlug));
    blog_post.AddProperty(P("body", BuiltinType::kBlockContent));
    blog_post.AddProperty(P("cover", BuiltinType::kImage));
    // Found as the route's language property by its type, since its name is not "lang" and no
    // filter mapping is given.
    blog_post.AddProperty(P("locale", BuiltinType::kLanguage));
    blog_post.AddProperty(P("author", BuiltinType::kShortText));
    const auto bp = [&](std::string_view n) { return Of(blog_post, n); };
    // The spaces around the route must survive into the output. The list route holds only blanks,
    // which counts as unset and leads to the default "/blog_posts". The repeated body shows that
    // the block-content selection keeps repeats where the details list does not.
    blog_post.Modules["ssr"] = {
        .Type = "ssr",
        .PropertyList = {{"list", {bp("title")}}, {"details", {bp("body"), bp("title"), bp("body")}}},
        .Property = {{"route", {.Value = " /{lang}/blog/{slug} "}}, {"route-list", {.Value = "  "}}}};
    // cover is mapped only under "meta" and author only under "og", so their places in the result
    // show which map is walked first. Writing "og" first here keeps the literal's order from
    // giving that result.
    blog_post.Modules["seo"] = {
        .Type = "seo",
        .PropertyMap = {{"og", {{"title", bp("title")}, {"description", bp("author")}}},
                        {"meta", {{"title", bp("title")}, {"image", bp("cover")}, {"slug", bp("slug")}}}}};

    // Data() addresses these by position, so the order here must match its indexes 0, 1 and 2. It
    // is also the order the entity lists are expected to keep.
    model->Entities = {order, customer, blog_post};
    gentypes::AppModule shop{.Name = N("shop_settings"), .Type = "shop"};
    shop.Entities["buyer"] = customer;
    // Written zeta before alpha; appModuleProperties must return alpha first.
    shop.PropertyMap["fields"] = {{"zeta", Of(order, "title")}, {"alpha", Of(order, "price")}};
    shop.RelationMap["links"] = {{"owner", RelOf(order, "customer")}};
    shop.Property["currency"] = {.Value = "EUR"};
    shop.Modules["payment"] = "pay_Box";
    // The first argument is the declared name. "shop_settings" and "ShopSettings" share the inner
    // name "shopsettings" but have different snake-case names, so one lookup can match by inner
    // name and another by snake-case name.
    model->AppModules.emplace("shop_settings", shop);
    model->AppModules.emplace("ShopSettings",
                              gentypes::AppModule{.Name = N("ShopSettings"), .Type = "shop"});
    // The declared name sorts last and the inner name first. Its place at the head of
    // appModulesByType shows that inner names order the list and declared names only settle ties,
    // where "ShopSettings" precedes "shop_settings" because capitals sort before small letters.
    model->AppModules.emplace("zz", gentypes::AppModule{.Name = N("alpha"), .Type = "shop"});
  }

  // The borrowed values refer to the model's objects, so the fixture must outlive the returned
  // value. The roles are temporaries that would be gone after their own line, so the value has to
  // own them.
  gotemplate::Value Data() const {
    gotemplate::ValueMap m;
    m.emplace("order", gotemplate::Value::Borrow(model->Entities[0]));
    m.emplace("customer", gotemplate::Value::Borrow(model->Entities[1]));
    m.emplace("blog_post", gotemplate::Value::Borrow(model->Entities[2]));
    m.emplace("model", gotemplate::Value::Borrow(*model));
    m.emplace("entities", gotemplate::Value::Borrow(model->Entities));
    m.emplace("editor", gotemplate::Value::Own(R("Content_Editor")));
    m.emplace("other", gotemplate::Value::Own(R("guest")));
    m.emplace("super", gotemplate::Value::Own(R("admin", /*super=*/true)));
    return gotemplate::Value::Map(std::move(m));
  }
};

// Functions are registered before parsing, as Go templates require for the names to be known. A
// parse error or a failing template function comes back as the error, and output written before
// the failure is dropped.
Expected<std::string> RenderOver(const Fixture& f, std::string_view text) {
  gotemplate::Template t = gotemplate::Template::New("t");
  t.Funcs(NewGoTemplateFuncs(f.model));
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, f.Data()), "");
  return out;
}

// The snake-case names of a list the expression gives, each followed by ",".
std::string Names(std::string_view expr) {
  // The comma after every name rather than between them makes an empty list print as "" and keeps
  // neighbouring names apart. The expression is pasted in as it is, so it may carry arguments such
  // as "$.order".
  return "{{ range " + std::string(expr) + " }}{{ .Name.SnakeCase }},{{ end }}";
}

// `want` is the full output in RunCases, but a part of the error message in the failing-lookup
// test, where an empty text means that rendering must succeed.
struct Case {
  std::string text, want;
};

// EXPECT lets the remaining cases run after a mismatch, and the trace names the template that
// failed.
void RunCases(const Fixture& f, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(RenderOver(f, c.text), HasValue(c.want));
  }
}

// For crudConfiguredRelations, the stored lists customer, customer and parent, customer, buyer
// join and shrink to customer, parent, buyer, then sort to buyer, customer, parent.
// crudRelationTargets walks that result: buyer takes the customer entity, customer is dropped as a
// second relation to it, and parent takes order.
TEST(ModelFuncs, CRUDSelectors) {
  const Fixture f;
  RunCases(f, {
      // By key "crud" only: the customer's crud module sits under "admin".
      {Names("crudListProperties .order"), "title,price,"},
      {Names("crudListProperties .customer"), ""},
      {Names("crudPersistProperties .customer"), ""},
      // The group's checkbox comes after the listed properties.
      {Names("crudPersistProperties .order"), "gift_note,title,gift_wrap_checkbox,"},
      // Relation lists as stored, repeats kept; found by type.
      {Names("crudListRelations .order"), "customer,customer,"},
      {Names("crudPersistRelations .order"), "parent,customer,buyer,"},
      {Names("crudListRelations .customer"), ""},
      // The same module found by type answers the other selectors.
      {"{{ range crudConfiguredRelations .customer }}x{{ end }}", ""},
      {"{{ range crudConfiguredRelations .order }}{{ .Relation.Name.SnakeCase }}>"
       "{{ .Target.Name.SnakeCase }},{{ end }}",
       "buyer>customer,customer>customer,parent>order,"},
      {"{{ range crudRelationTargets .order }}{{ .Relation.Name.SnakeCase }}:"
       "{{ crudRelationModelAlias $.order . }},{{ end }}",
       "buyer:customerrelationmodel,parent:ordermodel,"},
      {Names("crudCLIListProperties .order"), "status,"},
      {Names("crudCLIPersistProperties .order"), "sku,title,code,"},
      {Names("crudCLIPersistRelations .order"), "customer,buyer,"},
      // Only the persisted properties of crud_cli count.
      {R"({{ hasCRUDCLIType .order "sku" }} {{ hasCRUDCLIType .order "color" }})", "true true"},
      {R"({{ hasCRUDCLIType .order "short_text" }} {{ hasCRUDCLIType .order "id" }})",
       "true false"},
      {R"({{ hasCRUDCLIType .customer "nice_name" }})", "false"},
      // Naming the checkbox in the list keeps it once at its place.
      {Names("myCrudPersistProperties .order"), "gift_wrap_checkbox,gift_note,"},
      {Names("myCrudListProperties .order"), ""},
      {Names("personalRowCRUDPersistProperties .order"), ""},
      {Names("harnessListProperties .order") + Names("harnessPersistProperties .order"), ""},
  });
}

// Unlike Properties, these selections do not move id to the front: it stands at its plain place
// between "giftwrapcheckbox" and "modifiedat".
TEST(ModelFuncs, SortedSelectionsFollowInnerNames) {
  const Fixture f;
  std::vector<std::string> names;
  for (const Property& p : SortedProperties(f.order, [](const Property&) { return true; })) {
    names.push_back(p.Name.InnerName);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("code", "createdat", "giftnote", "giftwrapcheckbox",
                                            "id", "modifiedat", "price", "sku", "status",
                                            "title"));
  EXPECT_TRUE(SortedProperties(f.order, [](const Property&) { return false; }).empty());
  EXPECT_EQ(SortedRelationsMatching(f.order, [](const Relation& r) { return !r.Flags.System; })
                .size(),
            3u);
}

// appModuleByName tries inner names first. "shopsettings" matches two modules that way and takes
// the declared name "ShopSettings"; "shop_settings" is no inner name, so it falls through to the
// snake-case match and finds the other module.
TEST(ModelFuncs, ModuleMappings) {
  const Fixture f;
  RunCases(f, {
      {R"({{ (moduleProperty .order "visits" "fields" "a").Name.SnakeCase }})", "title"},
      {R"({{ moduleValue .order "visits" "limit" }})", "10"},
      {R"({{ hasModuleMapping .order "visits" "fields" "b" }})", "true"},
      {R"({{ hasModuleMapping .order "visits" "fields" "c" }})", "false"},
      {R"({{ hasModuleMapping .order "traffic" "fields" "a" }})", "false"},
      {R"({{ hasModuleValue .order "visits" "limit" }} {{ hasModuleValue .order "visits" "x" }})",
       "true false"},
      {R"({{ hasModuleValue .customer "visits" "limit" }})", "false"},
      // Inner-name order, declared name among equals; none for an unknown type.
      {R"({{ range appModulesByType "shop" }}{{ .Name.SnakeCase }},{{ end }})",
       "alpha,shopsettings,shop_settings,"},
      {R"({{ range appModulesByType "Shop" }}x{{ end }})", ""},
      {R"({{ (appModuleByName "shop_settings").Name.SnakeCase }})", "shop_settings"},
      // Both hold the inner name: the smaller declared name wins.
      {R"({{ (appModuleByName "shopsettings").Name.SnakeCase }})", "shopsettings"},
      {R"({{ $m := appModuleByName "shop_settings" }}{{ (appModuleEntity $m "buyer").Name.SnakeCase }})",
       "customer"},
      {R"({{ $m := appModuleByName "shop_settings" }}{{ (appModuleProperty $m "fields" "zeta").Name.SnakeCase }})",
       "title"},
      {R"({{ $m := appModuleByName "shop_settings" }}{{ hasAppModuleProperty $m "fields" "zeta" }} {{ hasAppModuleProperty $m "links" "owner" }})",
       "true false"},
      {R"({{ $m := appModuleByName "shop_settings" }}{{ range appModuleProperties $m "fields" }}{{ .Name }}={{ .Property.Name.SnakeCase }},{{ end }}|{{ range appModuleProperties $m "none" }}x{{ end }})",
       "alpha=price,zeta=title,|"},
      {R"({{ $m := appModuleByName "shop_settings" }}{{ (appModuleRelation $m "links" "owner").Name.SnakeCase }})",
       "customer"},
      {R"({{ $m := appModuleByName "shop_settings" }}{{ appModuleValue $m "currency" }} {{ appModuleRef $m "payment" }})",
       "EUR pay_Box"},
  });
}

TEST(ModelFuncs, FailingLookupsStopTheTemplate) {
  const Fixture f;
  // Variables do not carry over between templates, so each case that needs the module starts with
  // this lookup.
  const std::string m = R"({{ $m := appModuleByName "shop_settings" }})";
  // Several cases differ from an existing name only by case ("A", "Limit", "Currency") to hold the
  // lookups to exact matching. "ShopSettings" fails as well, since a declared name is neither an
  // inner nor a snake-case name.
  const std::vector<Case> cases = {
      {R"({{ moduleProperty .order "crud2" "fields" "a" }})",
       R"(entity "Order" does not have module "crud2")"},
      {R"({{ moduleValue .customer "visits" "limit" }})",
       R"(entity "Customer" does not have module "visits")"},
      {R"({{ moduleProperty .order "visits" "nofields" "a" }})",
       R"(entity "Order" module "visits" does not map nofields.a)"},
      {R"({{ moduleProperty .order "visits" "fields" "A" }})",
       R"(entity "Order" module "visits" does not map fields.A)"},
      {R"({{ moduleValue .order "visits" "Limit" }})",
       R"(entity "Order" module "visits" does not define property "Limit")"},
      {R"({{ appModuleByName "ShopSettings" }})",
       R"(application module "ShopSettings" does not exist)"},
      {m + R"({{ appModuleEntity $m "seller" }})",
       R"(application module "shop_settings" does not map entity role "seller")"},
      {m + R"({{ appModuleProperty $m "fields" "beta" }})",
       R"(application module "shop_settings" does not map fields.beta)"},
      {m + R"({{ appModuleRelation $m "fields" "owner" }})",
       R"(application module "shop_settings" does not map fields.owner)"},
      {m + R"({{ appModuleValue $m "Currency" }})",
       R"(application module "shop_settings" does not define value "Currency")"},
      {m + R"({{ appModuleRef $m "pay" }})",
       R"(application module "shop_settings" does not map module role "pay")"},
      {R"({{ labelProperty .order }})", R"(entity "Order" has no label property)"},
      {R"({{ ssrRouteLanguageProperty .order }})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty text is contained in every message, so ErrorContains could not express success.
    // These cases accept any output: the order's default route has no {lang}, so it needs no
    // language property and does not fail.
    if (c.want.empty()) {
      EXPECT_THAT(RenderOver(f, c.text), HasValue(::testing::_));
      continue;
    }
    EXPECT_THAT(RenderOver(f, c.text), ErrorContains(c.want));
  }
}

TEST(ModelFuncs, ModuleMembership) {
  const Fixture f;
  RunCases(f, {
      {Names("properties .order"),
       "id,code,created_at,gift_note,gift_wrap_checkbox,modified_at,price,sku,status,title,"},
      {Names("relations .order"), "audit,buyer,customer,parent,"},
      {R"({{ hasType .order "created_at" }} {{ hasType .order "CreatedAt" }} {{ hasType .order "customer" }})",
       "true false false"},
      // hasSSR needs a non-empty list or details under the key "ssr".
      {"{{ hasSSR .order }} {{ hasSSR .customer }} {{ hasSSR .blog_post }}", "true false true"},
      {"{{ hasCRUD .order }} {{ hasCRUD .customer }}", "true false"},
      {"{{ hasCRUDCLI .order }} {{ hasMyCRUD .order }} {{ hasPersonalRowCRUD .order }} "
       "{{ hasTraffic .order }} {{ hasHarness .order }} {{ hasTraffic .customer }}",
       "true true false true false false"},
      // By type: the customer's crud module under "admin" counts; model order kept.
      {Names("crudEntities .model"), "order,customer,"},
      {Names("crudCLIEntities .model") + "|" + Names("myCrudEntities .model") + "|" +
           Names("trafficEntities .model"),
       "order,|order,|order,"},
      {"{{ personalRowCRUDEntities .model }}{{ harnessEntities .model }}", "[][]"},
      {R"({{ range trafficModuleProperties .order "fields" }}{{ .Name }}={{ .Property.Name.SnakeCase }},{{ end }})",
       "a=title,b=title,"},
      {R"({{ range trafficModuleProperties .order "rels" }}x{{ end }}{{ range trafficModuleProperties .customer "fields" }}x{{ end }})",
       ""},
      {R"({{ range trafficModuleRelations .order "rels" }}{{ .Name }}={{ .Relation.Name.SnakeCase }},{{ end }})",
       "to=customer,"},
  });
  // Inner names, not snake-case names, order the list; an "Id" property comes first.
  Structure s = gentypes::NewStructure("thing");
  // The two orders disagree here. As inner names "barba" sorts before "barz"; as snake-case names
  // "bar_z" would come before "barb_a", because "_" sorts before "b".
  s.AddProperty(P("bar_z", BuiltinType::kShortText));
  s.AddProperty(P("barb_a", BuiltinType::kShortText));
  s.AddProperty(P("Id", BuiltinType::kID));
  std::vector<std::string> names;
  for (const Property& p : Properties(s)) names.push_back(p.Name.SnakeCase);
  EXPECT_THAT(names, ::testing::ElementsAre("id", "barb_a", "bar_z"));
}

// Each built-in type: Go name, Go type, decoder.
struct BuiltinRow {
  // go_type is a column of its own because it does not always follow from go_name: CreatedAt and
  // ModifiedAt both use types.Time and its decoder.
  BuiltinType type;
  std::string_view go_name, go_type, unmarshal;
};
constexpr BuiltinRow kBuiltinRows[] = {
    {BuiltinType::kID, "ID", "types.ID", "types.UnmarshalID"},
    {BuiltinType::kCreatedAt, "CreatedAt", "types.Time", "types.UnmarshalTime"},
    {BuiltinType::kModifiedAt, "ModifiedAt", "types.Time", "types.UnmarshalTime"},
    {BuiltinType::kDateTime, "DateTime", "types.DateTime", "types.UnmarshalDateTime"},
    {BuiltinType::kUsername, "Username", "types.Username", "types.UnmarshalUsername"},
    {BuiltinType::kLanguage, "Language", "types.Language", "types.UnmarshalLanguage"},
    {BuiltinType::kRole, "Role", "types.Role", "types.UnmarshalRole"},
    {BuiltinType::kPassword, "Password", "types.Password", "types.UnmarshalPassword"},
    {BuiltinType::kEmail, "Email", "types.Email", "types.UnmarshalEmail"},
    {BuiltinType::kNiceName, "NiceName", "types.NiceName", "types.UnmarshalNiceName"},
    {BuiltinType::kBlockContent, "BlockContent", "types.BlockContent",
     "types.UnmarshalBlockContent"},
    {BuiltinType::kJsonValue, "JsonValue", "types.JsonValue", "types.UnmarshalJsonValue"},
    {BuiltinType::kWebSlug, "WebSlug", "types.WebSlug", "types.UnmarshalWebSlug"},
    {BuiltinType::kWebTitle, "WebTitle", "types.WebTitle", "types.UnmarshalWebTitle"},
    {BuiltinType::kSeoDescription, "SEODescription", "types.SEODescription",
     "types.UnmarshalSEODescription"},
    {BuiltinType::kShortText, "ShortText", "types.ShortText", "types.UnmarshalShortText"},
    {BuiltinType::kBool, "Bool", "types.Bool", "types.UnmarshalBool"},
    {BuiltinType::kFileSet, "FileSet", "types.FileSet", "types.UnmarshalFileSet"},
    {BuiltinType::kImage, "Image", "types.Image", "types.UnmarshalImage"},
    {BuiltinType::kMoney, "Money", "types.Money", "types.UnmarshalMoney"},
    {BuiltinType::kSku, "SKU", "types.SKU", "types.UnmarshalSKU"},
    {BuiltinType::kQuantity, "Quantity", "types.Quantity", "types.UnmarshalQuantity"},
    {BuiltinType::kStockQuantity, "StockQuantity", "types.StockQuantity",
     "types.UnmarshalStockQuantity"},
    {BuiltinType::kProductStatus, "ProductStatus", "types.ProductStatus",
     "types.UnmarshalProductStatus"},
    {BuiltinType::kOrderStatus, "OrderStatus", "types.OrderStatus", "types.UnmarshalOrderStatus"},
    {BuiltinType::kOrderNumber, "OrderNumber", "types.OrderNumber", "types.UnmarshalOrderNumber"},
    {BuiltinType::kPaymentReference, "PaymentReference", "types.PaymentReference",
     "types.UnmarshalPaymentReference"},
    {BuiltinType::kPersonName, "PersonName", "types.PersonName", "types.UnmarshalPersonName"},
    {BuiltinType::kPostalAddress, "PostalAddress", "types.PostalAddress",
     "types.UnmarshalPostalAddress"},
    {BuiltinType::kParcelLocker, "ParcelLocker", "types.ParcelLocker",
     "types.UnmarshalParcelLocker"},
    {BuiltinType::kCountry, "Country", "types.Country", "types.UnmarshalCountry"},
};

TEST(ModelFuncs, BuiltinTypeTexts) {
  // Ties the table to the list of built-in ids, so a type added there without a row fails at once
  // instead of going untested.
  ASSERT_EQ(std::size(kBuiltinRows), gentypes::kBuiltinTypeIds.size());
  for (const BuiltinRow& row : kBuiltinRows) {
    const Type& type = Builtin(row.type);
    SCOPED_TRACE(type.Name.SnakeCase);
    // Required is set on purpose: a built-in keeps its plain Go type and decoder even then, unlike
    // a project type with a value definition.
    const Property p = P("f", type, {.Required = true});
    const std::string go_name(row.go_name);
    EXPECT_EQ(GoTypeName(type), go_name);
    EXPECT_EQ(TSTypeName(type), go_name);
    EXPECT_EQ(GoType(p), row.go_type);
    EXPECT_EQ(GoUnmarshal(p), row.unmarshal);
    // Column lists follow the type's own name, not its Go type, so created_at uses
    // types.CreatedAtCols beside types.Time.
    EXPECT_EQ(GoColumns(type), "types." + go_name + "Cols");
    EXPECT_EQ(TSSchema(type), go_name + "Schema");
    EXPECT_EQ(FieldSymbol(type), go_name + "FieldComponent");
  }
}

// For localCLITypes, the persisted sku, title, code, sku give the project types sku and color,
// title being a built-in; customer and buyer then both lead to the customer's label type, which
// adds badge once. A type without columns gives an empty constraint list, and a relation gives its
// own name.
TEST(ModelFuncs, TypesAndColumns) {
  const Fixture f;
  RunCases(f, {
      // A required value type takes the Required forms; an optional one or one without a
      // value definition the plain ones.
      {"{{ goType (index .order.Properties \"sku\") }} {{ goUnmarshal (index .order.Properties \"sku\") }}",
       "local_sku.RequiredSku local_sku.UnmarshalRequiredSku"},
      {"{{ goType (index .order.Properties \"code\") }} {{ goUnmarshal (index .order.Properties \"code\") }}",
       "local_color.Color local_color.UnmarshalColor"},
      {"{{ $p := index .order.Properties \"createdat\" }}{{ goType $p }} {{ goColumns $p.Type }} "
       "{{ goTypeName $p.Type }}",
       "types.Time types.CreatedAtCols CreatedAt"},
      // A project type named sku is not the built-in.
      {"{{ $t := (index .order.Properties \"sku\").Type }}{{ goTypeName $t }} {{ tsTypeName $t }} "
       "{{ tsSchema $t }} {{ fieldSymbol $t }} {{ goColumns $t }}",
       "Sku SkuTS SkuZodSchema SkuEditor local_sku.SkuCols"},
      {"{{ sqlColumnName (index .order.Properties \"price\") }}|{{ sqlConstraintColumns .order \"price\" }}",
       "price_amount|price_amount, price_currency"},
      {"{{ sqlColumnName (index .order.Properties \"sku\") }}|{{ sqlConstraintColumns .order \"sku\" }}",
       "sku_a|sku_a, sku_b, sku_c"},
      {R"({{ sqlConstraintColumns .order "code" }}|{{ sqlConstraintColumns .order "customer" }}|{{ sqlConstraintColumns .order "title" }})",
       "|customer|title"},
      {R"({{ sqlIdentifier "values" }} {{ sqlIdentifier "Values" }} {{ sqlIdentifier "value" }})",
       R"("values" Values value)"},
      {"{{ range localLabelTypes .customer }}{{ .Name.SnakeCase }},{{ end }}|"
       "{{ range localLabelTypes .order }}x{{ end }}",
       "badge,|"},
      // Persisted types first, each once, then the related entities' label types, once.
      {"{{ range localCLITypes .order }}{{ .Name.SnakeCase }},{{ end }}", "sku,color,badge,"},
      {"{{ range localTypes .order.UniquePropertyTypes }}{{ .Name.SnakeCase }},{{ end }}",
       "color,sku,"},
  });
  // A money-named project type is a project type; a money-named plain type counts by name.
  Structure s = gentypes::NewStructure("thing");
  // No extension is set, so only the name "money" can lead to the amount and currency columns.
  s.AddProperty(P("cost", Type{.Name = N("money")}));
  EXPECT_EQ(SQLColumnName(Of(s, "cost")), "cost_amount");
  EXPECT_EQ(SQLConstraintColumns(s, "cost"), "cost_amount, cost_currency");
  // The built-in is dropped and the repeated sku stays, so LocalTypes filters without removing
  // repeats. Callers wanting each type once must pass a list that is already unique.
  EXPECT_EQ(LocalTypes({f.sku, f.sku, Builtin(BuiltinType::kID)}).size(), 2u);
}

TEST(ModelFuncs, PropertySetsAndRoles) {
  const Fixture f;
  RunCases(f, {
      {"{{ (labelProperty .customer).Name.SnakeCase }}", "badge"},
      {Names("readableProperties .customer"), "badge,email,id,name,user_name,"},
      {Names("writableProperties .order"),
       "code,gift_note,gift_wrap_checkbox,price,sku,status,title,"},
      // The ssr list once per name; an empty details list falls back to the flags.
      {Names("listProperties .order"), "price,title,"},
      {Names("detailsProperties .order"), "code,gift_note,gift_wrap_checkbox,id,price,sku,title,"},
      {Names("listProperties .customer"), ""},
      {Names("detailsProperties .blog_post"), "body,title,"},
      {Names("systemProperties .order") + "|" + Names("systemRelations .order"),
       "created_at,modified_at,status,|audit,"},
      // Content_Editor matches the entries named contenteditor.
      {Names("roleProperties .customer .editor"), "email,name,"},
      {Names("roleReadableProperties .customer .editor"), "email,name,"},
      {Names("roleWritableProperties .order .super"),
       "code,gift_note,gift_wrap_checkbox,id,price,sku,title,"},
      {Names("roleReadableProperties .order .editor"), ""},
      // read_only empties the writable sets, even for a super role.
      {Names("roleWritableProperties .customer .super") + "|" +
           Names("roleWritableProperties .customer .editor"),
       "|"},
      {Names("roleRelations .order .super") + "|" + Names("roleReadableRelations .order .super") +
           "|" + Names("roleWritableRelations .order .super") + "|" +
           Names("roleRelations .order .editor"),
       "audit,buyer,customer,parent,|audit,buyer,customer,parent,|buyer,customer,parent,|"},
      {"{{ roleHasAccess .customer .editor }} {{ roleHasAccess .customer .other }} "
       "{{ roleHasAccess .order .editor }} {{ roleHasAccess .order .super }}",
       "true false false true"},
      {Names("nonIDProperties .customer") + "|" + Names("entityUUIDProperties .customer"),
       "badge,email,name,user_name,|id,"},
      {Names("sortedRelations .order"), "audit,buyer,customer,parent,"},
      {Names("entityStringProperties .customer"), "email,name,user_name,"},
  });
  // A role standing only in R reads without writing; one in RW does both.
  const gentypes::Role editor = R("Content_Editor");
  // No property of the order lists a role, and an unlisted role gets nothing, not everything.
  EXPECT_TRUE(RoleWritableProperties(f.order, editor).empty());
  // Work on a copy, since the fixture is const. With the read_only module erased, the permissions
  // alone decide: email is under RW, and name is left out because it is only under R.
  Structure s = f.customer;
  s.Modules.erase("ro");
  std::vector<std::string> names;
  for (const Property& p : RoleWritableProperties(s, editor)) names.push_back(p.Name.SnakeCase);
  EXPECT_THAT(names, ::testing::ElementsAre("email"));
  // Super access does not depend on there being anything to access, while an ordinary role needs
  // at least one entry that names it.
  EXPECT_TRUE(RoleHasAccess(gentypes::NewStructure("empty"), R("root", true)));
  EXPECT_FALSE(RoleHasAccess(gentypes::NewStructure("empty"), editor));
  // A label naming a relation is not found.
  Structure labelled = f.order;
  // Setting the label succeeds because the name exists as a relation. The error appears only when
  // the label is looked up as a property.
  ASSERT_TRUE(labelled.SetLabel("customer").has_value());
  EXPECT_THAT(LabelProperty(labelled),
              ErrorContains(R"(label property "customer" not found in entity "Order")"));
}

// Default routes use the plural snake-case name, as in "/orders" and "/blog_posts", with "/{slug}"
// added for a single page. ssrRenderedProperties leaves out the image, the language, the id and
// the block content, so only title, slug and author remain.
TEST(ModelFuncs, ServerSideRendering) {
  const Fixture f;
  RunCases(f, {
      {"{{ ssrRoute .order }} {{ ssrListRoute .order }}", "/orders/{slug} /orders"},
      // A set route is returned untrimmed; a blank one is not set.
      {"[{{ ssrRoute .blog_post }}] {{ ssrListRoute .blog_post }}",
       "[ /{lang}/blog/{slug} ] /blog_posts"},
      {R"({{ ssrEntityListRoute .entities "blogpost" }} {{ ssrEntityListRoute .entities "blog_post" }})",
       "/blog_posts /blog_posts"},
      {R"({{ ssrEntityListRoute .entities "order" }})", "/orders"},
      {R"({{ ssrRouteHasParameter .blog_post "lang" }} {{ ssrRouteHasParameter .blog_post "id" }} {{ ssrRouteHasParameter .order "slug" }})",
       "true false false"},
      {"{{ (ssrRouteLanguageProperty .blog_post).Name.SnakeCase }}", "locale"},
      {"[{{ (ssrRouteLanguageProperty .order).Name.SnakeCase }}]", "[]"},
      // meta before og; the title mapped twice stays at the meta place.
      {Names("ssrProperties .blog_post false"), "title,locale,slug,cover,author,id,"},
      {Names("ssrProperties .blog_post true"), "body,title,locale,slug,cover,author,id,"},
      {Names("ssrRenderedProperties .blog_post true"), "title,slug,author,"},
      {Names("ssrBlockContentProperties .blog_post"), "body,body,"},
      {Names("ssrBlockContentProperties .order"), ""},
  });
  // An image and neither ssr nor seo module: the ID alone; nothing rendered.
  Structure s = gentypes::NewStructure("gallery");
  s.AddProperty(P("id", BuiltinType::kID));
  s.AddProperty(P("photo", BuiltinType::kImage));
  // The size is asserted first because indexing an empty vector on the next line would be
  // undefined.
  ASSERT_EQ(SSRProperties(s, true).size(), 1u);
  EXPECT_EQ(SSRProperties(s, true)[0].Name.SnakeCase, "id");
  EXPECT_TRUE(SSRRenderedProperties(s, false).empty());
  // {lang} without a mapping or language property fails; a filter mapping wins.
  s.Modules["ssr"] = {.Type = "ssr", .Property = {{"route", {.Value = "/{lang}/g"}}}};
  EXPECT_THAT(SSRRouteLanguageProperty(s),
              ErrorContains(R"(entity "Gallery" SSR route includes {lang} but has no language property)"));
  // Added in reverse name order: picking a_lang cannot be a matter of which came first.
  s.AddProperty(P("z_lang", BuiltinType::kLanguage));
  s.AddProperty(P("a_lang", BuiltinType::kLanguage));
  // An ASSERT, because the next line dereferences the result, which must hold a value by then.
  ASSERT_THAT(SSRRouteLanguageProperty(s), HasValue(::testing::_));
  EXPECT_EQ(SSRRouteLanguageProperty(s)->Name.SnakeCase, "a_lang");
  // operator[] creates the missing "filter" map. The mapping names the property that the search by
  // type would not pick, so the change from a_lang to z_lang shows that the mapping is consulted
  // first.
  s.Modules["ssr"].PropertyMap["filter"]["lang"] = Of(s, "zlang");
  ASSERT_THAT(SSRRouteLanguageProperty(s), HasValue(::testing::_));
  EXPECT_EQ(SSRRouteLanguageProperty(s)->Name.SnakeCase, "z_lang");
}

// What templates print over a model without any module: the fragments generated code uses.
TEST(ModelFuncs, TemplatesPrintOverAModelWithoutModules) {
  auto model = std::make_shared<appdef::Model>();
  Structure post = gentypes::NewStructure("blog_post");
  post.AddProperty(P("title", BuiltinType::kShortText));
  post.AddProperty(P("id", BuiltinType::kID));
  post.AddProperty(P("author", BuiltinType::kShortText));
  post.AddProperty(P("created_at", BuiltinType::kCreatedAt));
  post.AddProperty(P("modified_at", BuiltinType::kModifiedAt));
  post.AddProperty(P("price", BuiltinType::kMoney));
  model->Entities = {post};
  gotemplate::Template t = gotemplate::Template::New("t");
  t.Funcs(NewGoTemplateFuncs(model));
  // The model itself is the template's data, so "." is passed straight to crudEntities. Index 0
  // counts as false in the if, which keeps a separator from being printed before the first name.
  // The raw string's line breaks are part of the expected output, so reformatting it breaks the
  // test.
  ASSERT_THAT(t.Parse(R"({{ $e := index .Entities 0 }}{{ range $i, $p := properties $e }})"
                      R"({{ if $i }}, {{ end }}{{ $p.Name.SnakeCase }}{{ end }}
{{ range writableProperties $e }}{{ .Name.SnakeCase }} {{ end }}
{{ $m := index $e.Properties "price" }}{{ sqlColumnName $m }} {{ sqlConstraintColumns $e "price" }}
{{ $c := index $e.Properties "createdat" }}{{ goType $c }} {{ goColumns $c.Type }} {{ goTypeName $c.Type }}
{{ ssrRoute $e }} {{ ssrListRoute $e }} {{ sqlIdentifier "values" }} {{ crudEntities . }})"),
              IsOk());
  std::string out;
  // The value only borrows the model, which the shared pointer above keeps alive for the whole
  // test.
  ASSERT_THAT(t.Execute(out, gotemplate::Value::Borrow(*model)), IsOk());
  // id leads the first line and is missing from the second, along with both time properties, as
  // they are not writable. The space before the second line break comes from the range body, and
  // "[]" is how an empty list prints.
  EXPECT_EQ(out,
            "id, author, created_at, modified_at, price, title\n"
            "author price title \n"
            "price_amount price_amount, price_currency\n"
            "types.Time types.CreatedAtCols CreatedAt\n"
            "/blog_posts/{slug} /blog_posts \"values\" []");
}

}  // namespace
}  // namespace vorn::commands

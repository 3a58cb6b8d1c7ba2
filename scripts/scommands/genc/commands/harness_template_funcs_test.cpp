// The harness tool schemas, the readiness of a model for the harness tools, and the native
// lifecycle types.

#include "scripts/scommands/genc/commands/harness_template_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/native_lifecycle.h"

namespace vorn::commands {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::Property;
using gentypes::Structure;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

gencomm::Name N(std::string_view name) { return gencomm::NameFromUnderscore(name); }

// Every property made here is short text and belongs to no group. The names under test do not
// depend on the type, so one type will do.
Property P(std::string_view name) {
  return {.Name = N(name), .Type = Builtin(BuiltinType::kShortText)};
}

// The whole text expected for an entity without a harness module. No field names are listed for
// it, so "items" carries no "enum" member and any string would pass as a field name.
constexpr std::string_view kQueryWithout =
    R"({"type":"object","properties":{"fields":{"type":"array","description":"Subset of fields )"
    R"(to return; omit to get every available field.","items":{"type":"string"}},"filters":)"
    R"({"type":"object","description":"Exact-match filters keyed by field name."},"limit":)"
    R"({"type":"integer","description":"Maximum rows to return (default 20, max 50)."}}})";

// title, created_by, a group with a checkbox (note, gift_checkbox); a harness module listing
// title twice and created_by, persisting title and note.
Structure HarnessEntity() {
  const auto gift = std::make_shared<const gentypes::PropertyGroup>(
      gentypes::PropertyGroup{.Name = N("gift"), .Checkbox = "Gift?"});
  Property note = P("note");
  note.Group = gift;
  // The checkbox property sits in the same group as note. The persist list below leaves it out, so
  // it can reach the persisted names only through the group of note.
  Property box{.Name = N("gift_checkbox"), .Type = Builtin(BuiltinType::kBool), .Group = gift};
  Structure e = gentypes::NewStructure("post", std::vector{P("title"), P("created_by"), note, box});
  // Properties are keyed by InnerName, not by the snake-case spelling passed in, hence the detour
  // through N.
  const auto at = [&](std::string_view n) { return e.Properties.at(N(n).InnerName); };
  // The key is "tools" and only the Type says "harness", so the list and persist lookups have to
  // recognise the module by its type. The Readiness test covers the opposite case, where the key
  // alone decides.
  e.Modules["tools"] =
      EntityModule{.Type = "harness",
                   .PropertyList = {{"list", {at("title"), at("created_by"), at("title")}},
                                    {"persist", {at("title"), at("note")}}}};
  return e;
}

// Whole texts are compared because member order and the absence of white space are part of the
// contract. A change that yields equal JSON in another order still fails here.
TEST(HarnessSchemas, ExactTexts) {
  const Structure plain = gentypes::NewStructure("post", std::vector{P("title")});
  EXPECT_EQ(HarnessDeleteParametersSchema(),
            R"({"type":"object","properties":{"id":{"type":"string","description":"Id of the )"
            R"(record to delete."}},"required":["id"]})");
  // The entity has a property, title, yet it is not offered as an enum: names come from the
  // module's lists, not from the entity itself.
  EXPECT_EQ(HarnessQueryParametersSchema(plain), kQueryWithout);
  EXPECT_EQ(HarnessFormParametersSchema(plain),
            R"({"type":"object","properties":{"fields":{"type":"object","description":"Values )"
            R"(to pre-fill in the form. Only fields the current user may write are ever )"
            R"(applied."},"id":{"type":"string","description":"Existing record id to edit; omit )"
            R"(to open a create form."}}})");

  // Listed names in byte order, a repeated one once; the group's checkbox in the form.
  const Structure e = HarnessEntity();
  // The list title, created_by, title becomes created_by, title: sorted, and the second title
  // dropped.
  EXPECT_THAT(HarnessListFieldNames(e), ElementsAre("created_by", "title"));
  // The persist list holds just title and note. The group of note adds gift_checkbox, and byte
  // order then puts g before n before t.
  EXPECT_THAT(HarnessPersistFieldNames(e), ElementsAre("gift_checkbox", "note", "title"));
  const std::string query = HarnessQueryParametersSchema(e);
  EXPECT_THAT(query,
              ::testing::HasSubstr(R"("items":{"type":"string","enum":["created_by","title"]}})"));
  // The expected text runs through the closing braces, so it also pins "properties" as the last
  // member of "fields" and the three names as its full content. gift_checkbox is a bool property
  // and still appears as a string.
  EXPECT_THAT(HarnessFormParametersSchema(e),
              ::testing::HasSubstr(R"("description":"Values to pre-fill in the form. Only )"
                                   R"(fields the current user may write are ever applied.",)"
                                   R"("properties":{"gift_checkbox":{"type":"string"},"note":)"
                                   R"({"type":"string"},"title":{"type":"string"}}})"));
  // This function sorts but does not remove repeats, so b, a, b gives a, b, b. Dropping repeats is
  // the work of HarnessListFieldNames.
  EXPECT_THAT(PropertyFieldNames(std::vector{P("b"), P("a"), P("b")}), ElementsAre("a", "b", "b"));
  EXPECT_THAT(PropertyFieldNames({}), IsEmpty());
}

// Readiness needs three things at once; each false case below takes away exactly one of them, so a
// check that ignored one would be caught.
TEST(HarnessSchemas, Readiness) {
  const auto model = [](bool harness, bool conversation, bool message) {
    appdef::Model m;
    Structure post = gentypes::NewStructure("post");
    if (harness) post.Modules["harness"] = EntityModule{.Type = "crud"};  // found by key
    m.Entities.push_back(post);
    if (conversation) m.Entities.push_back(gentypes::NewStructure("ai_conversation"));
    if (message) m.Entities.push_back(gentypes::NewStructure("ai_message"));
    return m;
  };
  EXPECT_TRUE(HarnessReady(model(true, true, true)));
  EXPECT_FALSE(HarnessReady(model(true, false, true)));
  EXPECT_FALSE(HarnessReady(model(true, true, false)));
  EXPECT_FALSE(HarnessReady(model(false, true, true)));
}

TEST(NativeLifecycle, ValueContractAndNamedTypes) {
  // These types count as native by their builtin identity: no value definition or contract is
  // attached to them here.
  for (const BuiltinType native :
       {BuiltinType::kSku, BuiltinType::kEmail, BuiltinType::kLanguage, BuiltinType::kPassword,
        BuiltinType::kUsername, BuiltinType::kWebTitle, BuiltinType::kPersonName,
        BuiltinType::kOrderNumber, BuiltinType::kOrderStatus, BuiltinType::kParcelLocker,
        BuiltinType::kPostalAddress, BuiltinType::kProductStatus, BuiltinType::kPaymentReference}) {
    SCOPED_TRACE(Builtin(native).Name.SnakeCase);
    EXPECT_TRUE(NativeLifecycleType(Builtin(native)));
  }
  for (const BuiltinType other :
       {BuiltinType::kID, BuiltinType::kMoney, BuiltinType::kDateTime, BuiltinType::kShortText,
        BuiltinType::kImage, BuiltinType::kCountry}) {
    SCOPED_TRACE(Builtin(other).Name.SnakeCase);
    EXPECT_FALSE(NativeLifecycleType(Builtin(other)));
  }
  // The definition is empty, so its presence alone makes the type native.
  gentypes::Type value{.Name = N("money"), .Value = std::make_shared<gentypes::ValueDefinition>()};
  EXPECT_TRUE(NativeLifecycleType(value));
  // An extension without a contract is not enough. The same object then receives an empty contract
  // in place, and the answer turns to true, which shows that the contract is what counts.
  gentypes::Type bound{.Name = N("colour"),
                       .Extension = std::make_shared<gentypes::TypeExtension>()};
  EXPECT_FALSE(NativeLifecycleType(bound));
  bound.Extension->Contract = std::make_shared<typecontract::Type>();
  EXPECT_TRUE(NativeLifecycleType(bound));
}

}  // namespace
}  // namespace vorn::commands

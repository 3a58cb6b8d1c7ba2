// app:module:def over small lines on an in-memory model: the type and legacy name, the five key
// kinds, the map texts and every refusal with its wrapping; and the entity lookup.

#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scripts/sservices/smodel/smodelcommands/appmodulec/definition_maps.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/find_entity.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/test_model.h"
#include "testing/expected_matchers.h"

namespace vorn::appmodulec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using testing::FakeSink;
using testing::RunLines;

// Each case runs one line against a new FakeSink, so no definition carries over from case to case.
// A --type of blanks counts as missing and falls back to --name, while a --name of blanks is still
// compared: `--type=shop --name="  "` is refused as a mismatch. Blanks around the type are trimmed
// before it becomes the key.
TEST(AppModuleDefTest, TypeAndLegacyName) {
  const struct {
    std::string line;
    std::string want_type;  // empty: refused with want_error
    std::string want_error;
  } cases[] = {
      {"app:module:def --name=shop", "shop", ""},
      {"app:module:def --type=shop --name=shop", "shop", ""},
      {"app:module:def --type=\" shop \"", "shop", ""},
      {"app:module:def --type=\"  \" --name=shop", "shop", ""},
      // A plain word ends the options; the words after it are left alone.
      {"app:module:def --type=shop stray --name=store", "shop", ""},
      {"app:module:def --type=shop --name=store", "",
       "m.vorn:1: app:module:def --name and --type must match when both are provided"},
      {"app:module:def --type=shop --name=\"  \"", "",
       "m.vorn:1: app:module:def --name and --type must match when both are provided"},
      {"app:module:def", "", "m.vorn:1: app:module:def requires --type (or legacy --name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeSink sink;
    const Status ran = RunLines(sink, c.line);
    // The expected type doubles as the switch between the two outcomes. A refused line must also
    // leave the model without an entry.
    if (c.want_type.empty()) {
      EXPECT_THAT(ran, ErrorIs(c.want_error));
      EXPECT_THAT(sink.model.AppModuleDefs, IsEmpty());
      continue;
    }
    ASSERT_THAT(ran, IsOk());
    // ElementsAre with a single Pair demands exactly one entry, under the trimmed name; the stored
    // value is left open.
    EXPECT_THAT(sink.model.AppModuleDefs, ElementsAre(Pair(c.want_type, ::testing::_)));
  }
}

// Both flags follow from the spelling of the type, compared with case: `Dashboard` becomes a
// definition of its own beside `dashboard` and gets no flag. The three lines share one sink, so
// their definitions accumulate in one model.
TEST(AppModuleDefTest, DashboardAndSettingsByExactName) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink,
                       "app:module:def --type=dashboard\n"
                       "app:module:def --type=settings --entity:x=\n"
                       "app:module:def --type=Dashboard\n"),
              IsOk());
  EXPECT_TRUE(sink.model.AppModuleDefs["dashboard"].Dashboard);
  EXPECT_FALSE(sink.model.AppModuleDefs["dashboard"].Settings);
  EXPECT_TRUE(sink.model.AppModuleDefs["settings"].Settings);
  EXPECT_FALSE(sink.model.AppModuleDefs["Dashboard"].Dashboard);
}

// The raw literal keeps its backslashes and line breaks, so joining the continued lines is left to
// the statement parser. Options may go on after the END that closes a here-document, which is how
// --relation:map follows --property:map in the same statement.
TEST(AppModuleDefTest, KeysOfEveryKind) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, R"(app:module:def --type=shop --entity:product="--required" \
  --entity:fulfillment= --module:store="--type=base --required" \
  --web_title:headline="default --value=Shop --required" --short_text:note="--value=x" \
  --property:map:product=<<END
def --name=title --type=web_title --required --default=name
def --name=price
extendable
END --relation:map:fulfillment=<<END
def --name=order --to=product --default=orders
add --name=order --required
END
)"),
              IsOk());
  const gentypes::AppModuleDef& def = sink.model.AppModuleDefs["shop"];
  EXPECT_TRUE(def.Entities.at("product").Required);
  // An empty value still declares the role; Required just keeps its default of false.
  EXPECT_FALSE(def.Entities.at("fulfillment").Required);
  EXPECT_EQ(def.Modules.at("store").Type, "base");
  EXPECT_TRUE(def.Modules.at("store").Required);
  // In a variable's key the word before the colon is the property type and the word after it the
  // variable name, so `web_title:headline` is stored under `headline`.
  const gentypes::EntityModuleVarDef& headline = def.PropertyVars.at("headline");
  EXPECT_EQ(headline.Type.Name.SnakeCase, "web_title");
  EXPECT_EQ(headline.Default, "Shop");
  EXPECT_TRUE(headline.HasDefault);
  EXPECT_TRUE(headline.EntityModuleVarFlags.Required);
  // The leading word `default` is what sets HasDefault, not the presence of --value. `note` has a
  // value without that word, so Default is filled while HasDefault stays false, and the two must
  // be read separately.
  EXPECT_EQ(def.PropertyVars.at("note").Default, "x");
  EXPECT_FALSE(def.PropertyVars.at("note").HasDefault);
  const gentypes::EntityModuleMapDef& map = def.PropertyMap.at("product");
  // `extendable` stands on a line of its own and marks the whole map, not the field defined before
  // it.
  EXPECT_TRUE(map.Extendable);
  EXPECT_TRUE(map.Field.at("title").Required);
  EXPECT_EQ(map.Field.at("title").DefaultPropertyName, "name");
  EXPECT_EQ(map.Field.at("title").Type.Name.SnakeCase, "web_title");
  // A field without --type is accepted, so code that reads a map field must expect a type with an
  // empty name.
  EXPECT_TRUE(map.Field.at("price").Type.Name.InnerName.empty());
  // The later line of one name replaces the earlier; its first word is not examined.
  const gentypes::AppModuleRelationFieldDef& order = def.RelationMap.at("fulfillment").Field.at("order");
  // The `add` line gives only --required, so the target `product` and the default `orders` of the
  // earlier line are gone: the lines are not merged.
  EXPECT_TRUE(order.Required);
  EXPECT_EQ(order.TargetEntityRole, "");
  EXPECT_EQ(order.DefaultRelationName, "");
}

// Cases about the content of a map text also pass `--entity:p=`, so the role exists and the map is
// the only thing wrong; the two without it have a well-formed map and reach the undefined-role
// check. An upper-case `--Entity:p` is not taken as a keyed definition and fails as an undefined
// flag.
TEST(AppModuleDefTest, Refusals) {
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"app:module:def --type=t --property:x=", "unsupported application module definition \"property:x\""},
      {"app:module:def --type=t --a:b:c=", "unsupported application module definition \"a:b:c\""},
      {"app:module:def --type=t --nosuch:v=", "unknown application module property type \"nosuch\""},
      {"app:module:def --type=t --web_title:v= --short_text:v=",
       "property variable \"v\" is defined more than once"},
      {"app:module:def --type=t --property:map:p=\"def --name=a\"",
       "application module \"t\" property map references undefined entity role \"p\""},
      {"app:module:def --type=t --relation:map:p=\"def --name=a\"",
       "application module \"t\" relation map references undefined entity role \"p\""},
      {"app:module:def --type=t --entity:p= --property:map:p=\"extendable now\"",
       "application module \"t\" property map \"p\": expected def or extendable, got \"extendable\""},
      {"app:module:def --type=t --entity:p= --property:map:p=\"add --name=a\"",
       "application module \"t\" property map \"p\": expected def or extendable, got \"add\""},
      {"app:module:def --type=t --entity:p= --property:map:p=\"def --type=money\"",
       "application module \"t\" property map \"p\": def requires --name"},
      {"app:module:def --type=t --entity:p= --property:map:p=\"def --name=a --type=nosuch\"",
       "application module \"t\" property map \"p\": field \"a\" has unknown property type \"nosuch\""},
      {"app:module:def --type=t --entity:p= --property:map:p=<<END\ndef --name=a\ndef --name=a\nEND",
       "application module \"t\" property map \"p\": field \"a\" is defined more than once"},
      {"app:module:def --type=t --entity:p= --relation:map:p=\"add --to=x\"",
       "application module \"t\" relation map \"p\": def requires --name"},
      {"app:module:def --type=t --Entity:p=", "flag provided but not defined: -Entity:p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeSink sink;
    const Status ran = RunLines(sink, c.line);
    // Stops the test on an unexpected success, because error() may be read only from a failed
    // Status.
    ASSERT_FALSE(ran.has_value());
    EXPECT_THAT(ran.error().message(), ::testing::StartsWith("m.vorn:1: " + c.want));
    EXPECT_THAT(sink.model.AppModuleDefs, IsEmpty());
  }
}

TEST(AppModuleDefTest, HelpLeavesOptionsOut) {
  FakeSink sink;
  const DefinitionCommand command(sink);
  EXPECT_EQ(command.Doc(),
            "\nCommand: app:module:def\nDescription: Define a reusable application module\n\n");
}

// A lookup that is passed in is not backed up by other types: `web_title`, which resolves in
// KeysOfEveryKind, is unknown here because the lookup answers only for `money`. With an empty list
// the builtin types are used, so `id` resolves.
TEST(DefinitionMapsTest, LookupDecidesAlone) {
  const TypeLookup only_money = [](std::string_view name) -> std::optional<gentypes::Type> {
    if (name == "money") return *gentypes::LookupBuiltinType("money");
    return std::nullopt;
  };
  EXPECT_THAT(ParsePropertyDef("def --name=a --type=web_title", {&only_money, 1}),
              ErrorIs("field \"a\" has unknown property type \"web_title\""));
  Expected<gentypes::EntityModuleMapDef> builtin = ParsePropertyDef("def --name=a --type=id", {});
  ASSERT_THAT(builtin, IsOk());
  EXPECT_EQ(builtin->Field.at("a").Type.Name.SnakeCase, "id");
}

// Results are compared by address because FindEntity returns a pointer into the vector it was
// given, so the indexes depend on the entity order of the in-memory model. `Ful_Fillment` matches
// regardless of case and underscores, but the plural `orders` is not reduced to `order`. A name
// that starts with a digit panics rather than giving null.
TEST(FindEntityTest, InnerNameOrExactSnakeCase) {
  FakeSink sink;
  const auto& entities = sink.model.Entities;
  EXPECT_EQ(FindEntity(entities, "Ful_Fillment"), &entities[3]);
  EXPECT_EQ(FindEntity(entities, "order"), &entities[2]);
  EXPECT_EQ(FindEntity(entities, "orders"), nullptr);
  EXPECT_THROW(FindEntity(entities, "1order"), Panic);
  // Two entities of one inner name: the first in model order wins.
  std::vector<gentypes::Structure> twins = {gentypes::NewStructure("post_tag"),
                                            gentypes::NewStructure("posttag")};
  EXPECT_EQ(FindEntity(twins, "PostTag"), &twins[0]);
}

}  // namespace
}  // namespace vorn::appmodulec

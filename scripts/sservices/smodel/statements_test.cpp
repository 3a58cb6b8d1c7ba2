// The statements of the model terminal run over small texts on a provider: the application
// settings, roles, the six type statements and the type look-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/typecontract/type.h"
#include "scripts/sservices/smodel/provider.h"
#include "testing/expected_matchers.h"

namespace vorn::smodel {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Runs the text on a terminal made for this call; what the statements store stays in the provider,
// so tests read the result from `provider.Model()` afterwards.
Status RunText(Provider& provider, std::string_view text) {
  const std::unique_ptr<terminal::Terminal> term = provider.Terminal();
  // The start position {"m.vorn", 1} is where the expected messages get their prefix: a refusal in
  // the first statement reads "m.vorn:1: ...", and one after a single line break reads "m.vorn:2:
  // ...".
  return term->RunCommandsStringAt(terminal::testing::RealDiskContext(), text, {"m.vorn", 1});
}

// Holds the three options whose absence the first three refusals below check. It ends without a
// blank or line break, so a case can append " --path=..." to the same statement or "\n" and a
// second one.
constexpr std::string_view kApp = "app --name=shop --go-prefix=example.com/shop --terminal-prefix=SHOP";

TEST(AppStatementTest, Refusals) {
  // The path is judged after its dots are resolved: `a/..` comes to the root itself and
  // `a/../../x` to `../x`, so both are refused. The list `pl,de` fails because the default
  // language is still "en" when no option sets it. A role name of blanks counts as empty, while "
  // admin" is not trimmed and fails on its first character.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"app --go-prefix=p --terminal-prefix=T", "m.vorn:1: app name cannot be empty"},
      {"app --name=a --terminal-prefix=T", "m.vorn:1: Go prefix cannot be empty"},
      {"app --name=a --go-prefix=p", "m.vorn:1: terminal env prefix cannot be empty"},
      {std::string(kApp) + "\napp --name=store --go-prefix=example.com/shop --terminal-prefix=SHOP",
       "m.vorn:2: app name already set to \"shop\""},
      {std::string(kApp) + "\napp --name=shop --go-prefix=example.com/shop --terminal-prefix=OTHER",
       "m.vorn:2: terminal env prefix already set to \"SHOP\""},
      {std::string(kApp) + " --path=/abs",
       "m.vorn:1: output directory must be a non-root relative subdirectory"},
      {std::string(kApp) + " --path=.", "m.vorn:1: output directory must be a non-root relative subdirectory"},
      {std::string(kApp) + " --path=a/..", "m.vorn:1: output directory must be a non-root relative subdirectory"},
      {std::string(kApp) + " --path=a/../../x",
       "m.vorn:1: output directory must be a non-root relative subdirectory"},
      {std::string(kApp) + " --path=out\n" + std::string(kApp) + " --path=other",
       "m.vorn:2: output directory already set to \"out\""},
      {std::string(kApp) + " --supported-languages=en,,de",
       "m.vorn:1: supported languages cannot contain an empty code"},
      {std::string(kApp) + " --supported-languages=", "m.vorn:1: supported languages cannot contain an empty code"},
      {std::string(kApp) + " --supported-languages=pl,de",
       "m.vorn:1: supported languages must include default language \"en\""},
      {std::string(kApp) + " --supported-languages=pl,en,de\n" + std::string(kApp) +
           " --supported-languages=en",
       "m.vorn:2: supported languages already set to [\"pl\" \"en\" \"de\"]"},
      {std::string(kApp) + " --default-language=pl\n" + std::string(kApp) + " --default-language=de",
       "m.vorn:2: default language already set to \"pl\""},
      {"role:add --name=\"  \"", "m.vorn:1: role name cannot be empty"},
      {"role:add --super", "m.vorn:1: role name cannot be empty"},
      {"role:add --name=\" admin\"",
       "m.vorn:1: command panic: name first char must be a letter for name ' admin'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new provider for each case is needed because settings can be fixed by the first `app`
    // line; with a shared one, later cases would report "already set" instead of their own error.
    Provider provider;
    EXPECT_THAT(RunText(provider, c.text), ErrorIs(c.want));
  }
}

// Repeating `app` with equal values is accepted, so one text may state the settings twice and add
// the missing ones the second time.
TEST(AppStatementTest, SettingsOnceAndDefaults) {
  Provider provider;
  // The terminal prefix goes from SMODEL to SHOP without an error, whereas the refusals above
  // expect SHOP to OTHER to fail: SMODEL does not count as already set. The second line adds the
  // languages, which the first left open.
  ASSERT_THAT(RunText(provider, "app --name=shop --go-prefix=p --terminal-prefix=SMODEL --path=gen/../out\n"
                            "app --name=shop --go-prefix=p --terminal-prefix=SHOP --path=gen/../out "
                            "--default-language=de --supported-languages=\" de \",en\n"
                            "role:add --name=admin --super\nrole:add --name=admin"),
              IsOk());
  const appdef::Model model = provider.Model();
  EXPECT_EQ(model.AppDef.Name, "shop");
  // The path is stored as written. `gen/../out` passes the check because it resolves to `out`, a
  // real subdirectory, but it is not shortened.
  EXPECT_EQ(model.OutDir, "gen/../out");
  EXPECT_EQ(model.Terminal.EnvPrefix, "SHOP");
  EXPECT_EQ(model.DefaultLanguage, "de");
  // The blanks around " de " are cut and the written order is kept. "en" may be listed without
  // being the default.
  EXPECT_THAT(model.SupportedLanguages, ElementsAre("de", "en"));
  // Two `role:add` lines with the same name give two roles; nothing merges or refuses them. The
  // size is asserted because the next lines index into the list.
  ASSERT_EQ(model.Roles.All.size(), 2u);
  EXPECT_TRUE(model.Roles.All[0].Flags.Super);
  EXPECT_FALSE(model.Roles.All[1].Flags.Super);

  // A default language outside the built-in list, with no list, is kept as it is.
  Provider other;
  // An empty `--path=` counts as not given, so the output directory falls back to its default
  // instead of being refused as `--path=.` is.
  ASSERT_THAT(RunText(other, std::string(kApp) + " --default-language=xx --path="), IsOk());
  EXPECT_EQ(other.Model().DefaultLanguage, "xx");
  EXPECT_EQ(other.Model().SupportedLanguages, DefaultSupportedLanguages());
  EXPECT_EQ(other.Model().OutDir, "vornapp");
}

// Pins the help text to the character, and the full set of statements. A new statement or a
// changed option description has to be entered here too.
TEST(AppStatementTest, HelpListsTheOptions) {
  Provider provider;
  const auto term = provider.Terminal();
  // Option names are padded to 20 characters and followed by one blank: `--default-language` has
  // 18 and gets three blanks, while `--supported-languages` has 21 and gets just the one. The
  // brackets hold the kind of value and are empty for a list.
  EXPECT_EQ(term->FindCommand("app")->Doc(),
            "\nCommand: app\nDescription: Set the base application model fields\n\nFlags:\n"
            "  --default-language   default application language code (string)\n"
            "  --go-prefix          Go package prefix (string)\n"
            "  --name               application name (string)\n"
            "  --path               output directory (string)\n"
            "  --supported-languages comma-separated supported language codes ()\n"
            "  --terminal-prefix    terminal env prefix (string)\n");
  EXPECT_EQ(term->FindCommand("role:add")->Doc(),
            "\nCommand: role:add\nDescription: Add a role definition\n\nFlags:\n"
            "  --name               role name (string)\n"
            "  --super              mark role as super (bool)\n");
  // A statement that takes no options has no "Flags:" part at all.
  EXPECT_EQ(term->FindCommand("include:model")->Doc(),
            "\nCommand: include:model\nDescription: Include model files in alphabetical order\n\n");
  EXPECT_EQ(term->FindCommand("type:object:add")->ShortDesc(), "Declare an owned object value type");
  // `ElementsAre` compares the order as well as the content, so a new name belongs at its
  // alphabetical place.
  EXPECT_THAT(term->CommandNames(),
              ElementsAre("app", "app:module:add", "app:module:def", "entity:add", "entity:base:add",
                          "entity:base:extended", "entity:base:overwrite", "entity:extended",
                          "entity:module:def", "entity:overwrite", "include:model",
                          "repository:define", "role:add", "run:script", "service:define",
                          "type:add", "type:enum:add", "type:implemented:add", "type:list:add",
                          "type:object:add", "type:simple:add"));
  // The entity statements declare their options but list none.
  EXPECT_EQ(term->FindCommand("entity:base:overwrite")->Doc(),
            "\nCommand: entity:base:overwrite\nDescription: Create a base entity by overwriting "
            "fields from another base entity\n\n");
  // Help is read through `Doc()` here; in a model text, `help` is not a statement, which agrees
  // with the list above.
  EXPECT_THAT(RunText(provider, "help"), ErrorIs("m.vorn:1: Unknown command: help"));
}

// Everything `type:add` needs except the columns, which each case adds. The search column is `w`,
// so a column list passes only when it has a column with the suffix `w`.
constexpr std::string_view kLocal =
    "type:add --name=dims --go-package=example.com/dims --go-name=Dims --ts-module=@x/dims "
    "--ts-name=Dims --ts-schema=DimsSchema --field-module=@x/dims-field --field-name=DimsField "
    "--initial=null! --search-column=w";

// Covers names, catalog ids, column lists and the symbols of local types. `sku`, `id` and `email`
// are refused as existing although no line declares them, so they are known to a new provider.
TEST(TypeStatementTest, Refusals) {
  const std::string local(kLocal);
  // Some messages show the order of the checks. `shop.item-code_v2` is a valid catalog id, so the
  // missing base is reported; `Shop.code` also lacks a base, but its id is refused first. An empty
  // `--columns` is a JSON error, while `[]` parses and then fails for having no column. "INT;
  // DROP" is bad SQL, yet the message names the suffix `w`. The last case leaves out
  // `--field-name`, and that empty symbol is what is reported.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"type:simple:add --name=sku --base=short_text", "m.vorn:1: type sku already exists"},
      {"type:enum:add --name=id", "m.vorn:1: type id already exists"},
      {"type:object:add --name=email --fields=x", "m.vorn:1: type \"email\" already exists"},
      {"type:add --name=ID", "m.vorn:1: invalid local type name \"ID\""},
      {"type:simple:add --name=Code --base=short_text", "m.vorn:1: invalid model type name"},
      {"type:list:add --name=my-list --element-type=x",
       "m.vorn:1: invalid value type name \"my-list\""},
      {"type:list:add --name=tags --element-type=tag\ntype:simple:add --name=tags --base=x",
       "m.vorn:2: type tags already exists"},
      {"type:simple:add --name=code --catalog-id=shop.item-code_v2",
       "m.vorn:1: simple type requires base"},
      {"type:simple:add --name=code --catalog-id=Shop.code", "m.vorn:1: invalid catalog id"},
      {"type:simple:add --name=code --catalog-id=1shop --base=x", "m.vorn:1: invalid catalog id"},
      {"type:simple:add --name=code --catalog-id=shop. --base=x", "m.vorn:1: invalid catalog id"},
      {"type:object:add --name=addr --fields=\"\"",
       "m.vorn:1: type addr fields: object requires 1–200 fields"},
      {"type:list:add --name=nums", "m.vorn:1: invalid list element type"},
      {local + " --body=\"storage:set --strategy=jsonb\" --columns=[]",
       "m.vorn:1: use storage:set in the type body instead of columns JSON"},
      {local + " --columns=''", "m.vorn:1: type \"dims\" columns: unexpected end of JSON input"},
      {local + " --columns='{}'",
       "m.vorn:1: type \"dims\" columns: json: cannot unmarshal object into Go value of type "
       "[]gentypes.TypeColumn"},
      {local + " --columns=[]", "m.vorn:1: type \"dims\" requires columns"},
      {local + " --columns='[{\"suffix\":\"w\",\"sql\":\"INT\"},{\"suffix\":\"w\",\"sql\":\"INT\"}]'",
       "m.vorn:1: type \"dims\" has invalid or duplicate column \"w\""},
      {local + " --columns='[{\"suffix\":\"w\",\"sql\":\"INT; DROP\"}]'",
       "m.vorn:1: type \"dims\" has invalid or duplicate column \"w\""},
      {local + " --columns='[{\"suffix\":\"W\",\"sql\":\"INT\"}]'",
       "m.vorn:1: type \"dims\" has invalid or duplicate column \"W\""},
      {local + " --columns='[{\"suffix\":\"h\",\"sql\":\"INT\"}]'",
       "m.vorn:1: type \"dims\" requires search-column from its columns"},
      {"type:implemented:add --name=dims", "m.vorn:1: implemented type requires a logical base"},
      {"type:add --name=dims --go-package=p --ts-module=t --field-module=f --initial=\" \"",
       "m.vorn:1: type \"dims\" requires Go, TypeScript, field imports and an initial expression"},
      {"type:add --name=dims --go-package=p --ts-module=t --field-module=f --initial=x "
       "--go-name=D --ts-name=1D",
       "m.vorn:1: type \"dims\" has invalid symbol \"1D\""},
      {"type:add --name=dims --go-package=p --ts-module=t --field-module=f --initial=x "
       "--go-name=D --ts-name=D --ts-schema=S",
       "m.vorn:1: type \"dims\" has invalid symbol \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Provider provider;
    EXPECT_THAT(RunText(provider, c.text), ErrorIs(c.want));
    // A refused statement must leave no type behind. The two-line case is exempt, since its first
    // line stores `tags` before the second fails. Built-in types do not appear in `Types`, or this
    // would fail for every case.
    EXPECT_TRUE(provider.Model().Types.empty() || c.want.starts_with("m.vorn:2"));
  }
}

// Runs the type statements in one text and checks what they fill in by themselves: contracts,
// packages, columns and module paths.
TEST(TypeStatementTest, WhatTheStatementsStore) {
  Provider provider;
  // The here-documents nest: COLS lies inside BODY and must be closed first. The key "SUFFIX"
  // checks that column keys are matched without regard to case. `app` comes last on purpose, so
  // that the Go prefix arrives after the types are stored.
  ASSERT_THAT(RunText(provider, std::string(kLocal) +
                                " --columns='[{\"suffix\":\"w\",\"sql\":\"INT\"},{\"SUFFIX\":\"h\","
                                "\"sql\":\"INT\",\"nullable\":true}]'\n"
                                "type:enum:add --name=kind --values=\"add --value=a\"\n"
                                "type:simple:add --name=money_box --base=money --body=<<BODY\n"
                                "storage:set --strategy=columns --columns=<<COLS\n"
                                "column:add --suffix=amount --from=amount --sql=BIGINT\n"
                                "column:add --suffix=currency --from=currency --sql=TEXT --nullable\n"
                                "COLS\n"
                                "BODY\n"
                                "type:object:add --name=postal --fields=<<F\n"
                                "add --name=zip_code --type=short_text --nullable\n"
                                "F\n"
                                "type:list:add --name=tags --element-type=not_declared\n" +
                                std::string(kApp)),
              IsOk());
  const appdef::Model model = provider.Model();
  ASSERT_EQ(model.Types.size(), 5u);

  // The references taken from here on point into the local `model`, which lives to the end of the
  // test.
  const gentypes::TypeExtension& dims = *model.Types.at("dims").Extension;
  EXPECT_EQ(dims.Contract, nullptr);
  EXPECT_EQ(dims.Columns, (std::vector<gentypes::TypeColumn>{{"w", "INT", false}, {"h", "INT", true}}));

  const gentypes::TypeExtension& kind = *model.Types.at("kind").Extension;
  ASSERT_NE(kind.Contract, nullptr);
  // An enum has a contract even without a body, with the `invalid_option` error already entered
  // and its message left empty.
  EXPECT_EQ(kind.Contract->Errors, (std::map<std::string, std::string>{{"invalid_option", ""}}));
  // This package keeps its short form after the `app` line, unlike those of `postal` and `tags`
  // below, which take the prefix `example.com/shop`.
  EXPECT_EQ(kind.GoPackage, "app/valueobjects/kind");
  // Without a `storage:set` the enum is stored in a single TEXT column named `value`.
  EXPECT_EQ(kind.Columns, (std::vector<gentypes::TypeColumn>{{"value", "TEXT", false}}));

  const gentypes::TypeExtension& money = *model.Types.at("money_box").Extension;
  EXPECT_EQ(money.Columns, (std::vector<gentypes::TypeColumn>{{"amount", "BIGINT", false},
                                                              {"currency", "TEXT", true}}));
  // The text names no search column for this type; the first of its two columns is expected.
  EXPECT_EQ(money.SearchColumn, "amount");
  // The underscore of `money_box` becomes a hyphen in module paths.
  EXPECT_EQ(money.TSModule, "@vorn/shared-api/valueobjects/money-box");
  EXPECT_EQ(money.FieldModule, "@vorn/ui-kit/valueobjects/money-box-field.component");

  // A nullable field makes a contract; the later Go prefix moves the value types' packages.
  const gentypes::Type& postal = model.Types.at("postal");
  ASSERT_NE(postal.Extension->Contract, nullptr);
  ASSERT_EQ(postal.Extension->Contract->Fields.size(), 1u);
  // Contract fields carry the camel-case form of the written name: `zip_code` becomes `zipCode`.
  EXPECT_EQ(postal.Extension->Contract->Fields[0].Name, "zipCode");
  EXPECT_TRUE(postal.Extension->Contract->Fields[0].Nullable);
  EXPECT_EQ(postal.Extension->GoPackage, "example.com/shop/app/valueobjects/postal");
  EXPECT_EQ(model.Types.at("tags").Extension->Contract, nullptr);
  // The element type is stored without a look-up, so a list may name a type that no line has
  // declared. Leaving the option out is refused, as the table above shows.
  EXPECT_EQ(model.Types.at("tags").Value->ElementType, "not_declared");
  EXPECT_EQ(model.Types.at("tags").Extension->GoPackage, "example.com/shop/app/valueobjects/tags");
}

// The look-up neither trims nor ignores case in general: "ID" finds `id`, but "Id" and "TAG_LIST"
// find nothing.
TEST(TypeStatementTest, LookupTypeIsExact) {
  Provider provider;
  ASSERT_THAT(RunText(provider, "type:list:add --name=tag_list --element-type=tag"), IsOk());
  const struct {
    std::string name;
    std::string want;  // the snake name found, "" for none
  } cases[] = {
      {"ID", "id"}, {"id", "id"}, {"Id", ""}, {"email", "email"}, {" email", ""},
      {"tag_list", "tag_list"}, {"TAG_LIST", ""}, {"taglist", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<gentypes::Type> found = provider.LookupType(c.name);
    // A type that was not found is turned into "" so that one comparison serves both outcomes.
    EXPECT_EQ(found ? found->Name.SnakeCase : "", c.want);
  }
}

// Calls the provider directly, without a text, so the messages carry no "m.vorn" position.
TEST(ModuleOperationsTest, DefinitionsAndInstances) {
  Provider provider;
  gentypes::EntityModuleDef crud;
  // The name of a definition is trimmed: " crud " is stored, and later found as a duplicate, under
  // "crud".
  ASSERT_THAT(provider.DefineEntityModule(" crud ", crud), IsOk());
  EXPECT_TRUE(provider.AppModuleModel().ModuleDefs.contains("crud"));
  gentypes::EntityModuleDef self;
  // "crud" is defined by now, so the message names "shop". A definition cannot refer to itself,
  // because its own name is not yet known when the references are checked.
  self.Modules["parts"].Types = {"crud", "shop"};
  gentypes::EntityModuleDef with_crud;
  with_crud.Modules["parts"].Types = {"crud"};
  gentypes::AppModuleDef untyped;
  untyped.Modules["ref"].Type = " ";
  gentypes::AppModuleDef unknown;
  unknown.Modules["ref"].Type = "Dashboard";
  EXPECT_THAT(provider.DefineEntityModule(" ", {}), ErrorIs("module name cannot be empty"));
  EXPECT_THAT(provider.DefineEntityModule("crud", {}), ErrorIs("module \"crud\" is already defined"));
  EXPECT_THAT(provider.DefineEntityModule("shop", self),
              ErrorIs("module \"shop\" collection \"parts\" references undefined module type \"shop\""));
  // Succeeds under the name refused just above, so a failed definition must not reserve its name.
  EXPECT_THAT(provider.DefineEntityModule("shop", with_crud), IsOk());

  EXPECT_THAT(provider.DefineAppModule("", {}), ErrorIs("application module type cannot be empty"));
  EXPECT_THAT(provider.DefineAppModule("panel", untyped),
              ErrorIs("application module \"panel\" module reference \"ref\" requires a type"));
  EXPECT_THAT(provider.DefineAppModule("panel", unknown),
              ErrorIs("application module \"panel\" module reference \"ref\" uses undefined type "
                      "\"Dashboard\""));
  ASSERT_THAT(provider.DefineAppModule("dashboard", {}), IsOk());
  // Trimmed like the entity modules: " dashboard" clashes with "dashboard".
  EXPECT_THAT(provider.DefineAppModule(" dashboard", {}),
              ErrorIs("application module type \"dashboard\" is already defined"));

  ASSERT_THAT(provider.AddAppModule("main", {}), IsOk());
  EXPECT_THAT(provider.AddAppModule("main", {}),
              ErrorIs("application module name \"main\" is already used"));
  // Names of instances are not trimmed, unlike those of definitions, so " main" and "main" are two
  // different modules.
  EXPECT_THAT(provider.AddAppModule(" main", {}), IsOk());
}

// Each text gives a statement an option that belongs to one of the other type statements, to show
// that the options are declared per statement and not shared.
TEST(TypeStatementTest, UndeclaredOptionsAreRefused) {
  for (const std::string text : {"type:implemented:add --name=d --base=x --columns=[]",
                                 "type:simple:add --name=d --base=x --values=v",
                                 "type:object:add --name=d --element-type=x",
                                 "type:list:add --name=d --fields=x"}) {
    SCOPED_TRACE(text);
    Provider provider;
    const Status status = RunText(provider, text);
    // Stops the case here if the text was accepted, because the lines below read the error.
    ASSERT_FALSE(status.has_value());
    EXPECT_THAT(status.error().message(), ::testing::StartsWith("m.vorn:1: "));
    // Just the position and this phrase are compared, so the rest of the message may change
    // freely.
    EXPECT_THAT(status.error().message(), ::testing::HasSubstr("flag provided but not defined"));
    EXPECT_TRUE(provider.Model().Types.empty());
  }
}

}  // namespace
}  // namespace vorn::smodel

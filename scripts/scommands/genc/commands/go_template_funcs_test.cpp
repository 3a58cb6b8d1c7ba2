// The model template function table: its names and signatures, the basic functions run as
// templates, that every name is built, and concurrent renders over one table.

#include "scripts/scommands/genc/commands/go_template_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/template.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAreArray;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;

// Builds a fresh model holding the given Go module prefix and one entity named "post". The single
// entity makes a range over .Entities run exactly once. The result points to a const model, so the
// tables and templates that share it can read it but not change it through this pointer.
std::shared_ptr<const appdef::Model> ModelWithPrefix(std::string prefix) {
  auto model = std::make_shared<appdef::Model>();
  model->GO.Prefix = std::move(prefix);
  model->Entities.push_back(gentypes::NewStructure("post"));
  return model;
}

// Parses and executes `text` over `data` with the table's functions.
Expected<std::string> RenderWith(const gotemplate::FuncMap& funcs, std::string_view text,
                                 const gotemplate::Value& data = gotemplate::Value()) {
  gotemplate::Template t = gotemplate::Template::New("t");
  // The functions go in before Parse because, as in Go's text/template, names are resolved while
  // the text is parsed. With the two lines swapped, a call such as quote would be an undefined
  // function.
  t.Funcs(funcs);
  // A parse error leaves through the same Expected as an execution error, so callers test only the
  // message and need not know which stage refused the text.
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, data), "");
  // The text is handed out only after Execute has succeeded. Whatever a failing template had
  // already written stays in the local string and is dropped with it.
  return out;
}

// Every row of the table: its name and its signature as Go's %T writes it.
struct Row {
  std::string_view name, signature;
};
// Signatures use the Go spelling of each type, not the C++ one: the record
// SummaryCounterTemplateData appears here as commands.summaryCounterTemplateData. The order of
// rows is free, since the names are sorted before they are compared. A new template function needs
// a row here and a higher count in the first test.
constexpr Row kRows[] = {
    {"quote", "func(string) string"},
    {"add", "func(int, int) int"},
    {"goIdent", "func(string) string"},
    {"spaRoute", "func(string) string"},
    {"dashboardEntity", "func(gentypes.DashboardWidget) (gentypes.Structure, error)"},
    {"dashboardEntities", "func() []gentypes.Structure"},
    {"dashboardModuleProperties", "func(gentypes.DashboardWidget) []gentypes.Property"},
    {"dashboardModuleType", "func(gentypes.DashboardWidget) string"},
    {"dashboardModuleUsesOwnMask", "func(gentypes.DashboardWidget) bool"},
    {"dashboardNavigationEntity",
     "func(gentypes.DashboardNavigationItem) (gentypes.Structure, error)"},
    {"dashboardNavigationItemKey", "func(gentypes.DashboardNavigationItem) string"},
    {"dashboardScope", "func(gentypes.DashboardWidget) *gentypes.EntityModuleQueryCondition"},
    {"dashboardConditionLiteral", "func(*gentypes.EntityModuleQueryCondition) string"},
    {"dashboardFieldIdentifier", "func(gentypes.Property) string"},
    {"dashboardNavigationPath", "func(gentypes.DashboardNavigationItem) string"},
    {"settingsProperties", "func(gentypes.AppModule) []gentypes.Property"},
    {"settingsRelations", "func(gentypes.AppModule) []gentypes.Relation"},
    {"settingsReadRoles", "func(gentypes.NodePermissions) []gentypes.Role"},
    {"settingsReadable", "func(string, string) bool"},
    {"dashboardUnlinkedSettings", "func(gentypes.AppModule) []gentypes.AppModule"},
    {"settingsFieldReadable", "func(gentypes.SettingsForm, string) bool"},
    {"dashboardSearchEntityPath", "func(gentypes.DashboardSearchEntity) string"},
    {"dashboardSearchEntityWidget",
     "func(string, gentypes.DashboardSearchEntity) gentypes.DashboardWidget"},
    {"goPath", "func(string) string"},
    {"goType", "func(gentypes.Property) string"},
    {"goUnmarshal", "func(gentypes.Property) string"},
    {"goTypeName", "func(gentypes.Type) string"},
    {"sqlConstraintColumns", "func(gentypes.Structure, string) string"},
    {"goColumns", "func(gentypes.Type) string"},
    {"localCLITypes", "func(gentypes.Structure) []gentypes.Type"},
    {"localLabelTypes", "func(gentypes.Structure) []gentypes.Type"},
    {"localTypes", "func([]gentypes.Type) []gentypes.Type"},
    {"tsSchema", "func(gentypes.Type) string"},
    {"fieldSymbol", "func(gentypes.Type) string"},
    {"sqlColumnName", "func(gentypes.Property) string"},
    {"sqlIdentifier", "func(string) string"},
    {"tsTypeName", "func(gentypes.Type) string"},
    {"properties", "func(gentypes.Structure) []gentypes.Property"},
    {"relations", "func(gentypes.Structure) []gentypes.Relation"},
    {"hasType", "func(gentypes.Structure, string) bool"},
    {"hasSSR", "func(gentypes.Structure) bool"},
    {"hasCRUD", "func(gentypes.Structure) bool"},
    {"hasCRUDCLI", "func(gentypes.Structure) bool"},
    {"hasMyCRUD", "func(gentypes.Structure) bool"},
    {"hasPersonalRowCRUD", "func(gentypes.Structure) bool"},
    {"hasTraffic", "func(gentypes.Structure) bool"},
    {"hasHarness", "func(gentypes.Structure) bool"},
    {"crudEntities", "func(appdef.Model) []gentypes.Structure"},
    {"crudCLIEntities", "func(appdef.Model) []gentypes.Structure"},
    {"myCrudEntities", "func(appdef.Model) []gentypes.Structure"},
    {"personalRowCRUDEntities", "func(appdef.Model) []gentypes.Structure"},
    {"trafficEntities", "func(appdef.Model) []gentypes.Structure"},
    {"harnessEntities", "func(appdef.Model) []gentypes.Structure"},
    {"trafficModuleProperties", "func(gentypes.Structure, string) []commands.AppModuleProperty"},
    {"trafficModuleRelations", "func(gentypes.Structure, string) []commands.ModuleRelationMapping"},
    {"crudListProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"crudPersistProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"crudListRelations", "func(gentypes.Structure) []gentypes.Relation"},
    {"crudPersistRelations", "func(gentypes.Structure) []gentypes.Relation"},
    {"crudConfiguredRelations", "func(gentypes.Structure) []commands.CRUDRelationData"},
    {"crudRelationTargets", "func(gentypes.Structure) []commands.CRUDRelationData"},
    {"crudRelationModelAlias", "func(gentypes.Structure, commands.CRUDRelationData) string"},
    {"crudChildren", "func(gentypes.Structure) []gentypes.CRUDChild"},
    {"hasCRUDChildren", "func(gentypes.Structure) bool"},
    {"crudIncomingChildren", "func(gentypes.Structure) []gentypes.CRUDChild"},
    {"nestedCRUDName", "func(gentypes.Structure, gentypes.Structure, gentypes.Relation) string"},
    {"nestedCRUDAPI", "func(gentypes.Structure) string"},
    {"nestedCRUDRoutes", "func(gentypes.Structure) []string"},
    {"nestedCRUDChildren", "func(gentypes.Structure) []gentypes.CRUDChild"},
    {"flattenNestedCRUDChildren", "func([]gentypes.CRUDChild) []gentypes.CRUDChild"},
    {"uniqueNestedCRUDEntities", "func([]gentypes.CRUDChild) []gentypes.CRUDChild"},
    {"nestedCRUDEntities", "func(appdef.Model) []gentypes.CRUDChild"},
    {"nestedAliasPascal", "func(string) string"},
    {"crudCLIListProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"crudCLIPersistProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"crudCLIPersistRelations", "func(gentypes.Structure) []gentypes.Relation"},
    {"hasCRUDCLIType", "func(gentypes.Structure, string) bool"},
    {"myCrudListProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"myCrudPersistProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"myCrudOwnerRelation", "func(gentypes.Structure) (gentypes.Relation, error)"},
    {"myCRUDBuilderScope", "func(gentypes.Structure) (string, error)"},
    {"myCRUDSQLScope", "func(gentypes.Structure) (string, error)"},
    {"personalRowCRUDPersistProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"personalRowCRUDLabel", "func(gentypes.Structure) string"},
    {"personalRowCRUDLabelKey", "func(gentypes.Structure) string"},
    {"personalRowCRUDBuilderScope", "func(gentypes.Structure) (string, error)"},
    {"personalRowCRUDSQLScope", "func(gentypes.Structure) (string, error)"},
    {"personalCRUDService", "func(gentypes.Structure) string"},
    {"nativeLifecycleType", "func(gentypes.Type) bool"},
    {"harnessListProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"harnessPersistProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"harnessQueryParametersSchema", "func(gentypes.Structure) string"},
    {"harnessFormParametersSchema", "func(gentypes.Structure) string"},
    {"harnessDeleteParametersSchema", "func() string"},
    {"harnessReady", "func(appdef.Model) bool"},
    {"formProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"formPropertyGroups", "func(gentypes.Structure) []commands.FormPropertyGroup"},
    {"formGroupMaskCondition", "func(commands.FormPropertyGroup) string"},
    {"ssrRoute", "func(gentypes.Structure) string"},
    {"ssrListRoute", "func(gentypes.Structure) string"},
    {"ssrEntityListRoute", "func([]gentypes.Structure, string) string"},
    {"ssrRouteHasParameter", "func(gentypes.Structure, string) bool"},
    {"ssrRouteLanguageProperty", "func(gentypes.Structure) (gentypes.Property, error)"},
    {"hasSummaryCards", "func(gentypes.Structure) bool"},
    {"hasSummaryCounters", "func(gentypes.Structure) bool"},
    {"summaryCounters", "func(gentypes.Structure) ([]commands.summaryCounterTemplateData, error)"},
    {"hasSummaryTimeSeries", "func(gentypes.Structure) bool"},
    {"summaryTimeSeries",
     "func(gentypes.Structure) ([]commands.summaryTimeSeriesTemplateData, error)"},
    {"entityHasSummaryCounter", "func(appdef.Model, string, string) bool"},
    {"moduleProperty",
     "func(gentypes.Structure, string, string, string) (gentypes.Property, error)"},
    {"moduleValue", "func(gentypes.Structure, string, string) (interface {}, error)"},
    {"hasModuleMapping", "func(gentypes.Structure, string, string, string) bool"},
    {"hasModuleValue", "func(gentypes.Structure, string, string) bool"},
    {"appModulesByType", "func(string) []gentypes.AppModule"},
    {"dashboardDefault", "func() gentypes.AppModule"},
    {"appModuleByName", "func(string) (gentypes.AppModule, error)"},
    {"appModuleEntity", "func(gentypes.AppModule, string) (gentypes.Structure, error)"},
    {"appModuleProperty", "func(gentypes.AppModule, string, string) (gentypes.Property, error)"},
    {"hasAppModuleProperty", "func(gentypes.AppModule, string, string) bool"},
    {"appModuleProperties", "func(gentypes.AppModule, string) []commands.AppModuleProperty"},
    {"appModuleRelation", "func(gentypes.AppModule, string, string) (gentypes.Relation, error)"},
    {"appModuleValue", "func(gentypes.AppModule, string) (interface {}, error)"},
    {"appModuleRef", "func(gentypes.AppModule, string) (string, error)"},
    {"ssrProperties", "func(gentypes.Structure, bool) []gentypes.Property"},
    {"ssrRenderedProperties", "func(gentypes.Structure, bool) []gentypes.Property"},
    {"ssrBlockContentProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"labelProperty", "func(gentypes.Structure) (gentypes.Property, error)"},
    {"readableProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"writableProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"listProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"detailsProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"systemProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"systemRelations", "func(gentypes.Structure) []gentypes.Relation"},
    {"roleProperties", "func(gentypes.Structure, gentypes.Role) []gentypes.Property"},
    {"roleReadableProperties", "func(gentypes.Structure, gentypes.Role) []gentypes.Property"},
    {"roleWritableProperties", "func(gentypes.Structure, gentypes.Role) []gentypes.Property"},
    {"roleRelations", "func(gentypes.Structure, gentypes.Role) []gentypes.Relation"},
    {"roleReadableRelations", "func(gentypes.Structure, gentypes.Role) []gentypes.Relation"},
    {"roleWritableRelations", "func(gentypes.Structure, gentypes.Role) []gentypes.Relation"},
    {"roleHasAccess", "func(gentypes.Structure, gentypes.Role) bool"},
    {"nonIDProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"sortedRelations", "func(gentypes.Structure) []gentypes.Relation"},
    {"entityStringProperties", "func(gentypes.Structure) []gentypes.Property"},
    {"entityUUIDProperties", "func(gentypes.Structure) []gentypes.Property"},
};

// Compares the names in both directions: a function missing from the table, an extra one, or a row
// listed twice makes the two lists differ. Signatures are then checked row by row, by lookup.
TEST(GoTemplateFuncs, HoldsExactlyTheTableWithItsSignatures) {
  const gotemplate::FuncMap table = NewGoTemplateFuncs(ModelWithPrefix("acme/shop"));
  std::vector<std::string> want_names;
  for (const Row& row : kRows) want_names.emplace_back(row.name);
  // Only the expected names are sorted. The names from the table are taken in iteration order and
  // compared element by element, so the test also relies on FuncMap iterating in ascending name
  // order.
  std::sort(want_names.begin(), want_names.end());
  std::vector<std::string> names;
  for (const auto& [name, f] : table) names.push_back(name);
  // The fixed number catches a function that was removed from the table and from the rows
  // together, which the list comparison alone would accept.
  ASSERT_EQ(want_names.size(), 144u);
  EXPECT_THAT(names, ElementsAreArray(want_names));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto it = table.find(row.name);
    // Both of these are ASSERT checks because the next step uses what they test: first the
    // iterator, then the function held in it. A failure ends the whole test, while a signature
    // mismatch below is recorded and the loop goes on.
    ASSERT_NE(it, table.end());
    ASSERT_TRUE(it->second);
    // The comparison is on the exact text, so the space in "interface {}" and the parentheses
    // around a result paired with an error both count.
    EXPECT_EQ(it->second.signature().Name(), row.signature);
  }
}

// Only the keys are examined, so a null model is enough. In Go's templates, registering a name
// again replaces the earlier function, so an overlap with one of these names would let one
// function hide the other, depending on which map was added last.
TEST(GoTemplateFuncs, NoNameIsABaseFunctionName) {
  const gotemplate::FuncMap table = NewGoTemplateFuncs(nullptr);
  for (const std::string_view base : {"Data",
                                      "Model",
                                      "fail",
                                      "pathJoin",
                                      "dict",
                                      "setKey",
                                      "onlyKeys",
                                      "fields",
                                      "split",
                                      "join",
                                      "matches",
                                      "durationMilliseconds",
                                      "tsExpr",
                                      "ngExpr",
                                      "ngLiteral",
                                      "literal",
                                      "trimPrefix",
                                      "hasPrefix",
                                      "effectContext",
                                      "viewName",
                                      "viewEvent",
                                      "humanize",
                                      "lower",
                                      "simpleGroups",
                                      "simpleRelationGroups",
                                      "readFile",
                                      "unmodified"}) {
    // The name is streamed into the message because this loop sets no trace, and the check does
    // not stop the test, so one run reports all the names that collide.
    EXPECT_FALSE(table.contains(base)) << base;
  }
}

TEST(GoTemplateFuncs, NoNameIsAPlaceholder) {
  // Every function runs on the zero values of its parameters: it answers, fails with an error
  // of its own or refuses an empty name, but none is a stand-in that is not built.
  const gotemplate::FuncMap table = NewGoTemplateFuncs(ModelWithPrefix("acme/shop"));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // at() takes the map's own key type, hence the std::string. It throws for a name that is not
    // in the table, and since this happens outside the try block, such a row fails the test
    // instead of being skipped.
    const gotemplate::Function& f = table.at(std::string(row.name));
    std::vector<gotemplate::Value> args;
    // The arguments are built from the function's own signature, so their number and types fit by
    // construction. A function with no parameters, such as dashboardEntities, is called with an
    // empty list; roleHasAccess gets a zero Structure and a zero Role.
    for (const gotemplate::Type* param : f.signature().params) args.push_back(param->Zero());
    // Calling a Function directly lets a Panic raised inside it escape as an exception. The engine
    // turns it into an ordinary error only when the call is made from a running template, so it
    // has to be caught here.
    try {
      const Expected<gotemplate::Value> got = f.Call(args);
      // A successful call passes whatever its value is. Only the way a call fails is inspected.
      if (!got) {
        EXPECT_NE(got.error().code(), ErrorCode::kUnimplemented) << got.error().message();
        // The wording is checked as well as the code, so an error that carries a different code
        // but says something is not available still fails the test.
        EXPECT_THAT(got.error().message(), ::testing::Not(::testing::HasSubstr("available")));
      }
    } catch (const Panic& panic) {
      // This is the one refusal accepted as a panic: a zero Structure or Type has an empty name,
      // which has no first letter to build identifier forms from. A panic with another message
      // fails the test.
      EXPECT_THAT(panic.message(), ::testing::HasSubstr("name first char must be a letter"));
    }
  }
}

TEST(GoTemplateFuncs, EngineRefusesWrongArgumentsBeforeTheCall) {
  // The model is held in a local because each render below borrows it without owning it. It must
  // stay alive until the last Execute has returned.
  const auto model = ModelWithPrefix("acme/shop");
  const gotemplate::FuncMap table = NewGoTemplateFuncs(model);
  // Each expected text is only a part of the full message. A literal and a variable are refused
  // differently: the constant 1 given to quote is reported as "found 1", while $n, which already
  // has a type, is reported as "got int". The argument count is checked too, even for a function
  // that takes none.
  const struct {
    std::string_view text, want;
  } cases[] = {
      {"{{ quote 1 }}", "expected string; found 1"},
      {"{{ $n := 1 }}{{ quote $n }}", "wrong type for value; expected string; got int"},
      {"{{ add 1 }}", "wrong number of args for add: want 2 got 1"},
      {"{{ add 1 2 3 }}", "wrong number of args for add: want 2 got 3"},
      {R"({{ add 1 "2" }})", "expected integer"},
      {R"({{ crudListProperties "post" }})",
       R"(can't handle "post" for arg of type gentypes.Structure)"},
      {R"({{ crudListProperties .GO }})",
       "wrong type for value; expected gentypes.Structure; got scommon.GODef"},
      {"{{ dashboardEntities 1 }}", "wrong number of args for dashboardEntities: want 0 got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The model is the dot of the template. This matters for the case that passes .GO, a real
    // field of the wrong record type; the other texts do not read the data.
    const Expected<std::string> got = RenderWith(table, c.text, gotemplate::Value::Borrow(*model));
    EXPECT_THAT(got, ErrorContains(std::string(c.want)));
    // The check above records a failure without stopping, so the error may be read only after
    // making sure there is one.
    if (!got) {
      EXPECT_THAT(got.error().message(), ::testing::Not(::testing::HasSubstr("available")));
    }
  }
}

// Text passes through two layers of escapes. The raw C++ literals hand the backslashes to the
// template parser, which decodes them, and quote then encodes the decoded bytes again. So "a\xC3"
// becomes two bytes and comes back as "a\xc3" with lower-case hex digits, while printable letters
// outside ASCII stay as they are.
TEST(GoTemplateFuncs, BasicFunctions) {
  // With this prefix, "@/app/models" loses its "@/" and is joined to "acme/shop". For "@/../x" the
  // joined path is acme/shop/../x, and cleaning removes "shop", giving acme/x. "@app" and "@" do
  // not begin with "@/", so they come back unchanged.
  const gotemplate::FuncMap acme = NewGoTemplateFuncs(ModelWithPrefix("acme/shop"));
  // An empty prefix is skipped in the join. "@/" then leaves nothing at all and gives an empty
  // text, but "@/./" still has the part "./", which cleans to ".". In "@//../a" the rest is
  // "/../a", a rooted path, where ".." cannot climb above the root, so the result is "/a".
  const gotemplate::FuncMap bare = NewGoTemplateFuncs(ModelWithPrefix(""));
  const struct {
    const gotemplate::FuncMap* table;
    std::string_view text, want;
  } cases[] = {
      {&acme, R"({{ quote "" }})", R"("")"},
      {&acme, R"({{ quote "a\"b\tc" }})", R"("a\"b\tc")"},
      {&acme, R"({{ quote "\"\t" }})", R"("\"\t")"},
      {&acme, R"({{ quote "back\\slash" }})", R"("back\\slash")"},
      {&acme, R"({{ quote "\xff" }})", R"("\xff")"},
      {&acme, R"({{ quote "a\xC3" }})", R"("a\xc3")"},
      {&acme, R"({{ quote "Zażółć gęślą jaźń" }})", R"("Zażółć gęślą jaźń")"},
      {&acme, R"({{ quote "\a\b\f\n\r\v" }})", R"("\a\b\f\n\r\v")"},
      {&acme, R"({{ quote "\x01\x7f" }})", R"("\x01\x7f")"},
      {&acme, R"({{ quote "\u00ad\u200b" }})", R"("\u00ad\u200b")"},
      {&acme, R"({{ quote "\U000e0001" }})", R"("\U000e0001")"},
      {&acme, R"({{ add 2 -5 }})", "-3"},
      {&acme, R"({{ add 9223372036854775807 1 }})", "-9223372036854775808"},
      {&acme, R"({{ goIdent "app/services-v2.x" }})", "app_services_v2_x"},
      {&acme, R"({{ goIdent "Keep Me, As-is!" }})", "Keep Me, As_is!"},
      {&acme, R"({{ spaRoute "  //admin  " }})", "/admin"},
      {&acme, R"({{ spaRoute "  /admin/users  " }})", "admin/users"},
      {&acme, R"({{ spaRoute "   " }})", ""},
      {&acme, "{{ spaRoute \"\u3000/x\u00a0\" }}", "x"},
      {&acme, R"({{ goPath "@/app/models" }})", "acme/shop/app/models"},
      {&acme, R"({{ goPath "@/../x" }})", "acme/x"},
      {&acme, R"({{ goPath "@/" }})", "acme/shop"},
      {&acme, R"({{ goPath "app/models" }})", "app/models"},
      {&acme, R"({{ goPath "@app" }})", "@app"},
      {&acme, R"({{ goPath "@" }})", "@"},
      {&bare, R"({{ goPath "@/app//x/" }})", "app/x"},
      {&bare, R"({{ goPath "@/" }})", ""},
      {&bare, R"({{ goPath "@/./" }})", "."},
      {&bare, R"({{ goPath "@//../a" }})", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole output must equal the expected text, and a render that fails does not match
    // either. No data is passed, as none of these texts uses the dot.
    EXPECT_THAT(RenderWith(*c.table, c.text), HasValue(std::string(c.want)));
  }
}

TEST(GoTemplateFuncs, RefusedIdentifierStopsTheTemplate) {
  // A table function that needs an identifier's forms raises the identifier's refusal; the
  // engine reports it as the call's error, as it reports a returned one.
  gotemplate::FuncMap table = NewGoTemplateFuncs(nullptr);
  // emplace does not overwrite an existing key; it takes effect here because no row of the table
  // is called "pascal". The lambda returns its string by value, which is needed because PascalCase
  // belongs to a temporary Name that is gone once the call ends.
  table.emplace("pascal", gotemplate::Function::Of([](std::string_view text) {
                  return gencomm::NameFromUnderscore(text).PascalCase;
                }));
  // The good name comes first, to show that the function is registered and callable. The failure
  // that follows can then only come from the name "9lives", which starts with a digit.
  EXPECT_THAT(RenderWith(table, R"({{ pascal "blog_post" }})"), HasValue(std::string("BlogPost")));
  const Expected<std::string> got = RenderWith(table, R"(x{{ pascal "9lives" }}y)");
  EXPECT_THAT(got, ErrorContains("error calling pascal: name first char must be a letter for "
                                 "name '9lives'"));
  if (!got) {
    // The reader of the error should see the refusal itself, so the word for the mechanism that
    // carried it must not appear in the message.
    EXPECT_THAT(got.error().message(), ::testing::Not(::testing::HasSubstr("panic")));
  }
}

TEST(GoTemplateFuncs, ConcurrentRendersOverOneModelAgree) {
  // Threads render one shared template set and, at the same time, build tables of their own
  // over the same model (the first build makes the shared functions).
  const auto model = ModelWithPrefix("acme/shop");
  // The adjacent literals form one template. Inside the range the dot is the entity, so printf
  // yields "@/app/post" and goPath makes it "acme/shop/app/post"; quote gives "Post" in quotation
  // marks, goIdent gives a_b_c, spaRoute gives r and add gives 42. With one entity this is printed
  // once, with no trailing space.
  constexpr std::string_view kText =
      R"({{ range .Entities }}{{ goPath (printf "@/app/%s" .Name.SnakeCase) }} )"
      R"({{ quote .Name.PascalCase }} {{ goIdent "a.b/c" }} {{ spaRoute " /r" }} )"
      R"({{ add 40 2 }}{{ end }})";
  const std::string want = R"(acme/shop/app/post "Post" a_b_c r 42)";
  // Each call builds a new function table over the same model. Called from the threads of the
  // first phase, it therefore exercises table building and rendering at the same time.
  auto parse = [&] {
    gotemplate::Template t = gotemplate::Template::New("t");
    t.Funcs(NewGoTemplateFuncs(model));
    VORN_CHECK(t.Parse(kText).has_value(), "the test template parses");
    return t;
  };
  constexpr int kThreads = 6;
  // There is one list per thread, all created before a thread starts. Each thread appends only to
  // its own list and the outer vector never grows, so no lock is needed.
  std::vector<std::vector<std::string>> outputs(kThreads);
  // Left empty until the first phase is over. If it were parsed here, the functions made once per
  // process would already exist when the threads start, and their first construction could not be
  // raced even when this test runs alone.
  std::optional<gotemplate::Template> shared;
  {
    // The threads join when this vector is destroyed at the end of the block. The block is thus
    // the barrier between the two phases, and everything captured by reference outlives the
    // threads.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop changes it while the threads are running.
      // A reference would let two threads pick the same list.
      threads.emplace_back([&, i] {
        const gotemplate::Template own = parse();
        for (int n = 0; n < 40; ++n) {
          std::string out;
          // Threads do not assert. A failed render is stored as "error", which differs from the
          // expected text and is reported by the main thread after the join.
          if (!own.Execute(out, gotemplate::Value::Borrow(*model))) out = "error";
          outputs[i].push_back(std::move(out));
        }
      });
    }
  }
  // Assigned after the first group of threads has joined and before the second group starts, so
  // the new threads see a complete template and nothing writes to it while they run.
  shared = parse();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < 40; ++n) {
          std::string out;
          // All threads execute the same Template object here. Only the output string is private
          // to each call, so any state that Execute kept in the template would be shared between
          // them.
          if (!shared->Execute(out, gotemplate::Value::Borrow(*model))) out = "error";
          outputs[i].push_back(std::move(out));
        }
      });
    }
  }
  for (const auto& per_thread : outputs) {
    // Each thread contributed 40 renders with its own template and 40 with the shared one.
    // Checking the count first keeps a list that is too short from passing the loop below.
    ASSERT_EQ(per_thread.size(), 80u);
    for (const auto& out : per_thread) ASSERT_EQ(out, want);
  }
  // The model was borrowed by every render, so these last checks confirm that its prefix and its
  // single entity still hold the values they started with. The size is asserted before the entity
  // is indexed.
  EXPECT_EQ(model->GO.Prefix, "acme/shop");
  ASSERT_EQ(model->Entities.size(), 1u);
  EXPECT_EQ(model->Entities[0].Name.SnakeCase, "post");
}

}  // namespace
}  // namespace vorn::commands
